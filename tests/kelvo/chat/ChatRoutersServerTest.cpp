// The two routers over the real Plugins/VxREZAVoz.so against the harness's
// ejabberd, with the tests' own frames: chat1 is the user; chat2 is online
// with two resources and in chat1's roster, chat3 is an offline contact.
// Finding conversations by JID, the guards for the user's own JID, closing
// with a veto while connected, rooms (temporary, invitations, members,
// reopening), and the road of a chat message through pool and router.
#include "../skin/SessionFixture.h"
#include "REZAVoz/session/CorePeer.h"
#include "VxCommon/VxWideStringList.h"
#include "kelvo/chat/ChatRouter.h"
#include "kelvo/chat/TabbedRouter.h"
#include "kelvo/chat/TestFrames.h"
#include "kelvo/core/JIDRoutines.h"
#include "kelvo/history/FakeMessage.h"
#include "kelvo/messages/MessagePool.h"

#include <QApplication>
#include <QMouseEvent>
#include <QTabBar>
#include <QTabWidget>

#include <gtest/gtest.h>

#include <regex>

#include <unistd.h>

using namespace vx;
using namespace vx::host;
using vxtest::CorePeer;
using vxtest::Journal;
using vxtest::TestChatFrame;
using vxtest::TestRoomFrame;

namespace {

std::int32_t Conversations(IVxMsgConcentrator& router)
{
    std::int32_t count = -1;
    OleCheck(router.GetCount(&count));
    return count;
}

bool Has(IVxMsgConcentrator& router, const WideString& jid)
{
    WordBool has = VARIANT_FALSE;
    OleCheck(router.HasWindow(jid, &has));
    return has;
}

ComPtr<IVxWideStringList> List(std::initializer_list<WideString> items)
{
    auto list = MakeCom<TVxWideStringList>();
    for (const WideString& item : items)
        OleCheck(list->Add(item));
    return list.As<IVxWideStringList>();
}

std::vector<WideString> Members(IVxXMPPConferenceRoom* room)
{
    ComPtr<IVxWideStringList> list;
    OleCheck(room->QueryItemsByAffi(XMPPraMember, list.ReleaseAndGetAddressOf()));
    std::vector<WideString> members;
    std::int32_t count = 0;
    OleCheck(list->Get_Count(&count));
    for (std::int32_t i = 0; i < count; ++i) {
        WideString s;
        OleCheck(list->Get_Strings(i, &s));
        members.push_back(s);
    }
    return members;
}

TVxXMPPRoomState RoomState(IVxXMPPConferenceRoom* room)
{
    TVxXMPPRoomState state = XMPPrsDisconnected;
    OleCheck(room->Get_RoomState(&state));
    return state;
}

class ChatRoutersServerTest : public vxtest::SessionFixture {
protected:
    static WideString Jid(const char* user) { return Utf8ToWide(vxtest::XmppServer::Get().User(user).jid); }
    static WideString Conference() { return u"conference." + Utf8ToWide(vxtest::XmppServer::Get().Domain()); }
    static void Forget(CorePeer& owner, const WideString& other)
    {
        owner.Send(u"<iq type='set' id='forget'><query xmlns='jabber:iq:roster'><item jid='" + other +
                   u"' subscription='remove'/></query></iq>");
    }
    TVxXMPPProfile Profile()
    {
        const vxtest::XmppServer& server = vxtest::XmppServer::Get();
        TVxXMPPProfile profile;
        profile.JID = Jid("chat1");
        profile.Password = Utf8ToWide(server.User("chat1").password);
        profile.Resource = u"kelvo";
        profile.Host = Utf8ToWide(server.Host());
        profile.Port = server.StartTlsPort();
        return profile;
    }
    bool Settles(const std::function<bool()>& condition) { return loop.PumpUntil(condition, std::chrono::seconds(20)); }
    void SetUp() override
    {
        SessionFixture::SetUp();
        manager = std::make_unique<TVxPluginManager>();
        session = GetXMPPSession();
        ASSERT_TRUE(session);
        ASSERT_TRUE(Login(session.Get(), Profile()));
    }
    void TearDown() override
    {
        router.reset();
        if (session)
            Logout(session.Get());
        session = nullptr;
        manager.reset();
        SessionFixture::TearDown();
    }
    void SendPresence()
    {
        ComPtr<IVxXMPPRosterItem> user;
        OleCheck(session->Get_User(user.ReleaseAndGetAddressOf()));
        ComPtr<IVxXMPPPresence> own;
        OleCheck(user->Get_Presence(own.ReleaseAndGetAddressOf()));
        OleCheck(own->ChangePresence(u"", 0, XMPPswNone));
    }
    ComPtr<IVxXMPPBKConference> Bookmark(const WideString& room, const WideString& nick)
    {
        ComPtr<IVxXMPPBookmarkList> bookmarks;
        OleCheck(session->Get_Bookmarks(bookmarks.ReleaseAndGetAddressOf()));
        ComPtr<IVxXMPPBKConference> bookmark;
        OleCheck(bookmarks->AddConference(JIDName(room), room, VARIANT_FALSE, nick, u"",
                                          bookmark.ReleaseAndGetAddressOf()));
        return bookmark;
    }
    TestRoomFrame* RoomFrame(const WideString& jid) const { return dynamic_cast<TestRoomFrame*>(router->FindFrame(jid)); }

