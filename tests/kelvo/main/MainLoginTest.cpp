// The login cycle against the harness's ejabberd: automatic login and a
// plugin's login handler, the message store of a login, relogin through a
// relay the test cuts and restores or after a stanza that ends our stream,
// no login of an account another instance holds, cancel, logout and exit; against small servers on loopback, the user's
// allow-plain setting and a roster answer the stream reads past.
#include "LoopbackRelay.h"
#include "MainFixture.h"

#include "REZAVoz/oxel/xml/XMLTag.h"
#include "REZAVoz/session/CorePeer.h"
#include "VxCommon/VxUtils.h"
#include "VxInterface/Events/VxXMPPEvent.h"
#include "kelvo/contacts/Subscription.h"
#include "kelvo/core/FileRoutines.h"
#include "kelvo/com/EventController.h"
#include "kelvo/core/HostEvents.h"
#include "kelvo/core/JIDRoutines.h"
#include "kelvo/core/XMPPSession.h"
#include "kelvo/historybrowser/HistoryForm.h"
#include "kelvo/history/MessageLogCenter.h"
#include "kelvo/sounds/Voice.h"
#include "kelvo/transfer/FileTransferCenter.h"
#include "kelvo/transfer/FileTransferHistory.h"
#include "kelvo/uri/UriCommands.h"
#include "kelvo/core/Folders.h"
#include "kelvo/core/UserFolder.h"
#include "Components/VxComponent/VxClickLabel.h"
#include "Components/VxComponent/VxLabeledControls.h"
#include "kelvo/forms/PasswordForm.h"
#include "kelvo/forms/PopMsg.h"
#include "kelvo/login/LoginFrame.h"
#include "kelvo/login/SavedPassword.h"
#include "kelvo/portal/LoopbackHttpServer.h"
#include "kelvo/portal/PortalTestSupport.h"
#include "kelvo/portal/SmsForm.h"
#include "platform/com/ModuleLoader.h"
#include "platform/net/NetTestSupport.h"
#include "support/ImmutableFile.h"
#include "support/XmppServer.h"

#include <QApplication>
#include <QAction>
#include <QCheckBox>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>


#include <fstream>

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

using namespace vx;
using namespace vx::host;

namespace {

// What a server on loopback says to a client: its stream header, and the
// features of a stream that offers PLAIN alone and no TLS.
const std::string kServerHeader = "<stream:stream xmlns='jabber:client' "
                                  "xmlns:stream='http://etherx.jabber.org/streams' id='p1' from='kelvo.test' "
                                  "version='1.0'>";
const std::string kPlainOnly = "<stream:features><mechanisms xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>"
                               "<mechanism>PLAIN</mechanism></mechanisms></stream:features>";

// The reply with "$ID" replaced by the id of the last request in what the client wrote.
std::string AnsweringLast(const std::string& written, std::string reply)
{
    const auto slot = reply.find("$ID");
    if (slot == std::string::npos)
        return reply;
    const auto iq = written.rfind("<iq ");
    const auto from = iq == std::string::npos ? iq : written.find("id=\"", iq);
    const auto to = from == std::string::npos ? from : written.find('"', from + 4);
    if (to == std::string::npos)
        throw std::runtime_error("no request to answer");
    return reply.replace(slot, 3, written.substr(from + 4, to - from - 4));
}

// A plugin's login handler answering what the test sets.
class TestLoginHandler : public VxImplements<TVxDispatchObject, IVxMainUIHandler> {
public:
    HRESULT answer = S_OK;
    WideString jid, password, resource;
    int asked = 0;
    int cancelled = 0;
    std::function<void()> before; // runs as the login is asked for

    HRESULT Login(WideString* valJID, WideString* valPassword, WideString* valResource) override
    {
        ++asked;
        if (before)
            before();
        *valJID = jid;
        *valPassword = password;
        *valResource = resource;
        return answer;
    }
    HRESULT CancelLogin() override
    {
        ++cancelled;
        return S_OK;
    }
};

class MainLoginTest : public vxtest::MainFixture {
protected:
    void SetUp() override
    {
        MainFixture::SetUp();
        UseHarnessServer();
    }

    static const vxtest::XmppServer& Server() { return vxtest::XmppServer::Get(); }
    static WideString Jid(const char* name) { return Utf8ToWide(Server().User(name).jid); }
    static WideString Password(const char* name) { return Utf8ToWide(Server().User(name).password); }

    // The form with a login handler that logs `name` in at once.
    void MakeFormLoggingIn(const char* name)
    {
        MakeFormWithHandler(S_OK, Jid(name), Password(name));
    }
    void MakeFormWithHandler(HRESULT answer, const WideString& jid, const WideString& password)
    {
        handler = MakeCom<TestLoginHandler>();
        handler->answer = answer;
        handler->jid = jid;
        handler->password = password;
        handler->resource = u"main-test";
        MakeForm();
        form->MainFrameService()->SetUIHandler(handler.Get());
    }
    bool WaitLoggedIn() { return PumpUntil([&] { return form->LoggedIn(); }); }
    bool WaitLoginFrame() { return PumpUntil([&] { return LoginFrameShows(); }); }
    TVxXMPPSessionState State()
    {
        TVxXMPPSessionState state = XMPPssConnecting;
        OleCheck(form->XMPPSession->Get_SessionState(&state));
        return state;
    }
    WideString WaitingText() const { return form->WaitingFrame()->Text(); }
    bool WaitingShows() const { return form->CurrentFace() == form->WaitingFrame()->Widget(); }
    // The system notice up now; the one that says once that this display has
    // no system-wide hot keys is put aside.
    std::vector<QString> Notices() const
    {
        TfrmSysPopBox* box = SysPopBox();
        if (box && box->isVisible() && box->lblMain->Caption().contains(QStringLiteral("hot keys are not available")))
            box->Expire();
        if (box && box->isVisible())
            return {box->lblMain->Caption()};
        return {};
    }

