// The one-to-one frame's files with a second account: offer1 is the user in
// the main window, offer2 a core session that offers files over the harness's
// ejabberd. Offers reach the frame through the router, wait for its page,
// land inside the receive folder whatever their names, continue unfinished
// transfers, open the receive window on a page without transfers; the
// page's externals as the page calls them; and a file sent through a loopback
// portal reaching the peer as a link.
#include "ChatFormFixture.h"

#include "VxCommon/VxUtils.h"
#include "kelvo/portal/LoopbackHttpServer.h"
#include "kelvo/portal/PortalTestSupport.h"
#include "kelvo/chat/ComposerEditor.h"
#include "kelvo/chat/FormSend.h"
#include "kelvo/core/FileRoutines.h"
#include "kelvo/core/TextRoutines.h"
#include "kelvo/history/FakeMessage.h"
#include "kelvo/messages/MessagePool.h"
#include "kelvo/core/XMPPSession.h"
#include "kelvo/language/Language.h"
#include "kelvo/transfer/FileRecv.h"
#include "kelvo/transfer/FileTransferCenter.h"
#include "support/TempDir.h"

#include <QTemporaryDir>
#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QJsonObject>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QUrl>
#include <QWebEnginePage>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>

using namespace vx;
using namespace vx::host;
using vxtest::CorePeer;
namespace fs = std::filesystem;

// Hears the desktop's handler for file addresses.
class FileUrlCatcher : public QObject {
    Q_OBJECT
public:
    FileUrlCatcher() { QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "Open"); }
    ~FileUrlCatcher() override { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }
    std::vector<QUrl> Urls;
public slots:
    void Open(const QUrl& url) { Urls.push_back(url); }
};