    vxtest::TestFrameFactory factory;
    std::unique_ptr<TVxPluginManager> manager;
    ComPtr<IVxXMPPSession> session;
    std::unique_ptr<TVxChatRouter> router;
};

TEST_F(ChatRoutersServerTest, ConversationsAreFoundByTheMatchingRuleAndCloseWithTheirVeto)
{
    const WideString me = Jid("chat1"), two = Jid("chat2"), three = Jid("chat3");
    std::vector<std::unique_ptr<CorePeer>> peers;
    for (const char* resource : {"desk", "laptop"}) {
        peers.push_back(std::make_unique<CorePeer>("chat2", resource));
        CorePeer* peer = peers.back().get();
        peer->js.RegisterCallback("/packet/presence[@type=\"subscribe\"]", {[peer, me](const std::string&, TXMLTag*) {
                                      peer->Send(u"<presence to='" + me + u"' type='subscribed'/>");
                                  }});
    }
    ComPtr<IVxXMPPRoster> roster;
    OleCheck(session->Get_Roster(roster.ReleaseAndGetAddressOf()));
    ASSERT_EQ(roster->Add(two, u"Two", u"Friends", VARIANT_TRUE), S_OK);
    ASSERT_EQ(roster->Add(three, u"Three", u"Friends", VARIANT_FALSE), S_OK);
    SendPresence();
    const auto show = [&](const WideString& jid) {
        ComPtr<IVxXMPPRosterItem> item;
        ComPtr<IVxXMPPPresence> presence;
        TVxXMPPPresenceShow s = XMPPswOffline;
        if (Succeeded(roster->Get_Items(Variant(jid), item.ReleaseAndGetAddressOf())) && item &&
            Succeeded(item->Get_Presence(presence.ReleaseAndGetAddressOf())) && presence)
            (void)presence->Get_Show(&s);
        return s;
    };
    ASSERT_TRUE(Settles([&] { return show(two) != XMPPswOffline; }));
    ASSERT_EQ(show(three), XMPPswOffline);

    for (const bool tabbed : {false, true}) {
        SCOPED_TRACE(tabbed ? "tabs" : "windows");
        router = CreateChatRouter(tabbed);
        Journal() = {};
        struct Case {
            WideString jid;
            std::int32_t count; // conversations open afterwards
        };
        const Case cases[] = {
            {two + u"/desk", 1},
            {two + u"/laptop", 2},   // online with two resources: one window each
            {two + u"/desk", 2},     // found again
            {three + u"/a", 3},
            {three + u"/b", 3},      // offline: the bare parts decide
            {three, 3},
            {GetOwnFullJID(), 3},    // the user's own full JID opens nothing
            {me, 3},                 // nor the own bare JID
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(WideToUtf8(c.jid));
            ASSERT_EQ(router->OpenChat(c.jid), S_OK);
            EXPECT_EQ(Conversations(*router), c.count);
        }
        ASSERT_EQ(router->OpenChatWithText(GetOwnFullJID(), u"x"), S_OK);
        EXPECT_EQ(Conversations(*router), 3);
        EXPECT_TRUE(Has(*router, two));
        EXPECT_TRUE(Has(*router, three + u"/c"));
        EXPECT_FALSE(Has(*router, two + u"/phone"));

        // Delivery: to the resource's own window; nothing for the own JID.
        ASSERT_EQ(router->DeliverMessage(two + u"/laptop", vxtest::Message(two + u"/laptop", me, u"laptop").Get()), S_OK);
        ASSERT_EQ(router->DeliverMessage(GetOwnFullJID(), vxtest::Message(GetOwnFullJID(), me, u"own").Get()), S_OK);
        EXPECT_EQ(Journal().bodies, (std::vector<WideString>{u"laptop"}));
        EXPECT_EQ(router->FindFrame(two + u"/laptop")->JID(), two + u"/laptop");

        // Everything closes at logout or exit: windows unasked; tabs ask
        // while connected, and the one that refuses stays.
        static_cast<TestChatFrame*>(router->FindFrame(two + u"/desk"))->Veto = true;
        ASSERT_EQ(router->CloseAll(), S_OK);
        EXPECT_EQ(Conversations(*router), tabbed ? 1 : 0);
        EXPECT_EQ(std::count(Journal().events.begin(), Journal().events.end(), WideToUtf8(two) + "/desk asked"),
                  tabbed ? 1 : 0);
    }
    // Disconnected, the tabs close without a question.
    Logout(session.Get());
    ASSERT_EQ(router->CloseAll(), S_OK);
    EXPECT_EQ(Conversations(*router), 0);
}

TEST_F(ChatRoutersServerTest, RoomsOpenInviteAndOpenAgain)
{
    const WideString two = Jid("chat2"), three = Jid("chat3");
    CorePeer peer("chat2", "desk");

    // What goes out and comes in, in order.
    for (const char16_t* path : {EVENT_XMPP_SENDXML, EVENT_XMPP_RECEIVEXML}) {
        auto sink = MakeCom<vxtest::TEventSink>(path, &fired);
        sessionHooks.push_back(HookEvent(path, sink.Get()));
    }
    // A temporary room: its name, its frame, the invitation.
    router = CreateChatRouter(false);
    ASSERT_EQ(router->OpenTempRoom(Conference(), u"one", List({two}).Get()), S_OK);
    ASSERT_EQ(Journal().rooms.size(), 1u);
    const WideString room = Journal().rooms[0];
    EXPECT_TRUE(std::regex_match(WideToUtf8(room), std::regex("tmp_[0-9a-f]{32}@" + WideToUtf8(Conference()))))
        << WideToUtf8(room);
    EXPECT_NE(peer.WaitForMessage(room), nullptr);
    // The room is made by our entering it: the invitation goes once the
    // room has answered our entry (before, it could reach no room yet).
    std::ptrdiff_t entered = -1, invited = -1;
    for (std::size_t i = 0; i < fired.size(); ++i) {
        const WideString xml = fired[i].wParam.IsEmpty() ? WideString() : fired[i].wParam.ToString();
        if (entered < 0 && fired[i].path == EVENT_XMPP_RECEIVEXML && xml.find(u"<presence") != WideString::npos &&
            xml.find(room + u"/one") != WideString::npos)
            entered = static_cast<std::ptrdiff_t>(i);
        if (invited < 0 && fired[i].path == EVENT_XMPP_SENDXML && xml.find(u"<invite") != WideString::npos)
            invited = static_cast<std::ptrdiff_t>(i);
    }
    ASSERT_GE(invited, 0);
    EXPECT_GT(invited, entered) << "the invitation went before the room answered our entry";
    EXPECT_GE(entered, 0);
    TestRoomFrame* frame = RoomFrame(room);
    ASSERT_NE(frame, nullptr);
    ComPtr<IVxXMPPConferenceRoom> object(frame->Room());
    ASSERT_TRUE(Settles([&] { return RoomState(object.Get()) == XMPPrsConnected; }));
    OleCheck(object->Set_RoomType(static_cast<TVxConferenceRoomType>(1))); // the new room's default form, as the room frame sends it
    // The invited account joins, so the room outlives the user's leaving below.
    peer.Send(u"<presence to='" + room + u"/two'><x xmlns='http://jabber.org/protocol/muc'/></presence>");
    ASSERT_TRUE(Settles([&] {
        ComPtr<IVxXMPPRoomRoster> occupants;
        std::int32_t count = 0;
        return Succeeded(object->Get_Roster(occupants.ReleaseAndGetAddressOf())) && occupants &&
               Succeeded(occupants->Get_Count(&count)) && count == 2;
    }));

    // The room by its bare JID; an occupant's JID finds a window of its own.
    EXPECT_TRUE(Has(*router, room));
    EXPECT_FALSE(Has(*router, room + u"/one"));
    ASSERT_EQ(router->OpenChat(room + u"/one"), S_OK);
    EXPECT_EQ(Conversations(*router), 2);
    EXPECT_TRUE(Has(*router, room + u"/one"));
    EXPECT_EQ(RoomFrame(room), frame);

    // As its owner: the invitees become members.
    ASSERT_EQ(router->OpenRoomAndInvite(Bookmark(room, u"one").Get(), List({three + u"/home"}).Get()), S_OK);
    EXPECT_EQ(Members(object.Get()), (std::vector<WideString>{three}));

    // Reopened in its own window: entered again, the same window.
    ASSERT_EQ(frame->Entered, 2); // the invitation opened it once more
    QWidget* opened = nullptr;
    ASSERT_EQ(router->OpenRoom(object.Get(), &opened), S_OK);
    EXPECT_EQ(opened, frame);
    EXPECT_EQ(frame->Entered, 3);
    EXPECT_EQ(Conversations(*router), 2);
    router.reset();

    // As a tab: a joined room is only shown; once left it is joined again.
    router = CreateChatRouter(true);
    ASSERT_EQ(router->OpenRoom(object.Get(), &opened), S_OK);
    frame = RoomFrame(room);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->Entered, 1);
    ASSERT_EQ(router->OpenRoom(object.Get(), &opened), S_OK);
    EXPECT_EQ(frame->Entered, 1);
    OleCheck(object->Leave(u""));
    ASSERT_TRUE(Settles([&] { return RoomState(object.Get()) == XMPPrsDisconnected; }));
    ASSERT_EQ(router->OpenRoom(object.Get(), &opened), S_OK);
    EXPECT_EQ(frame->Entered, 2);
    ASSERT_TRUE(Settles([&] { return RoomState(object.Get()) == XMPPrsConnected; }));