    ComPtr<TestLoginHandler> handler;
};

TEST_F(MainLoginTest, AutomaticLoginOpensTheStoreAndLogoutClosesIt)
{
    const WideString jid = Jid("main1");
    Config().UserNames().FindOrAdd(jid);
    Config().UserNames().UpdateLogin(jid, jid);
    Config().SetMainConfigString(Con_Main_AutoLoginUser.Key, jid);
    form = std::make_unique<TfrmMain>();
    std::vector<WideString> asked;
    form->SavedPassword = [&](const WideString& user) {
        asked.push_back(user);
        return Password("main1");
    };
    form->show();
    ASSERT_TRUE(WaitLoggedIn());
    EXPECT_EQ(asked, std::vector<WideString>{jid});
    EXPECT_EQ(LoginName(), jid);
    EXPECT_EQ(form->ReloginCounter(), 10);
    EXPECT_EQ(form->CurrentFace(), form->Pages());
    EXPECT_NE(form->NickNameLabel()->text(), QStringLiteral("<please login>"));
    if (const char* dir = std::getenv("KELVO_SCREENSHOT_DIR"))
        form->grab().save(QString::fromUtf8(dir) + "/main-logged-in.png");

    // The login's message store, in the user's own folder.
    ASSERT_NE(form->MessageLogCenter(), nullptr);
    EXPECT_TRUE(form->MessageLogCenter()->IsOpen());
    EXPECT_TRUE(std::filesystem::exists(MessageLogPath + "Messages.db"));
    EXPECT_NE(MessageLogPath.find(WideToUtf8(jid)), std::string::npos) << MessageLogPath;
    // The user's automatic-history switch follows the setting.
    EXPECT_TRUE(form->MessageLogCenter()->Enabled());
    Config().SetUserConfigBool(Con_User_AutoHistory.Key, false);
    EXPECT_FALSE(form->MessageLogCenter()->Enabled());
    Config().SetUserConfigBool(Con_User_AutoHistory.Key, true);
    EXPECT_TRUE(form->MessageLogCenter()->Enabled());
    // The login's history window, hidden until the History action opens it.
    ASSERT_NE(history::HistoryWindow(), nullptr);
    EXPECT_FALSE(history::HistoryWindow()->isVisible());
    form->Action("Ac_LastHistory")->setEnabled(true);
    form->Action("Ac_LastHistory")->trigger();
    EXPECT_TRUE(history::HistoryWindow()->isVisible());
    // The login's sounds, read from the user's store.
    ASSERT_NE(form->Voice(), nullptr);
    EXPECT_EQ(GlobalVoice(), form->Voice());
    EXPECT_EQ(GlobalVoice()->Count(), 4);
    // The login's unfinished transfers, saved to the user's store at logout, and its transfer notices.
    ASSERT_NE(transfer::FileTransferCenter(), nullptr);
    EXPECT_NE(transfer::FileTransferHistory(), nullptr);
    transfer::FileTransferCenter()->Add(u"a;b.txt", u"peer@kelvo.test/pc", "/tmp/a;b.txt");

    form->AcLogout();
    ASSERT_TRUE(WaitLoginFrame());
    EXPECT_EQ(State(), XMPPssDisconnect);
    EXPECT_FALSE(form->LoggedIn());
    EXPECT_FALSE(form->UserLogout());
    EXPECT_EQ(form->MessageLogCenter(), nullptr);
    EXPECT_EQ(history::HistoryWindow(), nullptr);
    EXPECT_EQ(transfer::FileTransferCenter(), nullptr);
    EXPECT_EQ(transfer::FileTransferHistory(), nullptr);
    EXPECT_EQ(form->Voice(), nullptr);
    EXPECT_EQ(GlobalVoice(), nullptr);
    EXPECT_EQ(Config().GetUserConfigString(Con_User_FileNotCompleted.Key, u""),
              u"a%3Bb.txt;peer@kelvo.test/pc;/tmp/a%3Bb.txt|");
    EXPECT_EQ(form->NickNameLabel()->text(), QStringLiteral("<please login>"));
    EXPECT_TRUE(Notices().empty());
}

// The SMS gateway's sign-in, its client (with the portal's session cookie)
// and what it downloaded belong to the login: after a logout the next
// account signs in anew, and sees and sends nothing as the first.
TEST_F(MainLoginTest, TheNextAccountSeesNothingOfTheFirstsSmsSignIn)
{
    vxtest::LoopbackHttpServer portal(true);
    std::string signIn = R"({"success":"success")";
    for (const char* key : {"deptuserurl:/dept", "roleuserurl:/role", "publictxlurl:/public", "privatetxlurl:/private",
                            "moneyurl:/money", "historyurl:/history", "smssendurl:/send"}) {
        const std::string k(key);
        signIn += ",\"" + k.substr(0, k.find(':')) + "\":\"" + portal.Url(k.substr(k.find(':') + 1)) + "\"";
    }
    portal.Answer("/login", {200, QByteArray::fromStdString(signIn + "}"), "application/json", false, "SID=first"});
    portal.Answer("/dept", {200, R"([{"deptid":"0002","deptname":"Sales","deptuser":[{"username":"Ann","usermobile":"13811112222"}]}])"});
    for (const char* path : {"/role", "/public", "/private"})
        portal.Answer(path, {200, "[]"});
    portal.Answer("/money", {200, R"({"usable":"12.5"})"});
    portal.Answer("/history", {200, "the first's history"});
    std::ofstream(programFolder / "config.ini")
        << "[OAInfo]\nLoginUrl=" << portal.Url("/login") << "\nUserField=u\nPasswordField=p\nActionField=act\n";
    const auto signIns = [&] {
        std::vector<vxtest::HttpRequest> found;
        for (const auto& r : portal.Requests())
            if (r.path == "/login")
                found.push_back(r);
        return found;
    };

    MakeFormLoggingIn("main1");
    ASSERT_TRUE(WaitLoggedIn());
    form->Action("Ac_Sms")->trigger();
    ASSERT_TRUE(PumpUntil([&] { return SmsForm() && SmsForm()->isVisible(); }));
    ASSERT_TRUE(SmsState().DeptBook);

    // The next login is another account's.
    handler->jid = Jid("main2");
    handler->password = Password("main2");
    form->AcLogout();
    ASSERT_TRUE(PumpUntil([&] { return !form->LoggedIn(); }));
    EXPECT_EQ(SmsForm(), nullptr);
    EXPECT_FALSE(SmsState().DeptBook);
    EXPECT_TRUE(SmsState().HistoryText.isEmpty());
    ASSERT_TRUE(WaitLoggedIn());
    ASSERT_EQ(LoginName(), Jid("main2"));

    form->Action("Ac_Sms")->trigger();
    ASSERT_TRUE(PumpUntil([&] { return signIns().size() == 2; })) << "the first's sign-in was reused";
    const auto second = signIns()[1];
    EXPECT_TRUE(second.Header("Cookie").isEmpty()) << second.Header("Cookie").toStdString();
    EXPECT_NE(second.Fields(), signIns()[0].Fields());
    ASSERT_TRUE(PumpUntil([&] { return SmsForm() && SmsForm()->isVisible(); }));
}

// A message still pooled at logout goes to the store as unread and is back
// in the pool after the next login.
TEST_F(MainLoginTest, APooledMessageSurvivesTheLogout)
{
    MakeFormLoggingIn("main1");
    ASSERT_TRUE(WaitLoggedIn());
    ASSERT_TRUE(form->MessagePool());
    ComPtr<IVxXMPPChat> chat;
    OleCheck(form->XMPPSession->Get_Chat(chat.ReleaseAndGetAddressOf()));
    ComPtr<IVxXMPPMessage> message;
    OleCheck(chat->NewMessage(message.ReleaseAndGetAddressOf()));
    const WideString peer = Jid("main3");
    OleCheck(message->Set_FromJID(peer + u"/desk"));
    OleCheck(message->Set_ToJID(Jid("main1")));
    OleCheck(message->Set_MessageType(XMPPmtChat));
    OleCheck(message->Set_Body(u"kept across the logout"));
    form->MessagePool()->ProcessMessage(message.Get());
    ASSERT_EQ(form->MessagePool()->Messages().size(), 1u);

    // The handler logs in again as soon as the logout is over.
    form->AcLogout();
    ASSERT_TRUE(PumpUntil([&] { return !form->LoggedIn(); }));
    EXPECT_TRUE(form->MessagePool()->Messages().empty());
    ASSERT_TRUE(WaitLoggedIn());
    // Handed on once the store, opened beside the loop, is open.
    ASSERT_TRUE(PumpUntil([&] { return !form->MessagePool()->Messages().empty(); }));
    const auto pooled = form->MessagePool()->Messages();
    ASSERT_EQ(pooled.size(), 1u);
    WideString body, from;
    OleCheck(pooled[0]->Get_Body(&body));
    OleCheck(pooled[0]->Get_FromJID(&from));
    EXPECT_EQ(body, u"kept across the logout");
    EXPECT_EQ(JIDWithoutRes(from), peer);
    // And the peer's history holds it.
    ComPtr<IVxMessageLog> log;
    ASSERT_EQ(form->MessageLogCenter()->FindOrCreateLog(peer, log.ReleaseAndGetAddressOf()), S_OK);
    std::int32_t count = 0;
    OleCheck(log->Count(&count));
    EXPECT_GE(count, 1);
}

// The privacy list "block" blocks the group "block" and is the default; a list
// of that name the user made himself is left alone.
TEST_F(MainLoginTest, TheBlockList)
{
    MakeFormLoggingIn("main3");
    ASSERT_TRUE(WaitLoggedIn());
    ComPtr<IVxXMPPPrivacy> privacy;
    OleCheck(form->XMPPSession->Get_Privacy(privacy.ReleaseAndGetAddressOf()));
    ASSERT_TRUE(privacy);
    std::vector<vxtest::TFired> completes;
    auto sink = MakeCom<vxtest::TEventSink>(u"complete", &completes);
    const std::int32_t hook = HookEvent(u"/event/xmpp/privacy/complete", sink.Get());
    auto block = [&] {
        ComPtr<IVxXMPPPrivacyList> list;
        if (Failed(privacy->Get_Lists(Variant(u"block"), list.ReleaseAndGetAddressOf())))
            (void)GetErrorInfo();
        return list;
    };
    // Fetched again: what the server holds now, after the window's own fetch was seen to.
    auto refetch = [&] {
        const std::size_t seen = completes.size();
        OleCheck(privacy->Fetch());
        ASSERT_TRUE(PumpUntil([&] { return completes.size() > seen; }));
        loop->ProcessMessages();
    };
    ASSERT_TRUE(PumpUntil([&] { return block() != nullptr; }));
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "made at login" : "a second fetch adds nothing");
        refetch();
        const ComPtr<IVxXMPPPrivacyList> list = block();
        ASSERT_TRUE(list);
        std::int32_t count = 0;
        OleCheck(list->Get_Count(&count));
        ASSERT_EQ(count, 1);
        ComPtr<IVxXMPPPrivacyItem> item;
        OleCheck(list->Get_Items(0, item.ReleaseAndGetAddressOf()));
        TVxXMPPPrivacyItemType type = XMPPpiNone;
        WideString value;
        WordBool allow = VARIANT_TRUE, message = VARIANT_FALSE, in = VARIANT_FALSE, out = VARIANT_FALSE,
                 iq = VARIANT_FALSE, isDefault = VARIANT_FALSE;
        OleCheck(item->Get_Types(&type));
        OleCheck(item->Get_Value(&value));
        OleCheck(item->Get_Allow(&allow));
        OleCheck(item->Get_OptionMessage(&message));
        OleCheck(item->Get_OptionPresenceIn(&in));
        OleCheck(item->Get_OptionPresenceOut(&out));
        OleCheck(item->Get_OptionIQ(&iq));
        OleCheck(list->Get_Default(&isDefault));
        EXPECT_EQ(type, XMPPpiGroup);
        EXPECT_EQ(value, u"block");
        EXPECT_FALSE(allow);
        EXPECT_TRUE(message && in && out && iq);
        EXPECT_TRUE(isDefault);
    }

    // The user's own list of that name.
    OleCheck(privacy->Default(u""));
    ComPtr<IVxXMPPPrivacyList> own = block();
    OleCheck(own->Clear());
    ComPtr<IVxXMPPPrivacyItem> item;
    OleCheck(own->Add(XMPPpiJID, u"someone@elsewhere.test", VARIANT_FALSE, 1, item.ReleaseAndGetAddressOf()));
    OleCheck(own->Update());
    refetch();
    own = block();
    ASSERT_TRUE(own);
    std::int32_t count = 0;
    OleCheck(own->Get_Count(&count));
    EXPECT_EQ(count, 1);
    OleCheck(own->Get_Items(0, item.ReleaseAndGetAddressOf()));
    WideString value;
    OleCheck(item->Get_Value(&value));
    EXPECT_EQ(value, u"someone@elsewhere.test");
    WordBool isDefault = VARIANT_TRUE;
    OleCheck(own->Get_Default(&isDefault));
    EXPECT_FALSE(isDefault);
    UnHookEvent(hook);
    // The account as the harness made it.
    OleCheck(privacy->Remove(u"block"));
}

