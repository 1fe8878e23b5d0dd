// The chat window service of a one-to-one frame in the main window logged
// in as frame1: the commands a plugin runs, text and pictures it puts into
// the conversation, a service kept after its window went, and the members
// by name through automation.
#include "ChatFormFixture.h"

#include "kelvo/chat/ComposerEditor.h"
#include "kelvo/chat/FormSend.h"
#include "kelvo/chatform/ChatWindowService.h"
#include "kelvo/faces/CustomFaceDatabase.h"
#include "kelvo/historybrowser/HistoryForm.h"
#include "kelvo/pickers/InviteMuti.h"
#include "platform/disp/Dispatch.h"

#include <QActionGroup>
#include <QCryptographicHash>
#include <QFile>
#include <QFileDialog>
#include <QImage>
#include <QToolButton>

using namespace vx;
using namespace vx::host;

namespace {

class ChatWindowServiceTest : public vxtest::ChatFormFixture {
protected:
    void SetUp() override
    {
        ChatFormFixture::SetUp();
        InstallMainTypeLibrary();
        // What the commands reach, counted.
        TVxChatFormHost host = ChatFormHost();
        host.SendFiles = [this](TfrmChat&) { ++seen["send file"]; };
        host.ShowAVSettings = [this](QWidget*) { ++seen["settings"]; };
        SetChatFormHost(std::move(host));
        // Dialogs a command opens are counted and closed.
        step = [this] {
            QWidget* front = QApplication::activeModalWidget();
            if (dynamic_cast<TfrmInviteMuti*>(front)) {
                ++seen["invite"];
                static_cast<QDialog*>(front)->reject();
            } else if (auto* files = dynamic_cast<QFileDialog*>(front)) {
                ++seen["picture"];
                files->reject();
            }
        };
    }
    // Logged in (the main window sets the composers' own services), the
    // composers made afterwards reach the counters.
    void LogInWithRecorders()
    {
        LogInAs("frame1");
        TVxComposerServices services;
        services.ShowSmileys = [this](TfrmSend&, QWidget*, bool show) { seen["smileys"] += show ? 1 : 0; };
        services.CaptureScreen = [this] { return ++seen["capture"], WideString(); };
        SetComposerServices(std::move(services));
    }
    void TearDown() override
    {
        step = nullptr;
        SetComposerServices({});
        ChatFormFixture::TearDown();
    }
    std::map<std::string, int> seen;
};

TEST_F(ChatWindowServiceTest, ExecuteRunsTheWindowsCommands)
{
    LogInWithRecorders();
    // A contact, offline: calls may start, files may be sent.
    const WideString ghost = u"ghost@" + Utf8ToWide(Server().Domain());
    ComPtr<IVxXMPPRoster> roster;
    OleCheck(GetXMPPSession()->Get_Roster(roster.ReleaseAndGetAddressOf()));
    OleCheck(roster->Add(ghost, u"Ghost", u"", VARIANT_FALSE));
    ASSERT_TRUE(PumpUntil([&] {
        ComPtr<IVxXMPPRosterItem> item;
        return Succeeded(roster->Get_Items(Variant(ghost), item.ReleaseAndGetAddressOf())) && item;
    }));
    TfrmChat* frame = Open(ghost);
    ASSERT_NE(frame, nullptr);
    // Counted, as a plugin holds it: the frame may let go of it first.
    ComPtr<IVxChatWindowService> service(frame->ChatWindowService());
    frame->window()->show();

    // The audio call's page holds its session: a second call is refused as busy.
    struct Case {
        std::int32_t command;
        const char* effect; // nothing else changes
    };
    const Case cases[] = {
        {VxcwcSendFile, "send file"}, {VxcwcHistory, "history"},   {VxcwcInvite, "invite"},
        {VxcwcAudio, "call"},         {VxcwcVideo, nullptr},       {VxcwcAudioVideoSet, "settings"},
        {VxcwcFace, "smileys"},       {VxcwcFont, "font bar"},     {VxcwcLink, "link"},
        {VxcwcPicture, "picture"},    {VxcwcCutScreen, "capture"}, {VxcwcSendMessage, "sent"},
        {0x4000, nullptr},            {0xB000, nullptr},
    };
    frame->frmSend->memSend->OnAskLink = [this](QWidget*, const QString&) {
        ++seen["link"];
        return std::optional<QString>();
    };
    const auto observe = [&] {
        std::map<std::string, int> now = seen;
        now["history"] = history::HistoryWindow() && history::HistoryWindow()->isVisible() ? 1 : 0;
        now["call"] = static_cast<int>(frame->SessionIDs().size());
        now["font bar"] = frame->frmSend->pnlFont->isHidden() ? 0 : 1;
        now["sent"] = static_cast<int>(Bodies(*frame, "appendMessage").size());
        return now;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        // The Send button sends what the editor holds.
        if (c.command == VxcwcSendMessage)
            frame->frmSend->Editor().AppendText(u"by the service");
        const std::map<std::string, int> before = observe();
        ASSERT_EQ(service->Execute(static_cast<TVxChatWindowCommand>(c.command)),
                  c.command == VxcwcVideo ? VX_E_JINGLE_BUSY : S_OK);
        if (c.effect) {
            const int was = before.count(c.effect) ? before.at(c.effect) : 0;
            EXPECT_TRUE(PumpUntil([&] { return observe()[c.effect] > was; }));
        }
        std::map<std::string, int> after = observe();
        for (auto& [name, count] : after) {
            if (!c.effect || name != c.effect) {
                EXPECT_EQ(count, before.count(name) ? before.at(name) : 0) << name;
            }
        }
    }

    // The call menu's items are radio items of one group. Its mark, as the
    // opened menu shows it, is the audio call's that runs: the refused
    // video call's click marked nothing.
    const QActionGroup* callGroup = frame->miAudioCall->actionGroup();
    ASSERT_NE(callGroup, nullptr);
    EXPECT_EQ(frame->miVideoCall->actionGroup(), callGroup);
    EXPECT_TRUE(callGroup->isExclusive());
    EXPECT_TRUE(frame->miAudioCall->isChecked());
    EXPECT_FALSE(frame->miVideoCall->isChecked());
    frame->popMedia->aboutToShow();
    EXPECT_TRUE(frame->miAudioCall->isChecked());
    EXPECT_FALSE(frame->miVideoCall->isChecked());

    // While a menu item is disabled its command does nothing; a disabled
    // tool-bar button still runs.
    frame->miAudioCall->setEnabled(false);
    frame->btnSendFile->setEnabled(false);
    const std::size_t calls = frame->SessionIDs().size();
    const int files = seen["send file"];
    ASSERT_EQ(service->Execute(VxcwcAudio), S_OK);
    ASSERT_EQ(service->Execute(VxcwcSendFile), S_OK);
    EXPECT_EQ(frame->SessionIDs().size(), calls);
    EXPECT_EQ(seen["send file"], files + 1);
}

TEST_F(ChatWindowServiceTest, TextAndPicturesGoIntoTheConversation)
{
    LogInWithRecorders();
    TfrmChat* frame = Open(Jid("frame3"));
    ASSERT_NE(frame, nullptr);
    // Counted, as a plugin holds it: the frame may let go of it first.
    ComPtr<IVxChatWindowService> service(frame->ChatWindowService());

    // Before the page of a window just opened is ready: the text waits for
    // it and shows once, read from the page as the user sees it.
    {
        const WideString early = Jid("frame2");
        ASSERT_EQ(MsgConcentrator()->OpenChat(early), S_OK);
        auto* opened = dynamic_cast<TfrmChat*>(Router().FindFrame(early));
        ASSERT_NE(opened, nullptr);
        ASSERT_FALSE(opened->memRecive->IsLoaded());
        ComPtr<IVxChatWindowService> waiting(opened->ChatWindowService());
        ASSERT_EQ(waiting->AppendMessageLog(u"plugin <early> text", VARIANT_FALSE), S_OK);
        ASSERT_EQ(waiting->AppendMessageLog(u"<i>plugin html</i>", VARIANT_TRUE), S_OK);
        QString seen;
        EXPECT_TRUE(PumpUntil([&] {
            seen = vxtest::PageValue(*opened->memRecive,
                                     QStringLiteral("(document.body.textContent.split('plugin <early> text').length - 1) + ',' + "
                                                    "document.querySelectorAll('i').length"))
                       .toString();
            return seen == QStringLiteral("1,1");
        })) << seen.toStdString();
    }

    ASSERT_EQ(service->AppendMessageLog(u"<b>as text</b>", VARIANT_FALSE), S_OK);
    ASSERT_EQ(service->AppendMessageLog(u"<i>as html</i>", VARIANT_TRUE), S_OK);
    EXPECT_TRUE(Eval(*frame->memRecive, QStringLiteral("document.body.textContent.indexOf('<b>as text</b>') >= 0"))
                    .toBool());
    EXPECT_EQ(Eval(*frame->memRecive, QStringLiteral("document.querySelectorAll('b').length")).toInt(), 0);
    EXPECT_EQ(Eval(*frame->memRecive, QStringLiteral("document.querySelector('i') && document.querySelector('i').textContent"))
                  .toString()
                  .toStdString(),
              "as html");
    // Shown only: neither stored nor sent.
    EXPECT_TRUE(Bodies(*frame, "appendMessage").empty());

    // A picture: stored under the digest of its bytes in the custom-face
    // store, inserted by that name.
    const std::filesystem::path store = programFolder / "faces";
    const auto faces = MakeCom<TVxCustomFaceDatabase>(store.string() + "/");
    SetCustomFaceDatabase(faces.Get());
    const std::filesystem::path picture = programFolder / "picture.png";
    QImage(4, 4, QImage::Format_RGB32).save(QString::fromStdString(picture.string()));
    QFile file(QString::fromStdString(picture.string()));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const std::string id = QCryptographicHash::hash(file.readAll(), QCryptographicHash::Md5).toHex().toStdString() + ".png";
    ASSERT_EQ(service->InsertImage(Utf8ToWide(picture.string())), S_OK);
    EXPECT_TRUE(std::filesystem::exists(store / id));
    const std::string html = WideToUtf8(frame->frmSend->Editor().GetBodyHtml());
    EXPECT_NE(html.find("xmpp:" + WideToUtf8(GetOwnFullJID()) + "?recvfile;sid=" + id + "|protocol=jingle"),
              std::string::npos)
        << html;
    frame->frmSend->Editor().ClearContent();
    ASSERT_EQ(service->InsertImage(Utf8ToWide((programFolder / "missing.png").string())), S_OK);
    EXPECT_TRUE(frame->frmSend->Editor().IsEmpty());
    SetCustomFaceDatabase(nullptr);
}

// The service is a side panel's page's external object: HTML it hands over is
// outside HTML, cleaned and inserted inert, at the selection or at the end.
TEST_F(ChatWindowServiceTest, HtmlFromAPageRunsNothing)
{
    LogInWithRecorders();
    TfrmChat* frame = Open(Jid("frame3"));
    ASSERT_NE(frame, nullptr);
    // Counted, as a plugin holds it: the frame may let go of it first.
    ComPtr<IVxChatWindowService> service(frame->ChatWindowService());
    const char16_t* const hostile[] = {
        u"<script>window.pwned = 1</script>",
        u"<img src=x onerror=\"window.pwned = 2\">",
        u"<svg onload=\"window.pwned = 3\"><script>window.pwned = 3</script></svg>",
        u"<iframe srcdoc=\"<script>parent.pwned = 4</script>\"></iframe>",
        u"<a href=\"javascript:window.pwned = 5\" id=\"js\">click</a>",
        u"<details open ontoggle=\"window.pwned = 6\">d</details>",
    };
    for (const bool atSelection : {false, true}) {
        for (const char16_t* html : hostile) {
            if (atSelection)
                Eval(*frame->memRecive, QStringLiteral("document.body.insertAdjacentHTML('afterbegin', '<p id=\"at\">AB</p>'); "
                                                       "getSelection().collapse(document.getElementById('at').firstChild, 1); true"));
            ASSERT_EQ(service->AppendMessageLog(html, VARIANT_TRUE), S_OK);
        }
    }
    Eval(*frame->memRecive, QStringLiteral("document.getElementById('js') && document.getElementById('js').click(); true"));
    // A picture of ours loads or fails, so the page has had its turn at running handlers.
    Eval(*frame->memRecive, QStringLiteral("var done = false; var p = new Image(); p.onload = p.onerror = function () "
                                           "{ done = true; }; p.src = 'xmpp:ann@kelvo.test?recvfile;sid=none'; true"));
    ASSERT_TRUE(PumpUntil([&] { return Eval(*frame->memRecive, QStringLiteral("done")).toBool(); }));
    EXPECT_EQ(Eval(*frame->memRecive, QStringLiteral("String(window.pwned)")).toString(), "undefined");
    EXPECT_EQ(Eval(*frame->memRecive, QStringLiteral("document.body.querySelectorAll('script,iframe,svg,img,details[ontoggle]').length"))
                  .toInt(),
              0);
}

TEST_F(ChatWindowServiceTest, AServiceKeptAfterItsWindowDoesNothing)
{
    LogInWithRecorders();
    const WideString three = Jid("frame3");
    TfrmChat* frame = Open(three);
    ASSERT_NE(frame, nullptr);
    ComPtr<IVxChatWindowService> service(frame->ChatWindowService());
    WideString jid;
    ASSERT_EQ(service->Get_JID(&jid), S_OK);
    EXPECT_EQ(jid, three);

    QPointer<QWidget> window(frame->window());
    ASSERT_EQ(MsgConcentrator()->CloseAll(), S_OK);
    ASSERT_TRUE(PumpUntil([&] { return !window; }));
    EXPECT_EQ(service->Execute(VxcwcSendFile), S_OK);
    EXPECT_EQ(service->AppendMessageLog(u"late", VARIANT_FALSE), S_OK);
    EXPECT_EQ(service->InsertImage(u"/tmp/picture.png"), S_OK);
    ASSERT_EQ(service->Get_JID(&jid), S_OK);
    EXPECT_TRUE(jid.empty());
    EXPECT_EQ(seen["send file"], 0);
    ComPtr<IDispatch> session;
    ASSERT_EQ(service->Get_XMPPSession(session.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_TRUE(session);
}

TEST_F(ChatWindowServiceTest, MembersByNameThroughAutomation)
{
    LogInWithRecorders();
    const WideString three = Jid("frame3");
    TfrmChat* frame = Open(three);
    ASSERT_NE(frame, nullptr);
    const auto dispatch = ComPtr<IVxChatWindowService>(frame->ChatWindowService()).As<IDispatch>();
    ASSERT_TRUE(dispatch);
    const std::pair<const char16_t*, DISPID> members[] = {
        {u"Execute", 1002}, {u"AppendMessageLog", 1003}, {u"InsertImage", 1004},
        {u"JID", 2001},     {u"XMPPSession", 2002},      {u"EventDispatch", 2003},
    };
    for (const auto& [name, id] : members) {
        WideString n = name;
        DISPID found = 0;
        EXPECT_EQ(dispatch->GetIDsOfNames(GUID_NULL, &n, 1, 0, &found), S_OK) << WideToUtf8(n);
        EXPECT_EQ(found, id) << WideToUtf8(n);
    }
    EXPECT_EQ(DispatchInvokeByName(dispatch.Get(), u"jid", {}, DISPATCH_PROPERTYGET).ToString(), three);
    EXPECT_TRUE(DispatchInvokeByName(dispatch.Get(), u"EventDispatch", {}, DISPATCH_PROPERTYGET).ToDispatch());
    Variant args[] = {Variant(WideString(u"<u>by name</u>")), Variant(false)};
    DispatchInvokeByName(dispatch.Get(), u"AppendMessageLog", args);
    EXPECT_TRUE(Eval(*frame->memRecive, QStringLiteral("document.body.textContent.indexOf('<u>by name</u>') >= 0"))
                    .toBool());
    Variant command[] = {Variant(std::int32_t(VxcwcSendFile))};
    DispatchInvokeByName(dispatch.Get(), u"Execute", command);
    EXPECT_EQ(seen["send file"], 1);
}

} // namespace
