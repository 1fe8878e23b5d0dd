// The message store fed by the message pool, with the real
// Plugins/VxREZAVoz.so against the harness's ejabberd: hist1 is the user,
// hist2 a core session in the same room. Main thread only.
#include "../roster/RoomPeer.h"
#include "../skin/SessionFixture.h"
#include "kelvo/core/JIDRoutines.h"
#include "kelvo/core/TextRoutines.h"
#include "kelvo/history/MessageLogCenter.h"
#include "kelvo/messages/MessagePool.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

using namespace vx;
using namespace vx::host;
using vxtest::RoomPeer;

namespace {

class RoomHistoryServerTest : public vxtest::SessionFixture {
protected:
    static WideString Conference() { return Utf8ToWide(vxtest::XmppServer::Get().MucHost()); }

    void SetUp() override
    {
        SessionFixture::SetUp();
        manager = std::make_unique<TVxPluginManager>();
        session = GetXMPPSession();
        ASSERT_TRUE(session);
        const vxtest::XmppServer& server = vxtest::XmppServer::Get();
        ASSERT_TRUE(Login(session.Get(), NewAccount(u"hist1", Utf8ToWide(server.User("hist1").password))));
        ComPtr<IVxXMPPRosterItem> user;
        OleCheck(session->Get_User(user.ReleaseAndGetAddressOf()));
        ComPtr<IVxXMPPPresence> own;
        OleCheck(user->Get_Presence(own.ReleaseAndGetAddressOf()));
        OleCheck(own->ChangePresence(u"", 0, XMPPswNone));
    }
    void TearDown() override
    {
        if (session)
            Logout(session.Get());
        session = nullptr;
        manager.reset();
        SessionFixture::TearDown();
    }
    bool Settles(const std::function<bool()>& condition) { return loop.PumpUntil(condition, std::chrono::seconds(20)); }

    // The store as the main window opens it at login.
    ComPtr<history::TVxDataBaseMessageLogCenter> OpenStore()
    {
        history::TVxMessageLogHost host;
        host.OwnJID = [] { return GetOwnJID(); };
        host.OwnFullJID = [] { return GetOwnFullJID(); };
        host.NewMessage = [this]() -> ComPtr<IVxXMPPMessage> {
            ComPtr<IVxXMPPChat> chat;
            OleCheck(session->Get_Chat(chat.ReleaseAndGetAddressOf()));
            ComPtr<IVxXMPPMessage> message;
            OleCheck(chat->NewMessage(message.ReleaseAndGetAddressOf()));
            return message;
        };
        return MakeCom<history::TVxDataBaseMessageLogCenter>(std::move(host), (folder.Path() / "MessageLog").string());
    }
    // The bodies of a log in order, joined by "|".
    static std::string Bodies(IVxMessageLog* log)
    {
        std::int32_t count = 0;
        OleCheck(log->Count(&count));
        std::string text;
        for (std::int32_t i = 0; i < count; ++i) {
            ComPtr<IVxXMPPMessage> message;
            OleCheck(log->Item(i, message.ReleaseAndGetAddressOf()));
            WideString body;
            OleCheck(message->Get_Body(&body));
            text += (i ? "|" : "") + WideToUtf8(body);
        }
        return text;
    }
    // The peer says the body in the room and waits for the room's echo.
    bool Say(RoomPeer& peer, const WideString& room, const WideString& body)
    {
        bool echoed = false;
        const int hook = peer.js.RegisterCallback("/packet/message", {[&](const std::string&, TXMLTag* tag) {
                                                      if (tag->GetBasicText(u"body") == body)
                                                          echoed = true;
                                                  }});
        peer.Send(u"<message to='" + room + u"' type='groupchat'><body>" + body + u"</body></message>");
        loop.PumpUntil([&] { return echoed; }, std::chrono::seconds(20));
        peer.js.UnRegisterCallback(hook);
        return echoed;
    }
    static TVxXMPPRoomState StateOf(IVxXMPPConferenceRoom* room)
    {
        TVxXMPPRoomState state = XMPPrsDisconnected;
        OleCheck(room->Get_RoomState(&state));
        return state;
    }

    vxtest::TempDir folder;
    std::unique_ptr<TVxPluginManager> manager;
    ComPtr<IVxXMPPSession> session;
};

// A room sends its recent history to everyone who joins and asks for it: the
// messages said before the user came, and the one the user saw live, are
// stored once over two joins.
TEST_F(RoomHistoryServerTest, ARoomsHistoryIsStoredOnceOverTwoJoins)
{
    const WideString name = u"backlog-" + WideLowerCase(CreateSimpleGUID()).substr(0, 8);
    const WideString room = name + u"@" + Conference();
    RoomPeer two("hist2", "desk", loop);
    ASSERT_TRUE(two.Enter(room, u"two"));
    ASSERT_TRUE(Say(two, room, u"first"));
    ASSERT_TRUE(Say(two, room, u"second"));

    TVxMessagePoolHost poolHost = ProgramMessagePoolHost();
    poolHost.PlaySound = [](std::int32_t) {};
    poolHost.ShowMessagePopup = [](IVxXMPPMessage*) {};
    TVxMessagePool pool(poolHost);
    const auto store = OpenStore();
    ASSERT_TRUE(store->IsOpen());
    pool.AddFilter(store.Get());
    ComPtr<IVxMessageLog> log;
    ASSERT_EQ(store->FindOrCreateLog(room, log.ReleaseAndGetAddressOf()), S_OK);

    const ComPtr<IVxXMPPConferenceRoom> object = OpenRoom(session.Get(), name, Conference(), u"one", u"");
    ASSERT_TRUE(object);
    // The program's own windows ask for no history; a room joined with the
    // library's default (a plugin's) gets the service's backlog.
    ASSERT_EQ(object->Set_History(TVxXMPPRoomHistoryOption{}), S_OK);
    ASSERT_EQ(object->Join(), S_OK);
    ASSERT_TRUE(Settles([&] { return StateOf(object.Get()) == XMPPrsConnected; }));
    ASSERT_TRUE(Say(two, room, u"live"));
    ASSERT_TRUE(Settles([&] { return Bodies(log.Get()) == "first|second|live"; })) << Bodies(log.Get());

    ASSERT_EQ(object->Leave(u""), S_OK);
    ASSERT_TRUE(Settles([&] { return StateOf(object.Get()) == XMPPrsDisconnected; }));
    ASSERT_EQ(object->Join(), S_OK);
    ASSERT_TRUE(Settles([&] { return StateOf(object.Get()) == XMPPrsConnected; }));
    // The room sends its history before anything said after the join.
    ASSERT_TRUE(Say(two, room, u"after"));
    ASSERT_TRUE(Settles([&] { return Bodies(log.Get()).ends_with("after"); })) << Bodies(log.Get());
    EXPECT_EQ(Bodies(log.Get()), "first|second|live|after");

    pool.RemoveFilter(store.Get());
}

} // namespace