TEST_F(MainLoginTest, TheLoginsAccessors)
{
    MakeFormLoggingIn("main1");
    const WideString stranger = u"stranger@elsewhere.test/home";
    EXPECT_EQ(GetJIDName(stranger), DisplayJID(stranger)); // logged out
    // Without a connection the question fails as the session's calls do.
    EXPECT_ANY_THROW(JIDHasFeature(Utf8ToWide(Server().Domain()), u"http://jabber.org/protocol/disco#info"));
    ASSERT_TRUE(WaitLoggedIn());
    const WideString own = Jid("main1");
    EXPECT_EQ(GetOwnJID(), own);
    EXPECT_EQ(GetOwnFullJID(), own + u"/main-test");
    EXPECT_TRUE(IsOwnFullJID(own + u"/main-test"));
    EXPECT_FALSE(IsOwnFullJID(own + u"/other"));
    // The server answers what it offers, the window repainting meanwhile.
    EXPECT_TRUE(JIDHasFeature(Utf8ToWide(Server().Domain()), u"http://jabber.org/protocol/disco#info"));
    EXPECT_FALSE(JIDHasFeature(Utf8ToWide(Server().Domain()), u"urn:kelvo:test:nothing"));
    ComPtr<IVxXMPPService> service;
    OleCheck(form->XMPPSession->QueryServices(Utf8ToWide(Server().Domain()), WideString(),
                                              service.ReleaseAndGetAddressOf()));
    EXPECT_TRUE(ServiceHasFeature(service.Get(), u"http://jabber.org/protocol/disco#info", false));
    EXPECT_FALSE(ServiceHasFeature(nullptr, u"http://jabber.org/protocol/disco#info", true));
    // A display name from a hook of the question.
    std::vector<vxtest::TFired> asked;
    auto namer = MakeCom<vxtest::TEventSink>(kQueryJIDEvent, &asked,
                                             [](const Variant&, const Variant&, Variant* result) {
                                                 *result = Variant(u"Somebody");
                                             });
    const std::int32_t hook = HookEvent(kQueryJIDEvent, namer.Get());
    EXPECT_EQ(QueryJIDName(stranger), u"Somebody");
    UnHookEvent(hook);
    EXPECT_EQ(QueryJIDName(stranger), stranger);
}