    // A room's tab closes on a double click without asking its frame.
    auto* tabs = static_cast<TfrmMsgConcentrator*>(router.get());
    QTabBar* bar = tabs->pgcMain->tabBar();
    const QPoint at = bar->tabRect(0).center();
    for (const auto type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease, QEvent::MouseButtonDblClick,
                            QEvent::MouseButtonRelease}) {
        QMouseEvent e(type, at, bar->mapToGlobal(at), Qt::LeftButton,
                      type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(bar, &e);
    }
    EXPECT_EQ(Conversations(*router), 0);
    EXPECT_EQ(std::count(Journal().events.begin(), Journal().events.end(), WideToUtf8(room) + " asked"), 0);
}

TEST_F(ChatRoutersServerTest, AParticipantOnlyInvites)
{
    const WideString two = Jid("chat2"), three = Jid("chat3");
    const WideString room = u"owned" + Utf8ToWide(std::to_string(::getpid())) + u"@" + Conference();
    CorePeer owner("chat2", "desk");
    bool configured = false;
    owner.js.RegisterCallback("/packet/iq[@id=\"instant\"]", {[&](const std::string&, TXMLTag*) { configured = true; }});
    owner.Send(u"<presence to='" + room + u"/owner'><x xmlns='http://jabber.org/protocol/muc'/></presence>");
    owner.Send(u"<iq type='set' id='instant' to='" + room +
               u"'><query xmlns='http://jabber.org/protocol/muc#owner'><x xmlns='jabber:x:data' type='submit'/>"
               u"</query></iq>");
    ASSERT_TRUE(Settles([&] { return configured; }));

    router = CreateChatRouter(true);
    const ComPtr<IVxXMPPBKConference> bookmark = Bookmark(room, u"guest");
    ASSERT_EQ(router->OpenRoomAndInvite(bookmark.Get(), List({}).Get()), S_OK);
    TestRoomFrame* frame = RoomFrame(room);
    ASSERT_NE(frame, nullptr);
    ASSERT_TRUE(Settles([&] { return RoomState(frame->Room()) == XMPPrsConnected; }));
    // A member-list query would be refused to a participant and fail the call.
    ASSERT_EQ(router->OpenRoomAndInvite(bookmark.Get(), List({three}).Get()), S_OK);
    EXPECT_EQ(frame->Entered, 1); // a joined room's tab is only shown
    EXPECT_EQ(Conversations(*router), 1);
}

