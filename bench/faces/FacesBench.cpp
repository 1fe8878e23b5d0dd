// Custom-face figures: a chat view of 100 messages with 100 distinct local
// faces, from the first message until every picture is decoded in the page;
// and one 100 KB face fetched from its sender over loopback Jingle, from the
// view's request until the picture is decoded (two logins on the harness's
// ejabberd; this program runs itself as the sending side).
// Usage (under X; one part per run, as the program's parts live once a process):
//   xvfb-run -a kelvo_faces_bench                          local faces
//   KELVO_XMPP_HARNESS=<folder of a started tests/harness/ejabberd.sh> xvfb-run -a kelvo_faces_bench --jingle
// Main thread only.
#include "kelvo/faces/FacesSide.h"

#include "Components/VxComponent/ChatViewSupport.h"
#include "Components/VxComponent/VxChatEngine.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

using namespace vx;
using namespace vxtest;

namespace {

const QString kPage = QStringLiteral(KELVO_TEST_PAGES) + QStringLiteral("/bare/index.html");

// Writes a PNG of the given side filled with noise (about 3 bytes a pixel).
fs::path NoisePicture(const fs::path& folder, int side, quint32 seed)
{
    QImage image(side, side, QImage::Format_RGB32);
    QRandomGenerator random(seed);
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x)
            image.setPixel(x, y, random.generate() | 0xFF000000u);
    const fs::path path = folder / ("noise" + std::to_string(seed) + ".png");
    image.save(QString::fromStdString(path.string()), "PNG");
    return path;
}

WideString Store(const fs::path& file)
{
    WideString id;
    OleCheck(CustomFaceDatabase()->InsertFile(Utf8ToWide(file.string()), &id));
    return id;
}

WideString PictureHtml(const WideString& from, const WideString& id)
{
    return u"<img src=\"xmpp:" + from + u"?recvfile;sid=" + id + u"|protocol=jingle\">";
}

int DecodedPictures(TVxHtmlEditor& view)
{
    return Eval(view, QStringLiteral("Array.from(document.images).filter(i => i.complete && i.naturalWidth > 0).length"))
        .toInt();
}

void LoadView(TVxHtmlEditor& view)
{
    view.resize(600, 800);
    view.show();
    view.SetDefaultPage(kPage.toStdU16String());
    WaitFor([&] { return view.IsLoaded(); });
}

void LocalFaces(const fs::path& work)
{
    FacesSide side(nullptr);
    const WideString from = u"me@kelvo.test/faces";
    for (int run = 0; run < 3; ++run) {
        // Fresh pictures each run: the engine keeps what it loaded.
        std::vector<WideString> ids;
        for (int i = 0; i < 100; ++i)
            ids.push_back(Store(NoisePicture(work, 32, static_cast<quint32>(run * 1000 + i + 1))));
        TVxHtmlEditor view;
        LoadView(view);
        QElapsedTimer timer;
        timer.start();
        for (const WideString& id : ids)
            view.AppendMessage(Msg(from, u"", PictureHtml(from, id)).Get(), false);
        const bool all = WaitFor([&] { return DecodedPictures(view) == 100; }, 60000);
        std::printf("100 local faces in a view: %lld ms%s\n", static_cast<long long>(timer.elapsed()),
                    all ? "" : " (NOT all shown)");
    }
}

int Peer(const fs::path& talk)
{
    FacesSide peer("face1");
    if (peer.fullJid.empty())
        return 1;
    std::ofstream out(talk / "peer.tmp");
    out << WideToUtf8(peer.fullJid) << "\n";
    std::vector<WideString> ids;
    for (quint32 seed = 1; seed <= 5; ++seed) // 184 x 184 noise: about 100 KB
        ids.push_back(Store(NoisePicture(peer.dir.Path(), 184, 7000 + seed)));
    // Pictures are served only to whom they went.
    if (!peer.SendPictures(Utf8ToWide(XmppServer::Get().User("face2").jid), ids))
        return 1;
    for (const WideString& id : ids)
        out << WideToUtf8(id) << "\n";
    out.close();
    fs::rename(talk / "peer.tmp", talk / "peer.txt");
    FacesSide::Pump([&] { return fs::exists(talk / "stop"); }, 600s);
    return 0;
}

void JingleFaces(const fs::path& talk)
{
    QProcess peerProcess;
    peerProcess.setProcessChannelMode(QProcess::ForwardedChannels);
    peerProcess.start(QCoreApplication::applicationFilePath(),
                      {QStringLiteral("--peer"), QString::fromStdString(talk.string())});
    {
        FacesSide me("face2");
        if (me.fullJid.empty() || !FacesSide::Pump([&] { return fs::exists(talk / "peer.txt"); }, 60s)) {
            std::printf("Jingle: no login\n");
        } else {
            std::ifstream in(talk / "peer.txt");
            std::string peerText, idText;
            std::getline(in, peerText);
            const WideString peer = Utf8ToWide(peerText);
            while (std::getline(in, idText)) {
                const WideString id = Utf8ToWide(idText);
                TVxHtmlEditor view;
                LoadView(view);
                QElapsedTimer timer;
                timer.start();
                view.AppendMessage(Msg(peer, u"", PictureHtml(peer, id)).Get(), false);
                const bool shown = WaitFor([&] { return DecodedPictures(view) == 1; }, 60000);
                const std::string stored = CustomFaceDatabase()->FindFace(id);
                std::printf("one %lld-byte face over loopback Jingle: %lld ms%s\n",
                            static_cast<long long>(stored.empty() ? 0 : fs::file_size(stored)),
                            static_cast<long long>(timer.elapsed()), shown ? "" : " (NOT shown)");
            }
        }
    }
    std::ofstream(talk / "stop") << "stop\n";
    peerProcess.waitForFinished(30000);
}

} // namespace

int main(int argc, char** argv)
{
    const bool peer = argc == 3 && std::string(argv[1]) == "--peer";
    // Each side its own folders: the class registry and settings are per user.
    TempDir home;
    {
        for (const char* sub : {"home", "config", "data", "cache", "run"}) {
            const fs::path dir = home.Path() / sub;
            fs::create_directories(dir);
        }
        setenv("HOME", (home.Path() / "home").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home.Path() / "config").c_str(), 1);
        setenv("XDG_DATA_HOME", (home.Path() / "data").c_str(), 1);
        setenv("XDG_CACHE_HOME", (home.Path() / "cache").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (home.Path() / "run").c_str(), 1);
        fs::permissions(home.Path() / "run", fs::perms::owner_all);
        setenv("KELVO_NET_LOOPBACK_ONLY", "1", 1);
    }
    PrepareChatViewEngine();
    QApplication app(argc, argv);
    AddChatViewRoot(QStringLiteral(KELVO_TEST_PAGES));
    if (peer)
        return Peer(argv[2]);
    if (argc == 2 && std::string(argv[1]) == "--jingle")
        JingleFaces(home.Path());
    else
        LocalFaces(home.Path());
    return 0;
}