// Another client asking for the software version gets the program's name and
// the version of the program file.
TEST_F(MainLoginTest, APeerAskingTheVersionGetsTheProgramsOwn)
{
    TVxFileVersionInfo file;
    ReadFileVersionInfo(ProgramPath().string(), file);
    ASSERT_FALSE(file.FileVersion.empty());
    MakeFormLoggingIn("main1");
    ASSERT_TRUE(WaitLoggedIn());

    vxtest::CorePeer peer("main3", "ask", false);
    WideString type, name, version;
    bool answered = false;
    peer.js.RegisterCallback("/packet/iq[@id=\"ver1\"]", {[&](const std::string&, TXMLTag* iq) {
                                 answered = true;
                                 type = iq->GetAttribute(u"type");
                                 if (const TXMLTag* query = iq->GetFirstTag(u"query")) {
                                     name = query->GetBasicText(u"name");
                                     version = query->GetBasicText(u"version");
                                 }
                             }});
    peer.Send(u"<iq type='get' id='ver1' to='" + GetOwnFullJID() +
              u"'><query xmlns='jabber:iq:version'/></iq>");
    ASSERT_TRUE(PumpUntil([&] { return answered; }));
    EXPECT_EQ(type, u"result");
    EXPECT_EQ(name, AppName);
    EXPECT_EQ(version, file.FileVersion);
}

// Whatever the reason, the login frame shows and nothing connects.
TEST_F(MainLoginTest, NoAutomaticLoginWithArgumentsOrAnUnsavedUser)
{
    const WideString jid = Jid("main1");
    for (const bool saved : {true, false}) {
        SCOPED_TRACE(saved ? "started with arguments" : "user not saved");
        if (saved) {
            Config().UserNames().FindOrAdd(jid);
            Config().UserNames().UpdateLogin(jid, jid);
        }
        Config().SetMainConfigString(Con_Main_AutoLoginUser.Key, saved ? jid : WideString(u"nobody@nowhere"));
        form = std::make_unique<TfrmMain>();
        int asked = 0;
        form->SavedPassword = [&](const WideString&) {
            ++asked;
            return Password("main1");
        };
        form->AutoLoginAllowed = !saved;
        form->show();
        ASSERT_TRUE(WaitLoginFrame());
        EXPECT_EQ(asked, 0);
        EXPECT_EQ(State(), XMPPssDisconnect);
        form.reset();
    }
}

struct HandlerCase {
    const char* name;
    HRESULT answer;
    bool withAccount;
    bool logsIn;
    bool frame; // the frame the window starts with stays
};

TEST_F(MainLoginTest, APluginsLoginHandler)
{
    const HandlerCase cases[] = {
        {"not implemented: the login frame", static_cast<HRESULT>(0x80004001u), true, false, true},
        {"an account: logged in without a frame", S_OK, true, true, false},
        {"empty texts: the login frame, asked once", S_OK, false, false, true},
        {"another error: nothing more", static_cast<HRESULT>(0x80004005u), true, false, true},
    };
    for (const HandlerCase& c : cases) {
        SCOPED_TRACE(c.name);
        MakeFormWithHandler(c.answer, c.withAccount ? Jid("main1") : WideString(),
                            c.withAccount ? Password("main1") : WideString());
        ASSERT_TRUE(PumpUntil([&] { return handler->asked > 0; }));
        if (c.logsIn) {
            ASSERT_TRUE(WaitLoggedIn());
            EXPECT_FALSE(LoginFrameShows());
            form->AcLogout();
            ASSERT_TRUE(PumpUntil([&] { return State() == XMPPssDisconnect && !form->LoggedIn(); }));
            form->MainFrameService()->SetUIHandler(nullptr);
            EXPECT_TRUE(WaitLoginFrame());
        } else {
            // The start's timers have run: the face is final.
            loop->ProcessMessages();
            EXPECT_EQ(LoginFrameShows(), c.frame);
            EXPECT_EQ(State(), XMPPssDisconnect);
        }
        EXPECT_EQ(handler->asked, 1);
        form.reset();
    }
}

TEST_F(MainLoginTest, ABusyModuleKeepsTheProgramUntilTheUserAgrees)
{
    MakeFormLoggingIn("main1");
    ASSERT_TRUE(WaitLoggedIn());
    std::vector<vxtest::TFired> asked;
    auto busy = MakeCom<vxtest::TEventSink>(kAskToExitEvent, &asked,
                                            [](const Variant&, const Variant&, Variant* result) {
                                                *result = Variant(std::int32_t{1});
                                            });
    const std::int32_t hook = HookEvent(kAskToExitEvent, busy.Get());
    std::vector<vxtest::TFired> shutdown;
    auto watcher = MakeCom<vxtest::TEventSink>(kShutdownEvent, &shutdown);
    const std::int32_t shutdownHook = HookEvent(kShutdownEvent, watcher.Get());

    boxAnswer = QMessageBox::Cancel;
    form->AcExit();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].wParam.ToInt32(), 1);
    EXPECT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(form->LoggedIn());
    EXPECT_EQ(State(), XMPPssConnected);
    EXPECT_FALSE(form->ExitRequested());

    // Agreed: the shutdown is announced, the session ends, the after-disconnect
    // step runs and ends the loop.
    boxAnswer = QMessageBox::Ok;
    bool timedOut = false;
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [&] {
        timedOut = true;
        loop->Quit();
    });
    watchdog.start(30000);
    form->AcExit();
    EXPECT_TRUE(form->ExitRequested());
    loop->Run();
    EXPECT_FALSE(timedOut);
    EXPECT_EQ(asked.size(), 2u);
    EXPECT_EQ(shutdown.size(), 1u);
    EXPECT_EQ(State(), XMPPssDisconnect);
    EXPECT_FALSE(form->LoggedIn());
    EXPECT_EQ(form->MessageLogCenter(), nullptr);
    UnHookEvent(hook);
    UnHookEvent(shutdownHook);
}

// Exit while connected, and the session ends with an error: the program goes
// without the error notice and without starting a new login.
TEST_F(MainLoginTest, AnExitEndingInADisconnectErrorShowsNothingAndLogsNotIn)
{
    MakeFormLoggingIn("main1");
    ASSERT_TRUE(WaitLoggedIn());
    FreeSysPopBox();
    std::int32_t disconnect = 0;
    OleCheck(RegisterEvent(EVENT_XMPP_CORE_DISCONNECT, &disconnect));
    form->AcExit();
    ASSERT_TRUE(form->ExitRequested());
    // The end of the session as the library reports a broken one.
    Variant result;
    OleCheck(FireEvent(disconnect, Variant(std::int32_t(E_FAIL)), Variant(), &result, true));
    (void)RemoveEvent(disconnect);
    EXPECT_FALSE(form->LoggedIn());
    EXPECT_TRUE(!SysPopBox() || !SysPopBox()->isVisible());
    EXPECT_FALSE(form->LoginPending());
    EXPECT_TRUE(PumpUntil([&] { return State() == XMPPssDisconnect; }));
    EXPECT_FALSE(form->LoginPending());
}