// The road of a chat message: without a window it waits in the pool with
// sound, notice and change event; with a window for its sender it goes there.
TEST_F(ChatRoutersServerTest, AChatMessageIsPooledOrDeliveredToItsWindow)
{
    const WideString two = Jid("chat2");
    std::vector<std::int32_t> sounds;
    std::size_t notices = 0;
    TVxMessagePoolHost host = ProgramMessagePoolHost();
    host.PlaySound = [&](std::int32_t sound) { sounds.push_back(sound); };
    host.ShowMessagePopup = [&](IVxXMPPMessage*) { ++notices; };
    TVxMessagePool pool(host);
    std::vector<vxtest::TFired> changes;
    const auto sink = MakeCom<vxtest::TEventSink>(u"change", &changes);
    const std::int32_t hook = HookEvent(kMessagePoolChangeEvent, sink.Get());
    router = CreateChatRouter(false);
    SetMsgConcentrator(router.get());

    CorePeer peer("chat2", "desk");
    const WideString to = Jid("chat1") + u"/kelvo";
    peer.Send(u"<message type='chat' to='" + to + u"'><body>waits</body></message>");
    ASSERT_TRUE(Settles([&] { return pool.GetCount() == 1 && !changes.empty(); }));
    EXPECT_EQ(sounds, (std::vector<std::int32_t>{kSoundChat}));
    EXPECT_EQ(notices, 1u);
    EXPECT_EQ(changes.size(), 1u);

    ASSERT_EQ(router->OpenChat(two + u"/desk"), S_OK);
    peer.Send(u"<message type='chat' to='" + to + u"'><body>shown</body></message>");
    ASSERT_TRUE(Settles([&] { return !Journal().bodies.empty(); }));
    EXPECT_EQ(Journal().bodies, (std::vector<WideString>{u"shown"}));
    EXPECT_EQ(pool.GetCount(), 1);
    EXPECT_EQ(notices, 1u);

    SetMsgConcentrator(nullptr);
    UnHookEvent(hook);
}