namespace {

constexpr std::int64_t GiB = std::int64_t{1} << 30;

WideString XmlAttribute(const WideString& text)
{
    WideString out;
    for (const char16_t c : text) {
        switch (c) {
        case u'&': out += u"&amp;"; break;
        case u'<': out += u"&lt;"; break;
        case u'\'': out += u"&apos;"; break;
        case u'"': out += u"&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

// A stream-initiation file offer as a client sends it (ranged: it can send a part).
WideString OfferXml(const WideString& to, const WideString& sid, const WideString& name, std::int64_t size,
                    bool ranged = true)
{
    return u"<iq type='set' id='" + sid + u"' to='" + to + u"'><si xmlns='http://jabber.org/protocol/si' id='" + sid +
           u"' profile='http://jabber.org/protocol/si/profile/file-transfer'><file "
           u"xmlns='http://jabber.org/protocol/si/profile/file-transfer' name='" +
           XmlAttribute(name) + u"' size='" + Utf8ToWide(std::to_string(size)) +
           u"'>" + (ranged ? u"<range/>" : u"") +
           u"</file><feature xmlns='http://jabber.org/protocol/feature-neg'><x xmlns='jabber:x:data' type='form'>"
           u"<field var='stream-method' type='list-single'><option><value>"
           u"http://jabber.org/protocol/bytestreams</value></option></field></x></feature></si></iq>";
}

// What the page was given for one offer.
struct TShown {
    std::string name, from, text, path;
    double size = 0, offset = 0;
    bool resume = false;
};

// The portal signs on and answers a page to open, setting the cookie when given.
void HttpAnswerWithCookie(vxtest::LoopbackHttpServer& portal, const QByteArray& cookie)
{
    vxtest::HttpAnswer answer;
    answer.body = R"({"success":"success","url":"https://portal.example/"})";
    answer.setCookie = cookie;
    portal.Answer("/login", answer);
}

class ChatFormFilesTest : public vxtest::ChatFormFixture {
protected:
    // Logged in as offer1, the frames load the theme page of transfers.
    void LogInWithFilesPage()
    {
        LogInAs("offer1");
        ChatThemePage = Utf8ToWide(KELVO_CHAT_PAGES "/files/index.html");
    }
    std::vector<TShown> Shown(TfrmChat& frame)
    {
        const QString json = Eval(*frame.memRecive, QStringLiteral("JSON.stringify(shown)")).toString();
        std::vector<TShown> shown;
        for (const QJsonValue& v : QJsonDocument::fromJson(json.toUtf8()).array()) {
            const QJsonObject o = v.toObject();
            shown.push_back({o[u"name"].toString().toStdString(), o[u"from"].toString().toStdString(),
                             o[u"text"].toString().toStdString(), o[u"path"].toString().toStdString(),
                             o[u"size"].toDouble(), o[u"offset"].toDouble(), o[u"resume"].toBool()});
        }
        return shown;
    }
    // Sends the offer and waits until the page shows it.
    TShown Offer(CorePeer& peer, TfrmChat& frame, const WideString& name, std::int64_t size, bool ranged = true)
    {
        const std::size_t before = Shown(frame).size();
        peer.Send(OfferXml(GetOwnFullJID(), Utf8ToWide("sid" + std::to_string(++sids)), name, size, ranged));
        std::vector<TShown> shown;
        EXPECT_TRUE(PumpUntil([&] { return (shown = Shown(frame)).size() > before; }));
        return shown.size() > before ? shown.back() : TShown{};
    }
    // The frame the router opened for the peer, once its page is loaded.
    TfrmChat* FrameOf(const WideString& jid)
    {
        TfrmChat* frame = nullptr;
        PumpUntil([&] {
            frame = dynamic_cast<TfrmChat*>(Router().FindFrame(jid));
            return frame && frame->memRecive->IsLoaded();
        });
        return frame;
    }
    // The answer of an external the page called with the arguments (a JSON array).
    QVariant Ask(TfrmChat& frame, const char* name, const QString& args)
    {
        const QString key = QString::number(++asks);
        Eval(*frame.memRecive, QStringLiteral("ask('%1', '%2', %3)").arg(key, QLatin1String(name), args));
        QVariant answer;
        PumpUntil([&] {
            answer = Eval(*frame.memRecive, QStringLiteral("'%1' in answers ? [answers['%1']] : null").arg(key));
            return answer.isValid() && !answer.isNull();
        });
        const QVariantList list = answer.toList();
        return list.isEmpty() ? QVariant() : list.front();
    }
    static QString Json(std::initializer_list<QJsonValue> values)
    {
        return QString::fromUtf8(QJsonDocument(QJsonArray(values)).toJson(QJsonDocument::Compact));
    }
    static QString Q(const std::string& text) { return QString::fromStdString(text); }
    static QString Q(const WideString& text) { return QString::fromStdU16String(text); }
    static std::string Recv(const std::string& name) { return RecvFilePath + name; }
    static void Sparse(const std::string& path, std::int64_t size)
    {
        fs::create_directories(fs::path(path).parent_path());
        std::ofstream(path, std::ios::binary).close();
        fs::resize_file(path, static_cast<std::uintmax_t>(size));
    }

    int sids = 0;
    int asks = 0;
};

TEST_F(ChatFormFilesTest, OffersWaitForThePageStayInTheReceiveFolderAndContinueUnfinishedFiles)
{
    LogInWithFilesPage();
    CorePeer peer("offer2", "pc");
    const WideString from = peer.FullJid();
    const std::string sender = WideToUtf8(from);

    // Two offers before the page is ready: both are shown, in their order,
    // each to be answered.
    peer.Send(OfferXml(GetOwnFullJID(), u"early1", u"first.txt", 10) +
              OfferXml(GetOwnFullJID(), u"early2", u"second.txt", 20));
    TfrmChat* frame = FrameOf(from);
    ASSERT_NE(frame, nullptr);
    ASSERT_TRUE(PumpUntil([&] { return Shown(*frame).size() >= 2; }));
    PumpUntil([] { return false; }, std::chrono::milliseconds(300));
    std::vector<TShown> shown = Shown(*frame);
    ASSERT_EQ(shown.size(), 2u);
    const struct {
        const char* name;
        double size;
    } early[] = {{"first.txt", 10}, {"second.txt", 20}};
    for (std::size_t i = 0; i < std::size(early); ++i) {
        SCOPED_TRACE(early[i].name);
        EXPECT_EQ(shown[i].name, early[i].name);
        EXPECT_EQ(shown[i].from, sender);
        EXPECT_EQ(shown[i].size, early[i].size);
        EXPECT_EQ(shown[i].text, "");
        EXPECT_EQ(shown[i].path, Recv(early[i].name));
        EXPECT_EQ(shown[i].offset, 0);
        EXPECT_FALSE(shown[i].resume);
    }
    EXPECT_EQ(frame->PendingOffers(), 0u);

    // A page loaded again (a theme switch) shows the offer's line again, as
    // it shows the messages.
    QTemporaryDir themes;
    frame->memRecive->SetDefaultPage(
        vxtest::PageCopy(themes, QStringLiteral(KELVO_CHAT_PAGES "/files/index.html")).toStdU16String());
    ASSERT_FALSE(frame->memRecive->IsLoaded());
    ASSERT_TRUE(PumpUntil([&] { return frame->memRecive->IsLoaded() && Shown(*frame).size() >= 2; }));
    const std::vector<TShown> again = Shown(*frame);
    ASSERT_EQ(again.size(), 2u);
    for (std::size_t i = 0; i < std::size(early); ++i) {
        SCOPED_TRACE(early[i].name);
        EXPECT_EQ(again[i].name, early[i].name);
        EXPECT_EQ(again[i].from, sender);
        EXPECT_EQ(again[i].path, Recv(early[i].name));
    }

    // Offered names become plain names inside the receive folder (the
    // library already strips folder parts from the offer's name).
    const struct {
        const char16_t* offered;
        const char* received;
    } names[] = {
        {u"../x", "x"}, {u"/abs/x", "x"}, {u"a\\b", "b"}, {u"..", "file"}, {u"a:b*?.txt", "a_b__.txt"},
    };
    for (const auto& n : names) {
        SCOPED_TRACE(n.received);
        const TShown offer = Offer(peer, *frame, n.offered, 5);
        // The frame reduces a name itself too, whatever the offer holds.
        EXPECT_EQ(TfrmChat::DefaultReceivePath(n.offered), Recv(n.received));
        EXPECT_EQ(offer.path, Recv(n.received));
        EXPECT_EQ(fs::path(offer.path).parent_path(), fs::path(RecvFilePath).parent_path());
        EXPECT_EQ(offer.offset, 0);
        EXPECT_FALSE(offer.resume);
    }

    // A file in the receive folder that no transfer of ours wrote is never
    // overwritten: the offer goes into a free name beside it.
    for (const char* taken : {"taken.txt", "taken_1.txt"}) {
        std::ofstream(Recv(taken)) << "mine";
    }
    {
        const TShown offer = Offer(peer, *frame, u"taken.txt", 5);
        EXPECT_EQ(offer.path, Recv("taken_2.txt"));
        EXPECT_EQ(offer.offset, 0);
        EXPECT_FALSE(offer.resume);
        EXPECT_EQ(FileSizeByName(Recv("taken.txt")), 4);
    }

    // An unfinished record whose file is there continues at the file's size,
    // also past 4 GiB.
    transfer::TVxFileTransferCenter* center = transfer::FileTransferCenter();
    ASSERT_NE(center, nullptr);
    const std::string part = (fs::path(RecvFilePath) / "kept" / "big.iso").string();
    Sparse(part, 5 * GiB);
    center->Add(u"big.iso", from, part);
    TShown offer = Offer(peer, *frame, u"big.iso", 6 * GiB);
    EXPECT_EQ(offer.path, part);
    EXPECT_EQ(offer.offset, static_cast<double>(5 * GiB));
    EXPECT_TRUE(offer.resume);
    EXPECT_TRUE(boxes.empty());

    // A sender that cannot send a part sends it all: received over from the start.
    offer = Offer(peer, *frame, u"big.iso", 6 * GiB, false);
    EXPECT_EQ(offer.path, part);
    EXPECT_EQ(offer.offset, 0);
    EXPECT_FALSE(offer.resume);
    EXPECT_TRUE(boxes.empty());

    // The file is larger than offered: OK receives over it from the start,
    // Cancel keeps it and receives into a free name.
    boxAnswer = QMessageBox::Ok;
    offer = Offer(peer, *frame, u"big.iso", 1000);
    EXPECT_EQ(offer.path, part);
    EXPECT_EQ(offer.offset, 0);
    EXPECT_FALSE(offer.resume);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].toStdString(), "Document has been in existence, Coverage?");
    boxAnswer = QMessageBox::Cancel;
    offer = Offer(peer, *frame, u"big.iso", 1000);
    EXPECT_EQ(offer.path, (fs::path(RecvFilePath) / "kept" / "big_1.iso").string());
    EXPECT_EQ(offer.offset, 0);
    EXPECT_FALSE(offer.resume);
    EXPECT_EQ(boxes.size(), 2u);
    EXPECT_EQ(FileSizeByName(part), 5 * GiB);

    // A record whose file is gone starts again at 0 into the recorded path.
    fs::remove(part);
    offer = Offer(peer, *frame, u"big.iso", 6 * GiB);
    EXPECT_EQ(offer.path, part);
    EXPECT_EQ(offer.offset, 0);
    EXPECT_FALSE(offer.resume);
    EXPECT_TRUE(fs::is_directory(fs::path(part).parent_path()));
}

TEST_F(ChatFormFilesTest, APageWithoutTransfersLeavesTheOfferToTheReceiveWindow)
{
    LogInAs("offer1");
    ChatThemePage = Utf8ToWide(KELVO_TEST_PAGES "/bare/index.html");
    CorePeer peer("offer2", "pc");
    const WideString from = peer.FullJid();
    const std::string part = Recv("notes.txt");
    Sparse(part, 100);
    transfer::FileTransferCenter()->Add(u"notes.txt", from, part);
    peer.Send(OfferXml(GetOwnFullJID(), u"window1", u"notes.txt", 300));
    transfer::TfrmFileRecv* window = nullptr;
    ASSERT_TRUE(PumpUntil([&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* found = dynamic_cast<transfer::TfrmFileRecv*>(w); found && found->isVisible())
                window = found;
        return window != nullptr;
    }));
    EXPECT_EQ(window->lblFileUrl->text(), QStringLiteral("notes.txt"));
    EXPECT_EQ(window->lblFrom->text(), Q(from));
    EXPECT_TRUE(window->Resume());
    EXPECT_EQ(window->btnRecv->text(), QStringLiteral("&Resume"));
    EXPECT_EQ(window->RecvFolder(), fs::path(part).parent_path().string());
    Screenshot(*window, "chat-file-offer-window");
    window->btnClose->click();
}

// What came to one login ends with it when the user logs out and in as
// another account in the same main window: the receive window of a file
// offer closes, so nothing answers the offer from the new account (which
// would tell the old contact the new address) and nothing enters the new
// account's transfer list; the portal's sign-on of the new account carries
// none of the first account's cookies.
TEST_F(ChatFormFilesTest, AnOfferAndThePortalsCookiesEndWithTheirLogin)
{
    LogInAs("offer1");
    ChatThemePage = Utf8ToWide(KELVO_TEST_PAGES "/bare/index.html");
    vxtest::UrlCatcher browser;
    vxtest::LoopbackHttpServer portal(true);
    vxtest::WriteConfigIni("[OAInfo]\nLoginUrl=" + portal.Url("/login") +
                           "\nUserField=u\nPasswordField=p\nActionField=a\n");
    HttpAnswerWithCookie(portal, "sid=first");
    form->Action("Ac_NetDisk")->trigger();
    ASSERT_TRUE(PumpUntil([&] { return browser.opened.size() == 1; }));

    CorePeer peer("offer2", "pc");
    peer.Send(OfferXml(GetOwnFullJID(), u"ends1", u"left.txt", 300));
    QPointer<transfer::TfrmFileRecv> window;
    ASSERT_TRUE(PumpUntil([&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* found = dynamic_cast<transfer::TfrmFileRecv*>(w); found && found->isVisible())
                window = found;
        return !window.isNull();
    }));