// The login's LastLogin.ini cannot be written: Logout and Exit each go on,
// and the user is told which file was not saved, in a notice and on the
// terminal.
TEST_F(MainLoginTest, AnUnwritableSettingsFileStopsNeitherLogoutNorExit)
{
    for (const bool exit : {false, true}) {
        SCOPED_TRACE(exit ? "exit" : "logout");
        MakeFormLoggingIn("main1");
        ASSERT_TRUE(WaitLoggedIn());
        FreeSysPopBox();
        const std::string file = GetUserFolder(JIDWithoutRes(Jid("main1"))) + "/LastLogin.ini";
        ASSERT_TRUE(std::filesystem::exists(file)) << file;
        auto locked = std::make_unique<vxtest::ImmutableFile>(file);
        if (!locked->set)
            GTEST_SKIP() << "the file system cannot make " << file << " immutable";
        // No new login after the logout: the login frame shows.
        form->MainFrameService()->SetUIHandler(nullptr);
        testing::internal::CaptureStderr();
        if (exit) {
            bool timedOut = false;
            QTimer watchdog;
            watchdog.setSingleShot(true);
            QObject::connect(&watchdog, &QTimer::timeout, [&] {
                timedOut = true;
                loop->Quit();
            });
            watchdog.start(30000);
            form->AcExit();
            loop->Run();
            EXPECT_FALSE(timedOut) << "the exit did not end the program's loop";
        } else {
            form->AcLogout();
            EXPECT_TRUE(WaitLoginFrame()) << "the logout did not reach the login frame";
        }
        const std::string terminal = testing::internal::GetCapturedStderr();
        EXPECT_EQ(State(), XMPPssDisconnect);
        EXPECT_FALSE(form->LoggedIn());
        const std::vector<QString> notices = Notices();
        ASSERT_EQ(notices.size(), 1u);
        EXPECT_TRUE(notices[0].contains(QString::fromStdString(file))) << notices[0].toStdString();
        EXPECT_TRUE(notices[0].contains(QStringLiteral("could not be saved"))) << notices[0].toStdString();
        EXPECT_NE(terminal.find(file), std::string::npos) << terminal;
        // Writable again for the window's own save as it goes.
        locked.reset();
        FreeSysPopBox();
        form.reset();
    }
}

TEST_F(MainLoginTest, TheWindowGoingWhileLoggedInFreesTheLoginsSounds)
{
    MakeFormLoggingIn("main1");
    ASSERT_TRUE(WaitLoggedIn());
    ASSERT_NE(form->Voice(), nullptr);
    EXPECT_EQ(GlobalVoice(), form->Voice());
    form.reset();
    EXPECT_EQ(GlobalVoice(), nullptr);
}

// A login the frame did not start (a command's, a plugin's) may be another
// account than the frame shows: the frame's "Keep pass", password and status
// stay out of that account's store.
TEST_F(MainLoginTest, ALoginNotFromTheFrameLeavesTheFramesSettingsOutOfItsAccount)
{
    const WideString jid = Jid("main1");
    Config().UserNames().FindOrAdd(jid);
    Config().UserNames().UpdateLogin(jid, jid);
    Config().SetCurrentUser(jid);
    Config().SetUserConfigBool(Con_User_SavePassword.Key, true);
    Config().SetUserConfigInt(Con_User_LoginStatus.Key, 0);
    SetSavedPassword(Password("main1"));
    Config().SaveAll();

    MakeFormWithHandler(static_cast<HRESULT>(0x80004001u), {}, {});
    ASSERT_TRUE(WaitLoginFrame());
    auto* frame = dynamic_cast<TframeLogin*>(form->LoginFrame()->Widget());
    ASSERT_TRUE(frame);
    frame->cmbJID->setEditText(QString::fromStdU16String(Jid("main2")));
    frame->edtPassword->setText("typed-for-main2");
    frame->chkKeepPass->setChecked(true);
    frame->menStatus->findChild<QAction*>("Away1")->trigger();

    form->Login(jid, u"main-test", Password("main1"));
    ASSERT_TRUE(WaitLoggedIn());
    EXPECT_EQ(Config().CurrentUser(), jid);
    EXPECT_TRUE(Config().Get(Config().UserStore(), Con_User_SavePassword));
    EXPECT_EQ(Config().Get(Config().UserStore(), Con_User_LoginStatus), 0);
    EXPECT_EQ(GetSavedPassword(), Password("main1"));
}

// The user's "allow plain password" (Main network\allowplain) against a server
// on loopback that offers PLAIN alone and no TLS: off, the client leaves
// before any password goes out; on, the password goes out with PLAIN.
TEST_F(MainLoginTest, TheAllowPlainSettingDecidesWhetherThePasswordCrossesAStreamWithoutTls)
{
    const std::string password = "plain-words-7";
    const std::string plainText = std::string("alice@kelvo.test") + '\0' + "alice" + '\0' + password;
    const std::string plainAuth = QByteArray::fromStdString(plainText).toBase64().toStdString();
    for (const bool allowed : {false, true}) {
        SCOPED_TRACE(allowed ? "allowed" : "not allowed");
        std::atomic<bool> done{false};
        std::string seen, failure;
        vxtest::FakeServer server([&](int fd) {
            try {
                seen = vxtest::ReadUntil(fd, "version=\"1.0\"");
                vxtest::WriteAll(fd, kServerHeader + kPlainOnly);
                // Allowed: the auth element and no more (the connection ends
                // here); refused: all the client writes until it closes.
                seen += allowed ? vxtest::ReadUntil(fd, "</auth>") : vxtest::ReadToEnd(fd);
            } catch (const std::exception& e) {
                failure = e.what();
            }
            done = true;
        });
        Config().SetMainConfigBool(Con_Main_AllowPlain.Key, allowed);
        Config().SetMainConfigInt(Con_Main_ServerPort.Key, server.Port());
        MakeFormWithHandler(static_cast<HRESULT>(0x80004001u), {}, {});
        ASSERT_TRUE(WaitLoginFrame());
        form->Login(u"alice@kelvo.test", u"main-test", Utf8ToWide(password));
        ASSERT_TRUE(PumpUntil([&] { return done.load(); }));
        server.Join();
        EXPECT_EQ(failure, "");
        EXPECT_EQ(seen.find("<auth") != std::string::npos, allowed) << seen;
        EXPECT_EQ(seen.find("mechanism=\"PLAIN\"") != std::string::npos, allowed) << seen;
        EXPECT_EQ(seen.find(plainAuth) != std::string::npos, allowed) << seen;
        EXPECT_EQ(seen.find(password), std::string::npos) << seen;
        EXPECT_FALSE(form->LoggedIn());
        form.reset();
    }
}