// Two occupants of one room write privately: they share the room's bare
// address, so each one's conversation is found by the full address, a window
// of its own that answers its own sender.
TEST_F(ChatRoutersServerTest, PrivateMessagesFromTwoOccupantsGoToTwoWindows)
{
    TVxMessagePoolHost host = ProgramMessagePoolHost();
    host.PlaySound = [](std::int32_t) {};
    host.ShowMessagePopup = [](IVxXMPPMessage*) {};
    TVxMessagePool pool(host);
    router = CreateChatRouter(false);
    SetMsgConcentrator(router.get());
    ASSERT_EQ(router->OpenTempRoom(Conference(), u"me", List({}).Get()), S_OK);
    ASSERT_EQ(Journal().rooms.size(), 1u);
    const WideString room = Journal().rooms[0];
    TestRoomFrame* roomFrame = RoomFrame(room);
    ASSERT_NE(roomFrame, nullptr);
    ComPtr<IVxXMPPConferenceRoom> object(roomFrame->Room());
    ASSERT_TRUE(Settles([&] { return RoomState(object.Get()) == XMPPrsConnected; }));
    OleCheck(object->Set_RoomType(static_cast<TVxConferenceRoomType>(1)));
    CorePeer alice("chat2", "alice"), bob("chat2", "bob");
    for (const auto& [peer, nick] : {std::pair<CorePeer*, WideString>{&alice, u"alice"}, {&bob, u"bob"}})
        peer->Send(u"<presence to='" + room + u"/" + nick + u"'><x xmlns='http://jabber.org/protocol/muc'/></presence>");
    ASSERT_TRUE(Settles([&] {
        ComPtr<IVxXMPPRoomRoster> occupants;
        std::int32_t count = 0;
        return Succeeded(object->Get_Roster(occupants.ReleaseAndGetAddressOf())) && occupants &&
               Succeeded(occupants->Get_Count(&count)) && count == 3;
    }));
    const auto say = [&](CorePeer& peer, const WideString& body) {
        peer.Send(u"<message type='chat' to='" + room + u"/me'><body>" + body + u"</body></message>");
    };

    say(alice, u"a1");
    ASSERT_TRUE(Settles([&] { return pool.GetCount() == 1; }));
    ASSERT_EQ(router->OpenChat(room + u"/alice"), S_OK);
    say(bob, u"b1"); // no window for bob yet: it waits in the pool
    ASSERT_TRUE(Settles([&] { return pool.GetCount() == 2; }));
    ASSERT_EQ(router->OpenChat(room + u"/bob"), S_OK);
    EXPECT_EQ(Conversations(*router), 3);
    say(alice, u"a2");
    say(bob, u"b2");
    auto* toAlice = dynamic_cast<TestChatFrame*>(router->FindFrame(room + u"/alice"));
    auto* toBob = dynamic_cast<TestChatFrame*>(router->FindFrame(room + u"/bob"));
    ASSERT_NE(toAlice, nullptr);
    ASSERT_NE(toBob, nullptr);
    ASSERT_NE(toAlice, toBob);
    ASSERT_TRUE(Settles([&] { return toAlice->Bodies.size() + toBob->Bodies.size() == 2; }));
    EXPECT_EQ(toAlice->Bodies, std::vector<WideString>{u"a2"});
    EXPECT_EQ(toBob->Bodies, std::vector<WideString>{u"b2"});
    // A reply goes to the frame's own JID.
    EXPECT_EQ(toAlice->JID(), room + u"/alice");
    EXPECT_EQ(toBob->JID(), room + u"/bob");
    SetMsgConcentrator(nullptr);
}