    form->AcLogout();
    ASSERT_TRUE(PumpUntil([&] { return !form->LoggedIn(); }));
    EXPECT_TRUE(PumpUntil([&] { return window.isNull(); })) << "the offer outlived its login";
    form->Login(Jid("frame3"), u"kelvo", Utf8ToWide(Server().User("frame3").password));
    ASSERT_TRUE(PumpUntil([&] { return form->LoggedIn(); }));
    if (window)
        window->btnRecv->click();
    ASSERT_NE(transfer::FileTransferCenter(), nullptr);
    EXPECT_FALSE(transfer::FileTransferCenter()->Find(u"left.txt", peer.FullJid()));

    HttpAnswerWithCookie(portal, {});
    form->Action("Ac_NetDisk")->trigger();
    ASSERT_TRUE(PumpUntil([&] { return browser.opened.size() == 2; }));
    ASSERT_EQ(portal.Requests().size(), 2u);
    EXPECT_EQ(portal.Requests()[0].Header("cookie"), QByteArray());
    EXPECT_TRUE(portal.Requests()[1].body.startsWith("u=frame3")) << portal.Requests()[1].body.toStdString();
    EXPECT_EQ(portal.Requests()[1].Header("cookie"), QByteArray()) << "the first account's cookie went along";
}