// A roster answer the stream reads past without keeping it (nested deeper
// than any stanza may be) leaves the contact list empty, and the user is told
// why; the login itself stands.
// A roster fetch that brings no roster: the list stays empty and the user
// learns why, for an answer read past and for the server's refusal.
TEST_F(MainLoginTest, ARosterThatDoesNotComeShowsTheUserWhyTheListIsEmpty)
{
    std::string nested;
    for (int i = 0; i < 300; ++i)
        nested += "<a>";
    for (int i = 0; i < 300; ++i)
        nested += "</a>";
    const struct {
        const char* name;
        std::string answer;
        const char* notice;
    } cases[] = {
        {"nested too deeply",
         "<iq type='result' id='$ID'><query xmlns='jabber:iq:roster'><item jid='deep@kelvo.test' "
         "subscription='both'>" + nested + "</item></query></iq>",
         "The contact list could not be loaded: the server's answer was nested too deeply."},
        {"refused",
         "<iq type='error' id='$ID'><query xmlns='jabber:iq:roster'/><error code='503' type='cancel'>"
         "<service-unavailable xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></iq>",
         "The contact list could not be loaded: the server refused to send it."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<bool> answered{false};
        std::string failure;
        vxtest::FakeServer server([&](int fd) {
            try {
                const std::pair<std::string, std::string> exchange[] = {
                    {"version=\"1.0\"", kServerHeader + kPlainOnly},
                    {"</auth>", "<success xmlns='urn:ietf:params:xml:ns:xmpp-sasl'/>"},
                    {"version=\"1.0\"", kServerHeader + "<stream:features><bind "
                                                        "xmlns='urn:ietf:params:xml:ns:xmpp-bind'/></stream:features>"},
                    {"</bind></iq>", "<iq type='result' id='$ID'><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'>"
                                     "<jid>alice@kelvo.test/main-test</jid></bind></iq>"},
                    {"xmpp-session\"/></iq>", "<iq type='result' id='$ID'/>"},
                    {"<query xmlns=\"jabber:iq:roster\"/></iq>", c.answer},
                };
                std::string got;
                for (const auto& [awaited, reply] : exchange) {
                    got += vxtest::ReadUntil(fd, awaited);
                    vxtest::WriteAll(fd, AnsweringLast(got, reply));
                }
                answered = true;
                // What else the client asks goes unanswered until it leaves.
                (void)vxtest::ReadToEnd(fd);
            } catch (const std::exception& e) {
                failure = e.what();
            }
        });
        Config().SetMainConfigBool(Con_Main_AllowPlain.Key, true);
        Config().SetMainConfigInt(Con_Main_ServerPort.Key, server.Port());
        MakeFormWithHandler(static_cast<HRESULT>(0x80004001u), {}, {});
        ASSERT_TRUE(WaitLoginFrame());
        FreeSysPopBox();
        form->Login(u"alice@kelvo.test", u"main-test", u"secret");
        ASSERT_TRUE(WaitLoggedIn());
        const QString expected = QString::fromUtf8(c.notice);
        EXPECT_TRUE(PumpUntil([&] {
            const std::vector<QString> notices = Notices();
            return std::find(notices.begin(), notices.end(), expected) != notices.end();
        }));
        EXPECT_TRUE(answered);
        ASSERT_TRUE(form->LoggedIn());
        ComPtr<IVxXMPPRoster> roster;
        OleCheck(form->XMPPSession->Get_Roster(roster.ReleaseAndGetAddressOf()));
        ASSERT_TRUE(roster);
        ComPtr<IVxXMPPRosterItem> deep;
        OleCheck(roster->Get_Items(Variant(WideString(u"deep@kelvo.test")), deep.ReleaseAndGetAddressOf()));
        EXPECT_FALSE(deep);
        form.reset();
        server.Join();
        EXPECT_EQ(failure, "");
    }
}

// What the library reports of the roster, in the main window's notice: a
// fetch given up after its retries, an add the server refused, and an answer
// to a contact's request that could not be sent (no add of the user's).
TEST_F(MainLoginTest, RosterFailuresAreToldInTheirOwnWords)
{
    MakeFormLoggingIn("main1");
    ASSERT_TRUE(WaitLoggedIn());
    std::int32_t fetchError = 0;
    std::int32_t itemError = 0;
    OleCheck(RegisterEvent(EVENT_XMPP_ROSTER_FETCHERROR, &fetchError));
    OleCheck(RegisterEvent(EVENT_XMPP_ROSTER_ITEMERROR, &itemError));
    const struct {
        const char* name;
        std::int32_t* event;
        Variant wParam, lParam;
        const char* notice;
    } cases[] = {
        {"given up", &fetchError, Variant(WideString(u"unanswered")), Variant(),
         "The contact list could not be loaded: the server did not send it. Log in again to retry."},
        {"an add refused", &itemError, Variant(WideString(u"bob@kelvo.test")), Variant(),
         "add friend (bob@kelvo.test) faild!"},
        {"an answer not sent", &itemError, Variant(WideString(u"bob@kelvo.test")),
         Variant(static_cast<std::int32_t>(0x80049E3Eu)),
         "Your answer to the contact request of bob@kelvo.test could not be sent."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FreeSysPopBox();
        Variant result;
        OleCheck(FireEvent(*c.event, c.wParam, c.lParam, &result, true));
        const QString expected = QString::fromUtf8(c.notice);
        EXPECT_TRUE(PumpUntil([&] { return Notices() == std::vector<QString>{expected}; }))
            << (Notices().empty() ? std::string("no notice") : Notices().front().toStdString());
    }
    (void)RemoveEvent(fetchError);
    (void)RemoveEvent(itemError);
}

class MainReloginTest : public MainLoginTest {
protected:
    void SetUp() override
    {
        MainLoginTest::SetUp();
        relay = std::make_unique<vxtest::LoopbackRelay>(Server().StartTlsPort());
        Config().SetMainConfigInt(Con_Main_ServerPort.Key, relay->Port());
        Config().SetMainConfigInt(Con_Main_ReloginTime.Key, 300);
    }
    void TearDown() override
    {
        waitingWatch.stop();
        form.reset();
        relay.reset();
        MainLoginTest::TearDown();
    }
    // The waiting texts shown, in order, each once.
    void RecordWaitingTexts()
    {
        waitingWatch.setInterval(1);
        QObject::connect(&waitingWatch, &QTimer::timeout, [this] {
            const WideString text = WaitingText();
            if (WaitingShows() && !text.empty() && (texts.empty() || texts.back() != text))
                texts.push_back(text);
        });
        waitingWatch.start();
    }

    std::unique_ptr<vxtest::LoopbackRelay> relay;
    QTimer waitingWatch;
    std::vector<WideString> texts;
};

TEST_F(MainReloginTest, ADroppedConnectionIsLoggedInAgain)
{
    MakeFormLoggingIn("main1");
    ASSERT_TRUE(WaitLoggedIn());
    ASSERT_TRUE(form->MessageLogCenter());
    RecordWaitingTexts();

    relay->Cut();
    ASSERT_TRUE(PumpUntil([&] { return !form->LoggedIn(); }));
    EXPECT_EQ(form->MessageLogCenter(), nullptr);
    // Refused twice: the count goes on.
    ASSERT_TRUE(PumpUntil([&] { return form->ReloginCounter() <= 7; }));
    if (const char* dir = std::getenv("KELVO_SCREENSHOT_DIR"))
        form->grab().save(QString::fromUtf8(dir) + "/main-relogin.png");
    EXPECT_TRUE(Notices().empty());
    ASSERT_TRUE(relay->Restore());
    ASSERT_TRUE(WaitLoggedIn());
    EXPECT_EQ(form->ReloginCounter(), 10);
    EXPECT_NE(form->MessageLogCenter(), nullptr);
    EXPECT_EQ(handler->asked, 1);
    ASSERT_GE(texts.size(), 3u);
    EXPECT_EQ(texts[0], u"Relogin...(1 times)");
    EXPECT_NE(std::find(texts.begin(), texts.end(), WideString(u"Relogin...(2 times)")), texts.end());
    EXPECT_NE(std::find(texts.begin(), texts.end(), WideString(u"please waiting ...")), texts.end());
}

// A stanza no server should forward (nested past the hard bound), put into
// the server's stream by the relay before a plain port, ends the stream with
// our policy-violation; the program takes that as a lost connection and logs
// in again by itself, without the login frame.
TEST_F(MainReloginTest, AStanzaPastTheHardBoundEndsTheStreamAndTheProgramLogsInAgain)
{
    relay = std::make_unique<vxtest::LoopbackRelay>(Server().PlainPort(), vxtest::LoopbackRelay::Mode::Uncompressed);
    Config().SetMainConfigInt(Con_Main_ServerPort.Key, relay->Port());
    std::vector<vxtest::TFired> sent;
    const auto sink = MakeCom<vxtest::TEventSink>(EVENT_XMPP_SENDXML, &sent);
    const struct Hook {
        std::int32_t handle;
        ~Hook() { DoUnHookEvent(handle); }
    } hook{DoHookEvent(EVENT_XMPP_SENDXML, sink.Get())};
    const auto streamErrors = [&] {
        std::vector<WideString> errors;
        for (const vxtest::TFired& f : sent)
            if (const WideString text = f.wParam.ToString(); text.find(u"<stream:error") != WideString::npos)
                errors.push_back(text);
        return errors;
    };
    // The user lets the password travel without TLS, for the first login and each relogin.
    Config().SetMainConfigBool(Con_Main_AllowPlain.Key, true);
    MakeFormLoggingIn("main1");
    ASSERT_TRUE(WaitLoggedIn());
    RecordWaitingTexts();

    std::string deep = "<message from='" + Server().User("main2").jid + "/x' to='" + Server().User("main1").jid +
                       "/main-test' id='deep'><body>deep</body>";
    for (int i = 0; i < 10000; ++i)
        deep += "<a>";
    for (int i = 0; i < 10000; ++i)
        deep += "</a>";
    ASSERT_TRUE(relay->SendToClient(QByteArray::fromStdString(deep + "</message>")));

    ASSERT_TRUE(PumpUntil([&] { return !form->LoggedIn(); }));
    ASSERT_TRUE(WaitLoggedIn());
    const std::vector<WideString> errors = streamErrors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find(u"<policy-violation"), WideString::npos) << WideToUtf8(errors[0]);
    EXPECT_NE(errors[0].find(u"</stream:stream>"), WideString::npos) << WideToUtf8(errors[0]);
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts[0], u"Relogin...(1 times)");
    EXPECT_EQ(form->ReloginCounter(), 10);
    EXPECT_EQ(handler->asked, 1);
    EXPECT_TRUE(Notices().empty());
    EXPECT_EQ(relay->Connections(), 2);
}