// A room entered without a window and without a bookmark (as a workgroup
// enters its room) is a room all the same: its occupants' conversations are
// found by their full addresses. A bookmarked room's bare address opens the
// room, not a conversation with it.
TEST_F(ChatRoutersServerTest, RoomsWithoutAWindowAreRoomsToo)
{
    router = CreateChatRouter(false);
    const WideString room = u"nowindow" + Utf8ToWide(std::to_string(::getpid())) + u"@" + Conference();
    const ComPtr<IVxXMPPConferenceRoom> object =
        vx::host::OpenRoom(session.Get(), JIDName(room), Conference(), u"me", WideString());
    ASSERT_TRUE(object);
    OleCheck(object->Join());
    ASSERT_TRUE(Settles([&] { return RoomState(object.Get()) == XMPPrsConnected; }));
    ASSERT_TRUE(Settles([&] { return router->IsRoomAddress(room); }));
    ASSERT_EQ(router->OpenChat(room + u"/alice"), S_OK);
    ASSERT_EQ(router->OpenChat(room + u"/bob"), S_OK);
    EXPECT_EQ(Conversations(*router), 2);
    EXPECT_NE(router->FindFrame(room + u"/alice"), router->FindFrame(room + u"/bob"));
    ASSERT_EQ(router->CloseAll(), S_OK);
    // Left (the leave carries the departure's values, not a code): a room no more.
    OleCheck(object->Leave(WideString()));
    ASSERT_TRUE(Settles([&] { return RoomState(object.Get()) == XMPPrsDisconnected; }));
    EXPECT_TRUE(Settles([&] { return !router->IsRoomAddress(room); }));

    const WideString marked = u"marked" + Utf8ToWide(std::to_string(::getpid())) + u"@" + Conference();
    (void)Bookmark(marked, u"me");
    Journal() = {};
    ASSERT_EQ(router->OpenChat(marked), S_OK);
    EXPECT_EQ(Journal().rooms, std::vector<WideString>{marked});
    EXPECT_NE(RoomFrame(marked), nullptr);
    EXPECT_EQ(Conversations(*router), 1);
}

} // namespace
