// The host core with the real Plugins/VxREZAVoz.so against the harness's
// ejabberd: switching users while logged in, and opening room objects on the
// server's conference service. Each test logs in with a fresh account of its
// own, registered with a name in capitals as a user may type it.
#include "../skin/SessionFixture.h"

#include "kelvo/core/ConfigData.h"
#include "kelvo/core/Folders.h"
#include "kelvo/core/JIDRoutines.h"
#include "kelvo/core/XMPPSession.h"
#include "support/XmppServer.h"

#include <gtest/gtest.h>

#include <unistd.h>

using namespace vx;
using namespace vx::host;

namespace {

template <class I, class T>
T Get(I* object, HRESULT (I::*get)(T*))
{
    T value{};
    OleCheck((object->*get)(&value));
    return value;
}

class HostServerTest : public vxtest::SessionFixture {
protected:
    void SetUp() override
    {
        SessionFixture::SetUp();
        DefaultDomain = Utf8ToWide(vxtest::XmppServer::Get().Domain());
        manager = std::make_unique<TVxPluginManager>();
        session = GetXMPPSession();
        ASSERT_TRUE(session);
        static int accounts = 0;
        loginName = Utf8ToWide("HostCore" + std::to_string(::getpid()) + "x" + std::to_string(++accounts));
        profile = NewAccount(loginName, u"host-core-pw");
        ASSERT_TRUE(Register(session.Get(), profile));
    }
    void TearDown() override
    {
        if (session)
            Logout(session.Get());
        session.Reset();
        manager.reset();
        SessionFixture::TearDown();
    }

    // The account as the server names it: the typed name in small letters.
    WideString BareJID() const
    {
        WideString jid = profile.JID;
        for (char16_t& c : jid)
            if (c >= u'A' && c <= u'Z')
                c = static_cast<char16_t>(c - u'A' + u'a');
        return jid;
    }

    WideString loginName;
    std::unique_ptr<TVxPluginManager> manager;
    ComPtr<IVxXMPPSession> session;
    TVxXMPPProfile profile;
};

TEST_F(HostServerTest, SwitchingWhileLoggedInOpensTheServersAccountAndRecordsTheLogin)
{
    TVxConfigData& config = *GlobalConfigData();
    // An earlier saved login holds the typed name for another account.
    const std::string stale = ConfigDataPath + "stale@" + WideToUtf8(DefaultDomain) + "/";
    WriteFile(stale + "LastLogin.ini",
              "[Login]\nLastTime=2024-01-02 9:00:00\nLoginName=" + WideToUtf8(loginName) +
                  "\nUserNameList=" + WideToUtf8(loginName) + "\n");
    config.LoadUserNames();

    // Logged out, the saved login decides.
    config.SetCurrentUser(loginName);
    EXPECT_EQ(config.GetUserPath(), stale);

    ASSERT_TRUE(Login(session.Get(), profile));
    config.SetCurrentUser(loginName);
    const WideString jid = BareJID();
    EXPECT_EQ(config.CurrentUser(), jid);
    // The server's form of the name holds no capital: no checksum in the folder name.
    const std::string folder = ConfigDataPath + WideToUtf8(jid) + "/";
    EXPECT_EQ(config.GetUserPath(), folder);
    EXPECT_EQ(MessageLogPath, folder + "MessageLog/");
    ASSERT_TRUE(config.UserStore());
    ASSERT_GE(config.UserNames().GetCount(), 2);
    const TVxUserName* newest = config.UserNames().GetItem(0);
    EXPECT_EQ(newest->UserKey, jid);
    EXPECT_EQ(newest->LoginName, loginName);
    EXPECT_GT(newest->LastTime, 0);
    // Only the switched-to login is written.
    const std::string ini = ReadFile(folder + "LastLogin.ini");
    EXPECT_NE(ini.find("LoginName=" + WideToUtf8(loginName)), std::string::npos) << ini;
    EXPECT_NE(ReadFile(stale + "LastLogin.ini").find("2024-01-02"), std::string::npos);

    config.SetUserConfigInt(Con_User_History.Key, 33);
    config.SaveAll();
    EXPECT_TRUE(std::filesystem::exists(folder + "User.dat"));

    // Logged out again, the name now leads to the account it last logged in.
    Logout(session.Get());
    config.SwitchUser(u"");
    config.SetCurrentUser(loginName);
    EXPECT_EQ(config.CurrentUser(), jid);
    EXPECT_EQ(config.GetUserConfigInt(Con_User_History.Key, 10), 33);
}

TEST_F(HostServerTest, RoomObjectsComeOnlyFromAConferenceService)
{
    const vxtest::XmppServer& server = vxtest::XmppServer::Get();
    const WideString muc = Utf8ToWide(server.MucHost());
    const WideString name = Utf8ToWide("hostroom-" + std::to_string(::getpid()));
    // Without a login the session refuses the question.
    EXPECT_ANY_THROW(OpenRoom(session.Get(), name, muc, u"ann", u""));

    ASSERT_TRUE(Login(session.Get(), profile));
    const ComPtr<IVxXMPPConferenceRoom> room = OpenRoom(session.Get(), name, muc, u"ann", u"secret");
    ASSERT_TRUE(room);
    EXPECT_EQ(Get(room.Get(), &IVxXMPPConferenceRoom::Get_JID), name + u"@" + muc);
    EXPECT_EQ(Get(room.Get(), &IVxXMPPConferenceRoom::Get_NickName), u"ann");
    EXPECT_EQ(Get(room.Get(), &IVxXMPPConferenceRoom::Get_Password), u"secret");
    const TVxXMPPRoomHistoryOption history = Get(room.Get(), &IVxXMPPConferenceRoom::Get_History);
    EXPECT_EQ(history.Optional, 1);
    EXPECT_EQ(history.MaxChars, 0);
    EXPECT_EQ(history.MaxStanzas, 0);
    EXPECT_EQ(history.Seconds, 0);
    EXPECT_EQ(history.Since, 0);
    // Not joined until the caller joins it.
    EXPECT_EQ(Get(room.Get(), &IVxXMPPConferenceRoom::Get_RoomState), XMPPrsDisconnected);
    OleCheck(room->Join());
    EXPECT_TRUE(loop.PumpUntil(
        [&] { return Get(room.Get(), &IVxXMPPConferenceRoom::Get_RoomState) == XMPPrsConnected; },
        std::chrono::seconds(20)));

    // The service is known now: a second room needs no further question.
    const ComPtr<IVxXMPPConferenceRoom> other = OpenRoom(session.Get(), name + u"-2", muc, u"bob", u"");
    ASSERT_TRUE(other);
    EXPECT_EQ(Get(other.Get(), &IVxXMPPConferenceRoom::Get_JID), name + u"-2@" + muc);

    // The server itself offers no group chat; a user who does not exist answers with an error.
    EXPECT_FALSE(OpenRoom(session.Get(), name, DefaultDomain, u"ann", u""));
    EXPECT_FALSE(OpenRoom(session.Get(), name, u"nobody-" + name + u"@" + DefaultDomain, u"ann", u""));
    // A name that is no address part is the room's refusal.
    EXPECT_ANY_THROW(OpenRoom(session.Get(), u"a@b", muc, u"ann", u""));

    OleCheck(room->Leave(u""));
    loop.PumpUntil([&] { return Get(room.Get(), &IVxXMPPConferenceRoom::Get_RoomState) == XMPPrsDisconnected; },
                   std::chrono::seconds(20));
}

} // namespace