// Subscription requests from many strangers at once: the user is asked about
// one at a time, the others wait unanswered for their turn, and the answers
// leave in the order the requests came.
TEST_F(MainReloginTest, StrangersRequestsAreAskedOneAtATimeAndAnsweredInOrder)
{
    relay = std::make_unique<vxtest::LoopbackRelay>(Server().PlainPort(), vxtest::LoopbackRelay::Mode::Uncompressed);
    Config().SetMainConfigInt(Con_Main_ServerPort.Key, relay->Port());
    Config().SetMainConfigBool(Con_Main_AllowPlain.Key, true);
    std::vector<vxtest::TFired> sent;
    const auto sink = MakeCom<vxtest::TEventSink>(EVENT_XMPP_SENDXML, &sent);
    const struct Hook {
        std::int32_t handle;
        ~Hook() { DoUnHookEvent(handle); }
    } hook{DoHookEvent(EVENT_XMPP_SENDXML, sink.Get())};
    const std::string domain = Server().Domain();
    for (const int strangers : {1, 5, 50}) {
        SCOPED_TRACE(strangers);
        sent.clear();
        MakeFormLoggingIn("main1");
        ASSERT_TRUE(WaitLoggedIn());
        std::vector<WideString> asking;
        std::string requests;
        for (int i = 0; i < strangers; ++i) {
            const std::string jid = "stranger" + std::to_string(strangers) + "-" + std::to_string(i) + "@" + domain;
            asking.push_back(Utf8ToWide(jid));
            requests += "<presence from='" + jid + "/r' to='" + Server().User("main1").jid + "' type='subscribe'/>";
        }
        // Each dialog is answered (denied: the account's contacts stay as
        // they are) as it shows, inside the loop it runs.
        std::vector<WideString> asked;
        std::size_t mostOpen = 0;
        QTimer answer;
        answer.setInterval(5);
        QObject::connect(&answer, &QTimer::timeout, [&] {
            std::size_t open = 0;
            for (TfrmSubscription* dialog : SubscriptionDialogs())
                open += dialog->isVisible() ? 1 : 0;
            mostOpen = std::max(mostOpen, open);
            for (TfrmSubscription* dialog : SubscriptionDialogs())
                if (dialog->isVisible()) {
                    asked.push_back(dialog->JID());
                    dialog->reject();
                    return;
                }
        });
        answer.start();
        ASSERT_TRUE(relay->SendToClient(QByteArray::fromStdString(requests)));
        const auto answers = [&] {
            std::vector<WideString> to;
            for (const vxtest::TFired& f : sent) {
                const WideString text = f.wParam.ToString();
                if (text.find(u"type=\"subscribed\"") == WideString::npos &&
                    text.find(u"type=\"unsubscribed\"") == WideString::npos &&
                    text.find(u"type='subscribed'") == WideString::npos &&
                    text.find(u"type='unsubscribed'") == WideString::npos)
                    continue;
                for (const WideString& jid : asking)
                    if (text.find(jid) != WideString::npos)
                        to.push_back(jid);
            }
            return to;
        };
        EXPECT_TRUE(PumpUntil([&] { return answers().size() == asking.size(); }, std::chrono::seconds(60)))
            << answers().size() << " answers, " << asked.size() << " asked";
        answer.stop();
        EXPECT_EQ(mostOpen, 1u);
        EXPECT_EQ(asked, asking);
        EXPECT_EQ(answers(), asking);
        form.reset();
    }
}

TEST_F(MainReloginTest, AChangedPasswordStopsTheSeries)
{
    MakeFormLoggingIn("main2");
    ASSERT_TRUE(WaitLoggedIn());
    const WideString changed = u"main2-changed-pw";
    ASSERT_EQ(form->XMPPSession->ChangePass(Password("main2"), changed), S_OK);
    // From now on the login frame asks.
    handler->answer = static_cast<HRESULT>(0x80004001u);

    relay->Cut();
    ASSERT_TRUE(PumpUntil([&] { return WaitingShows(); }));
    ASSERT_TRUE(relay->Restore());
    // The attempt is refused by the server: the notice naming the cause in
    // words, the login frame, no more attempts.
    ASSERT_TRUE(PumpUntil([&] { return !Notices().empty(); }));
    EXPECT_EQ(Notices(), std::vector<QString>{QStringLiteral("The user name or the password is wrong.")});
    EXPECT_EQ(form->ReloginCounter(), 0);
    EXPECT_TRUE(WaitLoginFrame());
    EXPECT_EQ(State(), XMPPssDisconnect);

    // Back to the harness's password for the next run.
    handler->password = changed;
    handler->answer = S_OK;
    form->AcLogin();
    ASSERT_TRUE(WaitLoggedIn());
    EXPECT_EQ(form->XMPPSession->ChangePass(changed, Password("main2")), S_OK);
    loop->ProcessMessages();
}