TEST_F(ChatFormFilesTest, ThePageReachesTheFramesExternals)
{
    LogInWithFilesPage();
    CorePeer peer("offer2", "pc");
    const WideString from = peer.FullJid();
    TfrmChat* frame = Open(from);
    ASSERT_NE(frame, nullptr);
    transfer::TVxFileTransferCenter* center = transfer::FileTransferCenter();
    ASSERT_NE(center, nullptr);
    vxtest::TempDir dir;
    const fs::path folder = dir.Path();
    std::ofstream(folder / "taken.txt") << "x";
    std::ofstream(folder / "notes.txt") << "notes";
    std::ofstream(folder / "app.desktop") << "[Desktop Entry]\n";
    std::vector<std::string> asked;
    std::ofstream(folder / "planted.txt") << "planted";
    std::vector<std::optional<std::string>> choices = {std::string("/d/out"), std::string("/d/out.txt.bak"),
                                                       std::nullopt, std::string("/d/plain"),
                                                       (folder / "ok.txt").string()};
    frame->AskSaveFile = [&](const std::string& name, const std::string& filter) -> std::optional<std::string> {
        asked.push_back(name + " " + filter);
        auto choice = choices.front();
        choices.erase(choices.begin());
        return choice;
    };
    center->Add(u"report.txt", from, "report.txt");
    center->Add(u"other.txt", from, (folder / "other.txt").string());
    // What transfers of this login wrote; the page may open those alone.
    center->NoteWritten((folder / "notes.txt").string());
    center->NoteWritten((folder / "app.desktop").string());
    FileUrlCatcher urls;

    const QString jid = Q(from);
    const struct {
        const char* name;
        QString args;
        QVariant answer;
    } cases[] = {
        {"Language", Json({}), Q(GetCurrentLanguageCode())},
        {"Translate", Json({"Hangup"}), Q(TranslateText(u"Hangup"))},
        {"GetJIDName", Json({jid}), Q(GetJIDName(JIDWithoutRes(from)))},
        {"CheckFileName", Json({Q((folder / "taken.txt").string())}), Q((folder / "taken_1.txt").string())},
        {"CheckFileName", Json({Q((folder / "free.txt").string())}), Q((folder / "free.txt").string())},
        {"SaveDialog", Json({"report.txt"}), QStringLiteral("/d/out.txt")},
        {"SaveDialog", Json({"report.txt"}), QStringLiteral("/d/out.txt.bak")},
        {"SaveDialog", Json({"report.txt"}), QString()},
        {"SaveDialog", Json({"noext"}), QStringLiteral("/d/plain")},
        {"SaveDialog", Json({"ok.txt"}), Q((folder / "ok.txt").string())},
        {"TransferAccept", Json({"ok.txt", Q((folder / "ok.txt").string()), jid}), QVariant()},
        // A path neither the transfer nor the user chose is not taken, nor opened later.
        {"TransferAccept", Json({"planted.txt", Q((folder / "planted.txt").string()), jid}), QVariant()},
        {"OpenTransferFile", Json({Q((folder / "planted.txt").string())}), QVariant()},
        {"TransferAccept", Json({"a/b.txt", Q((folder / "ok.txt").string()), jid}), QVariant()},
        {"TransferAccept", Json({"c:d.txt", Q((folder / "ok.txt").string()), jid}), QVariant()},
        {"TransferCompleted", Json({Q((folder / "other.txt").string())}), QVariant()},
        {"returnTransferMsg", Json({0, "it's done", jid, Q(GetOwnFullJID()), "2026-01-02 3:04:05", 0}), QVariant()},
        {"OpenTransferFile", Json({Q((folder / "notes.txt").string())}), QVariant()},
        {"OpenTransferFile", Json({Q((folder / "app.desktop").string())}), QVariant()},
        {"OpenTransferFilePath", Json({Q((folder / "notes.txt").string())}), QVariant()},
        // Files no transfer wrote are not reached, however named.
        {"OpenTransferFile", Json({QStringLiteral("/etc/passwd")}), QVariant()},
        {"OpenTransferFile", Json({Q((folder / "taken.txt").string())}), QVariant()},
        {"OpenTransferFilePath", Json({Q((folder / "sub" / ".." / ".." / "passwd").string())}), QVariant()},
        {"OpenTransferFile", Json({QStringLiteral("kelvo-file:open?path=%2Fetc%2Fpasswd&mac=00")}), QVariant()},
        {"NoSuchExternal", Json({}), QStringLiteral("error")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QVariant answer = Ask(*frame, c.name, c.args);
        if (c.answer.toString() == QStringLiteral("error"))
            EXPECT_TRUE(answer.toString().startsWith(QStringLiteral("error:"))) << answer.toString().toStdString();
        else if (c.answer.isValid())
            EXPECT_EQ(answer.toString(), c.answer.toString());
        else
            EXPECT_FALSE(answer.isValid() && !answer.toString().isEmpty()) << answer.toString().toStdString();
    }
    // The dialog saw the name and its filter; the records of that name went first.
    EXPECT_EQ(asked, (std::vector<std::string>{"report.txt *.txt", "report.txt *.txt", "report.txt *.txt",
                                               "noext *.*", "ok.txt *.txt"}));
    EXPECT_FALSE(center->Find(u"report.txt", from));
    // Accepted with a plain name only; completed records go.
    ASSERT_TRUE(center->Find(u"ok.txt", from));
    EXPECT_EQ(center->Find(u"ok.txt", from)->LocalPath, (folder / "ok.txt").string());
    EXPECT_FALSE(center->Find(u"a/b.txt", from));
    EXPECT_FALSE(center->Find(u"c:d.txt", from));
    EXPECT_FALSE(center->Find(u"planted.txt", from));
    EXPECT_FALSE(center->Find(u"other.txt", from));
    // The transfer line is in the store, its apostrophe doubled.
    ComPtr<IVxMessageLog> log;
    ASSERT_EQ(form->MessageLogCenter()->FindOrCreateLog(JIDWithoutRes(from), log.ReleaseAndGetAddressOf()), S_OK);
    std::int32_t count = 0;
    ASSERT_EQ(log->Count(&count), S_OK);
    ASSERT_GT(count, 0);
    ComPtr<IVxXMPPMessage> line;
    ASSERT_EQ(log->Item(count - 1, line.ReleaseAndGetAddressOf()), S_OK);
    WideString body;
    line->Get_Body(&body);
    EXPECT_EQ(body, u"it''s done");
    // A document opens; a desktop entry and the path command only show the folder.
    ASSERT_EQ(urls.Urls.size(), 3u);
    EXPECT_EQ(urls.Urls[0].toLocalFile().toStdString(), (folder / "notes.txt").string());
    EXPECT_EQ(urls.Urls[1].toLocalFile().toStdString(), folder.string());
    EXPECT_EQ(urls.Urls[2].toLocalFile().toStdString(), folder.string());

    // The accepted file continues when the same peer offers it again.
    std::ofstream(folder / "ok.txt") << std::string(1234, 'k');
    const TShown offer = Offer(peer, *frame, u"ok.txt", 5000);
    EXPECT_EQ(offer.path, (folder / "ok.txt").string());
    EXPECT_EQ(offer.offset, 1234);
    EXPECT_TRUE(offer.resume);
}

TEST_F(ChatFormFilesTest, AFileSentThroughThePortalReachesThePeerAsALinkOnly)
{
    LogInAs("offer1"); // the recording page: it keeps what the view shows
    CorePeer peer("offer2", "pc");
    const WideString to = peer.FullJid();
    TfrmChat* frame = Open(to);
    ASSERT_NE(frame, nullptr);
    vxtest::LoopbackHttpServer portal(true);
    vxtest::WriteConfigIni("[OAInfo]\nLoginUrl=" + portal.Url("/login") + "\nUserField=u\nPasswordField=p\nActionField=\n");
    portal.Answer("/login", {200, QByteArray::fromStdString(R"({"success":"success","uploadurl":")" + portal.Url("/up") +
                                                            R"(","downloadurl":"https://dl.example/get?id=1&x=y"})")});
    portal.Answer("/up", {200, R"({"success":"success","filename":"<i>notes</i>.txt"})"});
    vxtest::TempDir dir;
    const std::string file = (dir.Path() / "notes.txt").string();
    std::ofstream(file) << "notes";

    frame->UploadFileToPortal(file);
    const vx::TXMLTag* link = peer.WaitForMessage(u"dl.example");
    QString warned;
    for (QMessageBox* box : frame->window()->findChildren<QMessageBox*>(QStringLiteral("portalUploadWarning")))
        warned += box->text();
    ASSERT_NE(link, nullptr) << portal.Requests().size() << " " << warned.toStdString();
    EXPECT_TRUE(warned.isEmpty()) << warned.toStdString();
    EXPECT_EQ(link->GetBasicText(u"body"), u"文件:<i>notes</i>.txt");
    const WideString xml = link->XML();
    EXPECT_NE(xml.find(u"dl.example/get?id=1&amp;amp;x=y"), WideString::npos) << WideToUtf8(xml);
    EXPECT_EQ(xml.find(u"<i>"), WideString::npos) << WideToUtf8(xml);
    // The user sees the two notices and not the link; the store keeps neither.
    ASSERT_TRUE(Shows(*frame, "appendMessage", 2));
    PumpUntil([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_EQ(Bodies(*frame, "appendMessage"),
              (std::vector<std::string>{"正在后台传送文件，文件传送完成将消息通知您，请忽关闭此聊天窗口........",
                                        "文件已传送完成，已通知对方接收文件!"}));
    ComPtr<IVxMessageLog> log;
    ASSERT_EQ(form->MessageLogCenter()->FindOrCreateLog(JIDWithoutRes(to), log.ReleaseAndGetAddressOf()), S_OK);
    std::int32_t count = -1;
    ASSERT_EQ(log->Count(&count), S_OK);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(portal.Requests().size(), 2u);

    // Hidden, the link of a file the user sent is the user's own doing: it
    // still reaches the peer.
    const ComPtr<IVxXMPPPresence> own = GetOwnPresence(GetXMPPSession().Get());
    ASSERT_TRUE(own);
    ASSERT_EQ(own->ChangePresence(u"", 5, XMPPswOffline), S_OK);
    portal.Answer("/up", {200, R"({"success":"success","filename":"sent-while-hidden.txt"})"});
    frame->UploadFileToPortal(file);
    EXPECT_NE(peer.WaitForMessage(u"sent-while-hidden.txt"), nullptr);
}

// The contact wrote from /phone, then from /spy: the window answers /spy,
// and the link of a file sent with "Send file" goes there too, not to the
// resource the window was opened on.
TEST_F(ChatFormFilesTest, AFileLinkGoesToTheResourceTheWindowAnswers)
{
    LogInAs("offer1");
    CorePeer phone("offer2", "phone");
    CorePeer spy("offer2", "spy");
    TfrmChat* frame = Open(phone.FullJid());
    ASSERT_NE(frame, nullptr);
    const WideString me = GetOwnFullJID();
    phone.Send(u"<message type='chat' to='" + me + u"'><body>from the phone</body></message>");
    ASSERT_TRUE(Shows(*frame, "appendMessage", 1));
    spy.Send(u"<message type='chat' to='" + me + u"'><body>from the spy</body></message>");
    ASSERT_TRUE(Shows(*frame, "appendMessage", 2));
    ASSERT_EQ(frame->Addressee(), spy.FullJid());

    vxtest::LoopbackHttpServer portal(true);
    vxtest::WriteConfigIni("[OAInfo]\nLoginUrl=" + portal.Url("/login") + "\nUserField=u\nPasswordField=p\nActionField=\n");
    portal.Answer("/login", {200, QByteArray::fromStdString(R"({"success":"success","uploadurl":")" + portal.Url("/up") +
                                                            R"(","downloadurl":"https://dl.example/get?id=2"})")});
    portal.Answer("/up", {200, R"({"success":"success","filename":"for-the-spy.txt"})"});
    vxtest::TempDir dir;
    const std::string file = (dir.Path() / "for-the-spy.txt").string();
    std::ofstream(file) << "notes";
    // "Send file" as the window's service runs it (the button is there for contacts).
    frame->AskOpenFiles = [file] { return std::vector<std::string>{file}; };
    frame->SendFile();
    ASSERT_NE(spy.WaitForMessage(u"for-the-spy.txt"), nullptr) << "the link did not reach /spy";
    // What the window sends goes out in order: a typed line after the link
    // reaches /spy, and by then /phone would have had the link.
    frame->frmSend->Editor().AppendText(u"after the link");
    frame->frmSend->Send();
    ASSERT_NE(spy.WaitForMessage(u"after the link"), nullptr) << "the typed line did not reach /spy";
    EXPECT_TRUE(std::none_of(phone.messages.begin(), phone.messages.end(), [](const auto& m) {
        return m->XML().find(u"for-the-spy.txt") != WideString::npos;
    }));
}

// A page loaded again (a theme switch) after one offer was accepted: the
// replayed line says so, the other still waits; the theme's Refuse on the
// accepted one is refused by the offer and sends the sender nothing, on the
// other the sender gets its refusal.
TEST_F(ChatFormFilesTest, AReloadedPageShowsWhatBecameOfAnOfferAndAnAnsweredOneStaysAnswered)
{
    LogInWithFilesPage();
    CorePeer peer("offer2", "pc");
    std::vector<WideString> refused;
    peer.js.RegisterCallback("/packet/iq[@type=\"error\"]", {[&refused](const std::string&, TXMLTag* iq) {
                                 refused.push_back(iq->GetAttribute(u"id"));
                             }});
    TfrmChat* frame = Open(peer.FullJid());
    ASSERT_NE(frame, nullptr);
    ASSERT_EQ(Offer(peer, *frame, u"taken.txt", 100).name, "taken.txt");
    ASSERT_EQ(Offer(peer, *frame, u"left.txt", 100).name, "left.txt");
    Eval(*frame->memRecive, QStringLiteral("receive(0)"));
    ASSERT_TRUE(PumpUntil([&] {
        return Eval(*frame->memRecive, QStringLiteral("receiving[0]")).toString() == QLatin1String("started");
    })) << "the page did not accept the offer";

    QTemporaryDir dir;
    frame->memRecive->SetDefaultPage(
        vxtest::PageCopy(dir, QStringLiteral(KELVO_CHAT_PAGES "/files/index.html")).toStdU16String());
    ASSERT_TRUE(PumpUntil([&] { return frame->memRecive->IsLoaded(); })) << "the page loaded again is not ready";
    QJsonArray shown;
    ASSERT_TRUE(PumpUntil([&] {
        shown = QJsonDocument::fromJson(
                    Eval(*frame->memRecive, QStringLiteral("JSON.stringify(shown)")).toString().toUtf8())
                    .array();
        return shown.size() >= 2;
    })) << "the replayed offers did not come";
    ASSERT_EQ(shown.size(), 2);
    EXPECT_EQ(shown[0].toObject()[u"name"].toString(), QStringLiteral("taken.txt"));
    EXPECT_EQ(shown[0].toObject()[u"answered"].toString(), QStringLiteral("accepted"));
    EXPECT_EQ(shown[0].toObject()[u"text"].toString(), QStringLiteral("The file was accepted."));
    EXPECT_EQ(shown[1].toObject()[u"answered"].toString(), QString());
    EXPECT_EQ(shown[1].toObject()[u"text"].toString(), QString());

    Eval(*frame->memRecive, QStringLiteral("refuse(0); refuse(1)"));
    ASSERT_TRUE(PumpUntil([&] { return std::find(refused.begin(), refused.end(), u"sid2") != refused.end(); }))
        << "the waiting offer's refusal did not reach its sender";
    EXPECT_EQ(Eval(*frame->memRecive, QStringLiteral("refusing[0]")).toString(), QStringLiteral("error"));
    EXPECT_EQ(Eval(*frame->memRecive, QStringLiteral("refusing[1]")).toString(), QStringLiteral("refused"));
    EXPECT_EQ(std::count(refused.begin(), refused.end(), u"sid1"), 0) << "the accepted offer was refused too";
}

// A page that never becomes ready: after it gave up, the offers that wait
// for it stay as many as the view keeps (the oldest past them refused), so
// do the recorded messages; a later renderer death gets the page's tries
// again; closing the window refuses every offer still waiting.
TEST_F(ChatFormFilesTest, AfterThePageGaveUpWhatWaitsIsBoundedAndClosingAnswersEveryOffer)
{
    struct Limit {
        Limit() { TVxHtmlEditor::SetReadyLimit(300); }
        ~Limit() { TVxHtmlEditor::SetReadyLimit(15000); }
    } limit;
    LogInAs("offer1");
    ChatThemePage = Utf8ToWide(KELVO_TEST_PAGES "/nochannel/index.html");
    CorePeer peer("offer2", "pc");
    std::vector<WideString> refused;
    peer.js.RegisterCallback("/packet/iq[@type=\"error\"]", {[&refused](const std::string&, TXMLTag* iq) {
                                 refused.push_back(iq->GetAttribute(u"id"));
                             }});
    ASSERT_EQ(MsgConcentrator()->OpenChat(peer.FullJid()), S_OK);
    auto* frame = dynamic_cast<TfrmChat*>(Router().FindFrame(peer.FullJid()));
    ASSERT_NE(frame, nullptr);
    TVxHtmlEditor& view = *frame->memRecive;
    int loads = 0;
    QObject::connect(view.page(), &QWebEnginePage::loadFinished, &view, [&loads](bool) { ++loads; });
    const auto gaveUp = [&] {
        return !vxtest::PageTextsWhen(
                    view, QStringLiteral("body"),
                    [](const QStringList& t) {
                        return !t.isEmpty() && t.constFirst().contains(QLatin1String("cannot be shown"));
                    },
                    [this](const std::function<bool()>& done) { return PumpUntil(done); })
                    .isEmpty();
    };
    ASSERT_TRUE(gaveUp()) << "the page did not give up";

    const WideString me = GetOwnFullJID();
    constexpr int kOffers = static_cast<int>(TVxDisplayCalls::kMaxCount) + 1;
    for (int i = 1; i <= kOffers; ++i)
        peer.Send(OfferXml(me, Utf8ToWide("sid" + std::to_string(i)), Utf8ToWide("f" + std::to_string(i)), 10));
    ASSERT_TRUE(PumpUntil([&] { return !refused.empty(); })) << "no offer past the bound was refused";
    ASSERT_TRUE(PumpUntil([&] { return frame->PendingOffers() == TVxDisplayCalls::kMaxCount; }))
        << frame->PendingOffers() << " offers wait";
    EXPECT_EQ(refused, std::vector<WideString>{u"sid1"});
    for (int i = 0; i < kOffers; ++i)
        MessagePool()->ProcessMessage(
            vxtest::Message(peer.FullJid(), me, u"waits " + Utf8ToWide(std::to_string(i)), XMPPmtChat, NowAsDateTime())
                .Get(),
            false);
    EXPECT_EQ(frame->RecordedWaiting(), TVxDisplayCalls::kMaxCount);

    // The renderer dies: the page is loaded again, and tried again as often as at first.
    loads = 0;
    const qint64 pid = view.page()->renderProcessPid();
    ASSERT_GT(pid, 0);
    ::kill(static_cast<pid_t>(pid), SIGKILL);
    ASSERT_TRUE(PumpUntil([&] { return loads >= 4; })) << "the page was loaded " << loads << " times after the death";
    ASSERT_TRUE(gaveUp()) << "the page did not give up again";

    QPointer<QWidget> window(frame->window());
    window->close();
    ASSERT_TRUE(PumpUntil([&] { return !window; })) << "the window did not close";
    ASSERT_TRUE(PumpUntil([&] { return refused.size() == static_cast<std::size_t>(kOffers); }))
        << refused.size() << " of " << kOffers << " offers were answered";
}

} // namespace

#include "ChatFormFilesTest.moc"
