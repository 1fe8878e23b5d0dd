// Pictures between two logins on the harness's ejabberd, each in a process
// of its own with the program's face parts and the real library: a picture
// sent in a message is fetched over Jingle into the receiver's chat view
// (real web engine under Xvfb), a second view is served from the store, and
// requests for names outside the store, for missing faces, for pictures not
// sent to the asker, and every request of a stranger start no session.
// The sending side is this program again, run as the test FacesPeer.
#include "kelvo/faces/FacesSide.h"

#include "Components/VxComponent/ChatViewSupport.h"
#include "Components/VxComponent/VxChatEngine.h"
#include "Components/VxComponent/VxNSHandler.h"
#include "kelvo/core/ConfigData.h"
#include "kelvo/core/Folders.h"
#include "kelvo/core/HostEvents.h"
#include "kelvo/core/QtLoopBackend.h"
#include "kelvo/core/XMPPSession.h"
#include "kelvo/crash/ReportingApplication.h"
#include "kelvo/faces/CustomFaceDatabase.h"
#include "kelvo/faces/FaceServices.h"
#include "kelvo/faces/PublishFileCenter.h"
#include "kelvo/facesloader/NamespaceLoader.h"
#include "kelvo/plugins/PluginManager.h"
#include "platform/com/ClassRegistry.h"
#include "REZAVoz/session/CorePeer.h"
#include "platform/loop/MessageLoop.h"
#include "support/TempDir.h"
#include "support/XmppServer.h"

#include <QApplication>
#include <QFile>
#include <QImage>
#include <QProcess>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

using namespace vx;
using namespace vx::host;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

constexpr const char* kPeerDirVariable = "KELVO_FACES_PEER_DIR";

class FacesApp : public testing::Environment {
public:
    void SetUp() override
    {
        PrepareChatViewEngine();
        static int argc = 1;
        static char name[] = "kelvo_faces_server_test";
        static char* argv[] = {name, nullptr};
        app_ = std::make_unique<vx::host::TVxApplication>(argc, argv);
        AddChatViewRoot(QStringLiteral(KELVO_TEST_PAGES));
    }
    void TearDown() override { app_.reset(); }

private:
    std::unique_ptr<QApplication> app_;
};

[[maybe_unused]] testing::Environment* const kApp = testing::AddGlobalTestEnvironment(new FacesApp);

// The sending side, started by the test below with the folder through which
// both talk: it stores the picture, names its JID and the picture's ID, and
// serves until told to stop.
TEST(FacesPeer, ServesItsPictures)
{
    const char* talk = std::getenv(kPeerDirVariable);
    if (!talk)
        GTEST_SKIP() << "run by FacesServerTest";
    vxtest::FacesSide peer("face1");
    ASSERT_FALSE(peer.fullJid.empty());
    WideString id, unsent;
    ASSERT_EQ(CustomFaceDatabase()->InsertFile(Utf8ToWide(vxtest::RedPicture(peer.dir.Path()).string()), &id), S_OK);
    const fs::path other = peer.dir.Path() / "other.png";
    std::ofstream(other) << "not a picture anyone was sent";
    ASSERT_EQ(CustomFaceDatabase()->InsertFile(Utf8ToWide(other.string()), &unsent), S_OK);
    // Only the red picture goes out, to face2.
    ASSERT_TRUE(peer.SendPictures(Utf8ToWide(vxtest::XmppServer::Get().User("face2").jid), {id}));
    {
        std::ofstream(fs::path(talk) / "peer.tmp")
            << WideToUtf8(peer.fullJid) << "\n" << WideToUtf8(id) << "\n" << WideToUtf8(unsent) << "\n";
    }
    fs::rename(fs::path(talk) / "peer.tmp", fs::path(talk) / "peer.txt");
    EXPECT_TRUE(vxtest::FacesSide::Pump([&] { return fs::exists(fs::path(talk) / "stop"); }, 180s));
}