TEST_F(MainReloginTest, CancelStopsTheSeries)
{
    MakeFormLoggingIn("main1");
    ASSERT_TRUE(WaitLoggedIn());
    relay->Cut();
    ASSERT_TRUE(PumpUntil([&] { return WaitingShows() && WaitingText() == u"Relogin...(1 times)"; }));
    handler->answer = static_cast<HRESULT>(0x80004001u);
    form->CancelLogin();
    EXPECT_EQ(form->ReloginCounter(), 0);
    EXPECT_TRUE(WaitLoginFrame());
    ASSERT_TRUE(relay->Restore());
    EXPECT_EQ(State(), XMPPssDisconnect);
}

// A password changed in the dialog is the one the relogin after a dropped
// connection uses, and the one remembered for the next start.
TEST_F(MainReloginTest, APasswordChangedInTheDialogLogsInAgainAndIsRemembered)
{
    MakeFormLoggingIn("main3");
    ASSERT_TRUE(WaitLoggedIn());
    Config().SetUserConfigBool(Con_User_SavePassword.Key, true);
    SetSavedPassword(Password("main3"));
    const WideString changed = u"main3-changed-pw";
    {
        TfrmPassword dialog;
        dialog.show();
        dialog.edtOldPass->setText(QString::fromStdU16String(Password("main3")));
        dialog.edtNewPass->setText(QString::fromStdU16String(changed));
        dialog.edtConfirmPass->setText(QString::fromStdU16String(changed));
        dialog.btnOK->click();
        ASSERT_EQ(dialog.result(), QDialog::Accepted);
    }
    EXPECT_EQ(GetSavedPassword(), changed);
    // From now on only the relogin can log in again.
    handler->answer = static_cast<HRESULT>(0x80004001u);

    relay->Cut();
    ASSERT_TRUE(PumpUntil([&] { return !form->LoggedIn(); }));
    ASSERT_TRUE(relay->Restore());
    EXPECT_TRUE(WaitLoggedIn());
    EXPECT_EQ(form->LoginProfile().Password, changed);

    // Back to the harness's password for the next run.
    if (!form->LoggedIn()) {
        handler->password = changed;
        handler->answer = S_OK;
        form->AcLogin();
        ASSERT_TRUE(WaitLoggedIn());
    }
    EXPECT_EQ(form->XMPPSession->ChangePass(changed, Password("main3")), S_OK);
    loop->ProcessMessages();
}

// While another instance holds the account, no login of it starts here,
// whichever way it comes: a plugin's login handler, a link's "login" command,
// the login frame's button, the relogin after a cut. That instance's session
// would end. The login frame says why.
TEST_F(MainReloginTest, NoLoginOfAnAccountAnotherInstanceHolds)
{
    bool held = true;
    std::vector<WideString> asked;
    MakeFormLoggingIn("main1");
    form->AccountHeldElsewhere = [&](const WideString& jid) {
        asked.push_back(jid);
        return held;
    };
    const WideString notice =
        u"This account is signed in already in another kelvo window; that window has come to the front.";
    auto* frame = dynamic_cast<TframeLogin*>(form->LoginFrame()->Widget());
    ASSERT_TRUE(frame);
    const auto refused = [&](const char* path, std::size_t askedBefore) {
        SCOPED_TRACE(path);
        EXPECT_TRUE(PumpUntil([&] { return asked.size() > askedBefore; }));
        (void)PumpUntil([] { return false; }, std::chrono::milliseconds(500));
        EXPECT_EQ(State(), XMPPssDisconnect);
        EXPECT_FALSE(form->LoggedIn());
        EXPECT_TRUE(LoginFrameShows());
        EXPECT_EQ(frame->TntLabel3->text().toStdU16String(), notice);
        ASSERT_FALSE(asked.empty());
        EXPECT_EQ(asked.back(), Jid("main1"));
    };

    refused("a plugin's login handler", 0);
    std::size_t before = asked.size();
    ASSERT_TRUE(ExecuteURICommand(u"kelvo:" + Jid("main1") + u"?login;pass=" + Password("main1")));
    refused("a link's login command", before);
    before = asked.size();
    frame->cmbJID->setEditText(QString::fromStdU16String(Jid("main1")));
    frame->edtPassword->setText(QString::fromStdU16String(Password("main1")));
    frame->btnLoginClick();
    refused("the login frame", before);

    // Signed in while nobody else holds it; another instance takes the
    // account while the connection is cut: no relogin.
    held = false;
    form->Login(Jid("main1"), u"main-test", Password("main1"));
    ASSERT_TRUE(WaitLoggedIn());
    held = true;
    before = asked.size();
    relay->Cut();
    ASSERT_TRUE(PumpUntil([&] { return !form->LoggedIn(); }));
    ASSERT_TRUE(relay->Restore());
    refused("the relogin", before);
    EXPECT_EQ(form->ReloginCounter(), 0);
}

// The login's LastLogin.ini cannot be written: the relogin after a cut, a
// login and the automatic login at start each log in, and each tells the
// user of the file once (a login saves it more than once).
TEST_F(MainReloginTest, AnUnwritableLoginsFileStopsNoLogin)
{
    const WideString jid = Jid("main1");
    MakeFormLoggingIn("main1");
    ASSERT_TRUE(WaitLoggedIn());
    const std::string file = GetUserFolder(JIDWithoutRes(jid)) + "/LastLogin.ini";
    ASSERT_TRUE(std::filesystem::exists(file)) << file;
    Config().SetMainConfigString(Con_Main_AutoLoginUser.Key, jid);
    Config().SaveAll();
    FreeSysPopBox();
    vxtest::ImmutableFile locked(file);
    if (!locked.set)
        GTEST_SKIP() << "the file system cannot make " << file << " immutable";
    const auto toldOnce = [&](const std::string& terminal) {
        const std::vector<QString> notices = Notices();
        ASSERT_EQ(notices.size(), 1u);
        EXPECT_TRUE(notices[0].contains(QString::fromStdString(file))) << notices[0].toStdString();
        std::size_t times = 0;
        for (auto at = terminal.find(file); at != std::string::npos; at = terminal.find(file, at + 1))
            ++times;
        EXPECT_EQ(times, 1u) << terminal;
        EXPECT_EQ(form->CurrentFace(), form->Pages());
        FreeSysPopBox();
    };
    {
        SCOPED_TRACE("the relogin");
        testing::internal::CaptureStderr();
        relay->Cut();
        ASSERT_TRUE(PumpUntil([&] { return !form->LoggedIn(); }));
        ASSERT_TRUE(relay->Restore());
        ASSERT_TRUE(WaitLoggedIn());
        toldOnce(testing::internal::GetCapturedStderr());
    }
    form->AcLogout();
    ASSERT_TRUE(PumpUntil([&] { return !form->LoggedIn() && State() == XMPPssDisconnect; }));
    FreeSysPopBox();
    {
        SCOPED_TRACE("a login");
        testing::internal::CaptureStderr();
        form->Login(jid, u"main-test", Password("main1"));
        ASSERT_TRUE(WaitLoggedIn());
        toldOnce(testing::internal::GetCapturedStderr());
    }
    {
        SCOPED_TRACE("the automatic login");
        form->MainFrameService()->SetUIHandler(nullptr);
        form.reset();
        FreeSysPopBox();
        testing::internal::CaptureStderr();
        form = std::make_unique<TfrmMain>();
        form->SavedPassword = [&](const WideString&) { return Password("main1"); };
        form->show();
        ASSERT_TRUE(WaitLoggedIn());
        toldOnce(testing::internal::GetCapturedStderr());
    }
}

} // namespace
