// Command URIs in the main window against the harness's ejabberd: a second
// start of the real program hands its command line over and the chat reaches
// the running instance's router; a chat command given while logged out opens
// on the replay after the login.
#include "../instance/ProgramProcess.h"
#include "../main/MainFixture.h"

#include "kelvo/instance/SingleInstance.h"
#include "kelvo/messages/RouterDouble.h"
#include "kelvo/uri/UriCommands.h"
#include "support/XmppServer.h"

#include <gtest/gtest.h>

#include <vector>

using namespace vx;
using namespace vx::host;

namespace {

// A plugin's login handler that logs one account in.
class AccountLogin : public VxImplements<TVxDispatchObject, IVxMainUIHandler> {
public:
    WideString jid, password;
    HRESULT Login(WideString* valJID, WideString* valPassword, WideString* valResource) override
    {
        *valJID = jid;
        *valPassword = password;
        *valResource = u"uri-test";
        return S_OK;
    }
    HRESULT CancelLogin() override { return S_OK; }
};

// The router that only remembers whose chats it was asked to open.
class ChatRecorder : public vxtest::RouterDouble {
public:
    std::vector<WideString> opened;
    HRESULT OpenChat(const WideString& JID) override
    {
        opened.push_back(JID);
        return S_OK;
    }
};

class UriMainWindowTest : public vxtest::MainFixture {
protected:
    void SetUp() override
    {
        MainFixture::SetUp();
        UseHarnessServer();
    }
    void TearDown() override
    {
        if (form && MsgConcentrator() == router.Get())
            SetMsgConcentrator(nullptr);
        MainFixture::TearDown();
    }

    static const vxtest::XmppServer& Server() { return vxtest::XmppServer::Get(); }
    static WideString Jid(const char* name) { return Utf8ToWide(Server().User(name).jid); }

    // The main window, logging `name` in through a plugin's login handler,
    // with the recording router in place of its own.
    void MakeFormLoggingIn(const char* name)
    {
        MakeForm();
        login = MakeCom<AccountLogin>();
        login->jid = Jid(name);
        login->password = Utf8ToWide(Server().User(name).password);
        form->MainFrameService()->SetUIHandler(login.Get());
        router = MakeCom<ChatRecorder>();
        SetMsgConcentrator(router.Get());
    }

    ComPtr<AccountLogin> login;
    ComPtr<ChatRecorder> router;
};

TEST_F(UriMainWindowTest, SecondStartHandsItsChatToTheRunningRouter)
{
    MakeFormLoggingIn("tools1");
    TSingleInstanceGuard guard({"kelvo"});
    guard.SetCommandLineProcessor([](const std::string& line) { return ExecuteCommandLine(line); });
    TInstanceMainWindow window;
    window.Handle = form->winId();
    window.CommandTaken = [this] { form->SetUriReplayDone(false); };
    window.WindowProc = UriCopyDataProc;
    guard.SetMainWindow(window);
    ASSERT_TRUE(PumpUntil([&] { return form->LoggedIn() && form->UriReplayDone(); }));

    vxtest::TempDir logs;
    vxtest::Program second(logs.Path() / "second.log",
                           {"/URI", "kelvo:" + WideToUtf8(Jid("tools2")) + "?message", "/URICODE", "UTF8"});
    // Taken: the second start ends by itself.
    ASSERT_TRUE(PumpUntil([&] { return !second.Running(); }, std::chrono::seconds(60))) << second.Log();
    EXPECT_EQ(router->opened, std::vector<WideString>{Jid("tools2")});
    EXPECT_FALSE(form->UriReplayDone());
    EXPECT_EQ(PendingURI(), "");
    guard.SetMainWindow({});
}

TEST_F(UriMainWindowTest, ChatGivenWhileLoggedOutOpensAfterTheLogin)
{
    MakeFormLoggingIn("tools1");
    ASSERT_FALSE(form->LoggedIn());
    EXPECT_TRUE(ExecuteURICommand(u"kelvo:" + Jid("tools3")));
    EXPECT_TRUE(router->opened.empty());
    ASSERT_TRUE(PumpUntil([&] { return form->LoggedIn() && form->UriReplayDone(); }));
    EXPECT_EQ(router->opened, std::vector<WideString>{Jid("tools3")});
    EXPECT_EQ(PendingURI(), "");
}

TEST_F(UriMainWindowTest, ACopyDataUriForThisWindowRuns)
{
    MakeFormLoggingIn("tools1");
    ASSERT_TRUE(PumpUntil([&] { return form->LoggedIn() && form->UriReplayDone(); }));
    const std::string uri = "kelvo:" + WideToUtf8(Jid("tools2"));
    COPYDATASTRUCT data{form->winId() + 1, std::uint32_t(uri.size() + 1), uri.c_str()};
    EXPECT_EQ(UriCopyDataProc(WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data)), 0) << "another window's";
    EXPECT_TRUE(router->opened.empty());
    data.dwData = form->winId();
    EXPECT_EQ(UriCopyDataProc(WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data)), 1);
    EXPECT_EQ(router->opened, std::vector<WideString>{Jid("tools2")});
}

} // namespace