TEST(FacesServerTest, APictureIsFetchedFromItsSenderIntoTheViewThenServedFromTheStore)
{
    if (std::getenv(kPeerDirVariable))
        GTEST_SKIP() << "the peer's side";
    vxtest::TempDir talk;
    QProcess peerProcess;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(kPeerDirVariable), QString::fromStdString(talk.Path().string()));
    peerProcess.setProcessEnvironment(env);
    peerProcess.setProcessChannelMode(QProcess::ForwardedChannels);
    peerProcess.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=FacesPeer.*")});
    struct Stop {
        QProcess& process;
        fs::path file;
        ~Stop()
        {
            std::ofstream(file) << "stop\n";
            if (!process.waitForFinished(30000))
                process.kill();
        }
    } stop{peerProcess, talk.Path() / "stop"};

    vxtest::FacesSide me("face2");
    ASSERT_FALSE(me.fullJid.empty());
    ASSERT_TRUE(vxtest::FacesSide::Pump([&] { return fs::exists(talk.Path() / "peer.txt"); }, 60s));
    std::ifstream in(talk.Path() / "peer.txt");
    std::string peerText, idText, unsentText;
    std::getline(in, peerText);
    std::getline(in, idText);
    std::getline(in, unsentText);
    const WideString peer = Utf8ToWide(peerText), id = Utf8ToWide(idText), unsent = Utf8ToWide(unsentText);
    ASSERT_TRUE(IsDigestFaceId(id));

    const WideString html = u"<img src=\"xmpp:" + peer + u"?recvfile;sid=" + id + u"|protocol=jingle\">";
    const QString loaded = QStringLiteral("document.images.length == 1 && document.images[0].complete && "
                                          "document.images[0].naturalWidth > 0 ? document.images[0].naturalWidth "
                                          ": null");
    auto show = [&](TVxHtmlEditor& view) {
        view.resize(300, 200);
        view.show();
        view.SetDefaultPage((QStringLiteral(KELVO_TEST_PAGES) + QStringLiteral("/bare/index.html")).toStdU16String());
        view.AppendMessage(vxtest::Msg(peer, u"", html).Get(), false);
        return vxtest::EvalWhen(view, loaded).toInt();
    };

    // Fetched from the sender over Jingle, shown, and stored under its ID.
    TVxHtmlEditor first;
    EXPECT_EQ(show(first), 40);
    ASSERT_EQ(me.initiated, std::vector<WideString>{id});
    EXPECT_TRUE(me.unattached.empty());
    const std::string stored = CustomFaceDatabase()->FindFace(id);
    ASSERT_FALSE(stored.empty());
    EXPECT_EQ(FaceFileDigest(stored), WideToUtf8(id.substr(0, 32)));
    // The view paints it: red where the picture is.
    vxtest::WaitFor([&] { return first.grab().toImage().pixelColor(20, 15).red() > 200; }, 10000);
    const QImage painted = first.grab().toImage();
    int red = 0;
    for (int y = 0; y < painted.height(); ++y)
        for (int x = 0; x < painted.width(); ++x)
            red += painted.pixelColor(x, y).red() > 200 && painted.pixelColor(x, y).green() < 60 &&
                   painted.pixelColor(x, y).blue() < 60;
    EXPECT_GE(red, 40 * 30 * 9 / 10);

    // A second view is served from the store: no further session.
    TVxHtmlEditor second;
    EXPECT_EQ(show(second), 40);
    EXPECT_EQ(me.initiated.size(), 1u);

    // Names outside the store, missing faces and a picture never sent to us
    // start no session; a request for the stored face afterwards does (the
    // peer answers in order).
    const ComPtr<IVxJingleManager> jingle = me.Jingle();
    OleCheck(jingle->RequestSession(u"../../x", peer));
    OleCheck(jingle->RequestSession(u"0123456789abcdef0123456789abcdef.png", peer));
    OleCheck(jingle->RequestSession(unsent, peer));
    OleCheck(jingle->RequestSession(id, peer));
    ASSERT_TRUE(vxtest::FacesSide::Pump([&] { return me.initiated.size() == 2; }, 30s));
    EXPECT_EQ(me.initiated, (std::vector<WideString>{id, id}));
    EXPECT_EQ(me.unattached, std::vector<WideString>{id}); // no view waits for it

    // A stranger who learnt the picture's ID and the sender's address asks
    // for it: no session comes, nor anything else of Jingle. A ping after it
    // takes the same way back, so its answer comes after any session would.
    vxtest::CorePeer stranger("face3", "x");
    std::vector<WideString> jingleFromPeer;
    bool answered = false;
    stranger.js.RegisterCallback("/packet/iq", {[&](const std::string&, TXMLTag* tag) {
        if (tag->GetAttribute(u"from") != peer)
            return;
        if (tag->GetAttribute(u"id") == u"after")
            answered = true;
        else if (tag->GetFirstTag(u"jingle"))
            jingleFromPeer.push_back(tag->XML());
    }});
    stranger.Send(u"<iq type='set' id='ask' to='" + peer + u"'><jingle xmlns='urn:xmpp:jingle:1' "
                  u"action='session-info' initiator='" + peer + u"' sid='" + id +
                  u"'><start xmlns='urn:xmpp:jingle:apps:file-transfer:1'/></jingle></iq>");
    stranger.Send(u"<iq type='get' id='after' to='" + peer + u"'><ping xmlns='urn:xmpp:ping'/></iq>");
    ASSERT_TRUE(vxtest::FacesSide::Pump([&] { return answered; }, 30s));
    EXPECT_TRUE(jingleFromPeer.empty()) << WideToUtf8(jingleFromPeer.front());
    EXPECT_EQ(me.initiated.size(), 2u);
}

} // namespace
