// The room bookmark tree over the real Plugins/VxREZAVoz.so against the
// harness's ejabberd: rtree1 logs in through the plugin; rtree2 sits in
// rooms, writes into them and sends invitations, through a room or
// directly, naming any inviter. Bookmarks are written to the server's private storage
// before a login, or made through the tree.
#include "../messages/RouterDouble.h"
#include "RoomPeer.h"
#include "../skin/SessionFixture.h"

#include "REZAVoz/session/CorePeer.h"
#include "VxCommon/VxComObj.h"
#include "VxCommon/VxUtils.h"
#include "kelvo/core/Folders.h"
#include "kelvo/messages/MessagePool.h"
#include "kelvo/roster/ConferenceTree.h"
#include "kelvo/roster/NodeDelegate.h"

#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>

using namespace vx;
using namespace vx::host;
using vxtest::CorePeer;
using vxtest::RoomPeer;

namespace {

WideString W(const std::string& text) { return Utf8ToWide(text); }

// A router that records the rooms it is asked to open and answers one frame for all.
class TRecordingRouter : public vxtest::RouterDouble {
public:
    std::vector<WideString> openedRooms;
    QWidget frame;
    HRESULT OpenRoom(IVxXMPPConferenceRoom* Room, QWidget** result) override
    {
        WideString jid;
        if (Room)
            OleCheck(Room->Get_JID(&jid));
        openedRooms.push_back(jid);
        *result = &frame;
        return S_OK;
    }
};

// An invitation as the library hands it on.
class TInvite : public VxImplements<TVxDispatchObject, IVxXMPPConferenceInvite> {
public:
    TInvite(WideString from, WideString room) : from_(std::move(from)), room_(std::move(room)) {}
    HRESULT Declines(const WideString&) override { return S_OK; }
    HRESULT Get_FromID(WideString* result) override { return *result = from_, S_OK; }
    HRESULT Get_RoomJID(WideString* result) override { return *result = room_, S_OK; }
    HRESULT Get_Body(WideString* result) override { return result->clear(), S_OK; }
    HRESULT Get_Password(WideString* result) override { return result->clear(), S_OK; }

private:
    WideString from_, room_;
};

class ConferenceTreeServerTest : public vxtest::SessionFixture {
protected:
    static WideString Jid(const char* user) { return W(vxtest::XmppServer::Get().User(user).jid); }
    static WideString Room(const char* name) { return W(name) + u"@" + W(vxtest::XmppServer::Get().MucHost()); }
    static WideString Bookmark(const char* name, const WideString& jid, const char* nick)
    {
        return u"<conference name='" + W(name) + u"' jid='" + jid + u"' autojoin='true'><nick>" + W(nick) +
               u"</nick></conference>";
    }
    TVxXMPPProfile Profile()
    {
        const vxtest::XmppServer& server = vxtest::XmppServer::Get();
        TVxXMPPProfile profile;
        profile.JID = Jid("rtree1");
        profile.Password = W(server.User("rtree1").password);
        profile.Resource = u"kelvo";
        profile.Host = W(server.Host());
        profile.Port = server.StartTlsPort();
        return profile;
    }
    bool Settles(const std::function<bool()>& condition) { return loop.PumpUntil(condition, std::chrono::seconds(20)); }
    QString Text(TVxConferenceTree& tree, int row) { return tree.ViewIndex(tree.NodeAt(row)).data().toString(); }
    void SetUp() override
    {
        SessionFixture::SetUp();
        DefaultDomain = W(vxtest::XmppServer::Get().Domain());
        SetMessagePool(&pool);
        router = MakeCom<TRecordingRouter>();
        SetMsgConcentrator(router.Get());
    }
    void TearDown() override
    {
        SetMsgConcentrator(nullptr);
        SetMessagePool(nullptr);
        SessionFixture::TearDown();
    }

    TVxMessagePool pool;
    ComPtr<TRecordingRouter> router;
};

TEST_F(ConferenceTreeServerTest, BookmarksJoinsInvitationsAndTheLink)
{
    const WideString open = Room("rtree-open"), taken = Room("rtree-taken"), team = Room("rtree-team");
    {
        RoomPeer clean("rtree1", "clean", loop, false);
        ASSERT_TRUE(clean.StoreBookmarks({}));
    }
    RoomPeer peer("rtree2", "desk", loop);
    ASSERT_TRUE(peer.Enter(open, u"Peer"));
    ASSERT_TRUE(peer.Enter(taken, u"Taken"));
    ASSERT_TRUE(peer.Enter(team, u"Peer"));

    TVxPluginManager manager;
    const ComPtr<IVxXMPPSession> session = GetXMPPSession();
    ASSERT_TRUE(session);
    TVxConferenceTree tree;
    tree.resize(260, 300);
    tree.show();
    std::vector<std::pair<WideString, bool>> invitations;
    tree.ShowInvitation = [&](IVxXMPPConferenceInvite* invite, bool notBookmarked) {
        WideString from;
        OleCheck(invite->Get_FromID(&from));
        invitations.emplace_back(from, notBookmarked);
    };

    // No bookmarks: the single link, drawn like a hyperlink (disabled until the room dialog exists).
    ASSERT_TRUE(Login(session.Get(), Profile()));
    ASSERT_TRUE(Settles([&] { return tree.ShowsLink(); }));
    const QModelIndex link = tree.ViewIndex(tree.NodeAt(0));
    EXPECT_EQ(link.data().toString(), QStringLiteral("create a new room"));
    EXPECT_TRUE(link.data(Qt::FontRole).value<QFont>().underline());
    EXPECT_FALSE(link.flags() & Qt::ItemIsEnabled);

    // With the room dialog, a click on the link makes the room: bookmarked
    // (automatic join), joined, its window open with the dialog's settings.
    const WideString made = Room("rtree-new");
    int asked = 0;
    QWidget* configured = nullptr;
    WideString description;
    tree.AskNewRoom = [&]() -> std::optional<TVxNewRoom> {
        ++asked;
        return TVxNewRoom{u"rtree-new", W(vxtest::XmppServer::Get().MucHost()), u"About", u"", 20};
    };
    tree.SetPendingRoomConfig = [&](QWidget* frame, const TVxNewRoom& room) {
        configured = frame;
        description = room.Description;
    };
    QTest::mouseClick(tree.viewport(), Qt::LeftButton, {}, tree.visualRect(link).center());
    EXPECT_EQ(asked, 1);
    ASSERT_EQ(tree.NodeCount(), 1);
    EXPECT_EQ(router->openedRooms, std::vector<WideString>{made});
    EXPECT_EQ(configured, &router->frame);
    EXPECT_EQ(description, u"About");
    ASSERT_TRUE(Settles([&] { return Text(tree, 0) == QStringLiteral("rtree-new"); })) << Text(tree, 0).toStdString();
    tree.AskNewRoom = nullptr;
    tree.SelectNode(tree.ViewIndex(tree.NodeAt(0)));
    tree.DeleteSelectedBookmark();
    ASSERT_TRUE(tree.ShowsLink());
    router->openedRooms.clear();

    // Two bookmarks made through the tree: the first replaces the link; no window without automatic join.
    const ComPtr<IVxXMPPBKConference> first = tree.AddRoomBookmark(u"Open", open, u"", u"Me", false);
    ASSERT_TRUE(first);
    ASSERT_EQ(tree.NodeCount(), 1);
    EXPECT_FALSE(tree.ShowsLink());
    EXPECT_EQ(Text(tree, 0), QStringLiteral("Open(room Disconnected)"));
    EXPECT_TRUE(tree.ViewIndex(tree.NodeAt(0)).data(TVxNodeDelegate::GhostedRole).toBool());
    tree.AddRoomBookmark(u"Team", team, u"", u"Me", false);
    ASSERT_EQ(tree.NodeCount(), 2);
    EXPECT_EQ(tree.AddRoomBookmark(u"Open again", open, u"", u"Me", false).Get(), first.Get());
    EXPECT_EQ(tree.NodeCount(), 2);
    EXPECT_TRUE(router->openedRooms.empty());

    // Deleting the first renumbers the second; deleting the last brings the link back, also on the server.
    tree.SelectNode(tree.ViewIndex(tree.NodeAt(0)));
    tree.DeleteSelectedBookmark();
    ASSERT_EQ(tree.NodeCount(), 1);
    EXPECT_EQ(tree.NodeAt(0)->BookmarkIndex, 0);
    EXPECT_EQ(Text(tree, 0), QStringLiteral("Team(room Disconnected)"));
    tree.SelectNode(tree.ViewIndex(tree.NodeAt(0)));
    tree.DeleteSelectedBookmark();
    EXPECT_TRUE(tree.ShowsLink());
    {
        RoomPeer check("rtree1", "check", loop, false);
        EXPECT_EQ(check.StoredBookmarks(), 0);
    }
    Logout(session.Get());
    EXPECT_TRUE(Settles([&] { return tree.NodeCount() == 0; }));

    // Two automatic bookmarks on the server: both joined when the list arrives;
    // "Taken" is refused (the nickname is in use), ghosted and disconnected.
    {
        RoomPeer setup("rtree1", "setup", loop, false);
        ASSERT_TRUE(setup.StoreBookmarks(Bookmark("Open", open, "Me") + Bookmark("Taken", taken, "Taken")));
    }
    ASSERT_TRUE(Login(session.Get(), Profile()));
    // Available: messages to the bare JID (invitations among them) come in.
    ComPtr<IVxXMPPRosterItem> user;
    OleCheck(session->Get_User(user.ReleaseAndGetAddressOf()));
    ComPtr<IVxXMPPPresence> own;
    OleCheck(user->Get_Presence(own.ReleaseAndGetAddressOf()));
    ASSERT_EQ(own->ChangePresence(u"", 0, XMPPswNone), S_OK);
    ASSERT_TRUE(Settles([&] { return tree.NodeCount() == 2 && Text(tree, 0) == QStringLiteral("Open"); }))
        << Text(tree, 0).toStdString();
    ASSERT_TRUE(Settles([&] { return Text(tree, 1) == QStringLiteral("Taken(room Disconnected)"); }))
        << Text(tree, 1).toStdString();
    EXPECT_FALSE(tree.ViewIndex(tree.NodeAt(0)).data(TVxNodeDelegate::GhostedRole).toBool());
    EXPECT_TRUE(tree.ViewIndex(tree.NodeAt(1)).data(TVxNodeDelegate::GhostedRole).toBool());
    EXPECT_EQ(tree.NodeAt(1)->BookmarkIndex, 1);

    // Two group messages wait in the pool: "(2)" before the name.
    for (const char16_t* body : {u"one", u"two"})
        peer.Send(u"<message to='" + open + u"' type='groupchat'><body>" + WideString(body) + u"</body></message>");
    ASSERT_TRUE(Settles([&] { return Text(tree, 0) == QStringLiteral("(2)Open"); })) << Text(tree, 0).toStdString();

    // A double click on the room's text opens its window.
    const QRect text = tree.TextRect(tree.ViewIndex(tree.NodeAt(0)));
    QTest::mouseDClick(tree.viewport(), Qt::LeftButton, {}, text.center());
    ASSERT_EQ(router->openedRooms, std::vector<WideString>{open});

    // Invitations: to the room the user sits in, ignored; through a room from
    // a user, the dialog; sent directly by a user claiming to come from a node
    // named "workgroup.kelvo.test" or from a look-alike domain, nothing (only
    // a room invites, and is believed about its inviter).
    const WideString me = Jid("rtree1");
    const auto invite = [&](const WideString& to, const WideString& inside) {
        peer.Send(u"<message to='" + to + u"'><x xmlns='http://jabber.org/protocol/muc#user'>" + inside +
                  u"</x></message>");
    };
    invite(open, u"<invite to='" + me + u"'/>");
    invite(team, u"<invite to='" + me + u"'/>");
    invite(me, u"<invite from='workgroup.kelvo.test@kelvo.test'/>");
    invite(me, u"<invite from='bot@workgroup.kelvo.test.example.org'/>");
    // The room passes its invitation on later than the direct ones arrive.
    ASSERT_TRUE(Settles([&] { return !invitations.empty(); })) << invitations.size();
    loop.ProcessMessages();
    const std::vector<std::pair<WideString, bool>> expected(1, {Jid("rtree2") + u"/desk", true});
    EXPECT_EQ(invitations, expected);
    // One from the workgroup service itself joins at once: the room's window, no dialog.
    std::int32_t inviteEvent = 0;
    ASSERT_EQ(RegisterEvent(u"/event/xmpp/conference/invite", &inviteEvent), S_OK);
    const auto service = MakeCom<TInvite>(u"queue@workgroup.kelvo.test/agent", team);
    FireAsyncNoResultEvent(inviteEvent, Variant(service.As<IDispatch>()), Variant());
    ASSERT_TRUE(Settles([&] { return router->openedRooms.size() == 2; }));
    EXPECT_EQ(router->openedRooms[1], team);
    EXPECT_EQ(invitations.size(), 1u);
    (void)RemoveEvent(inviteEvent);

    if (const char* shot = std::getenv("KELVO_ROOMS_SCREENSHOT"))
        tree.grab().save(QString::fromLocal8Bit(shot));

    // Logout: the tree empties and the rooms are left.
    Logout(session.Get());
    EXPECT_TRUE(Settles([&] { return tree.NodeCount() == 0; }));
    {
        RoomPeer clean("rtree1", "clean", loop, false);
        EXPECT_TRUE(clean.StoreBookmarks({}));
    }
}

// A login with "Hide": the automatic room waits, unseen by its occupants,
// until the user becomes visible; hiding again leaves the room, and the next
// visible presence joins it again.
TEST_F(ConferenceTreeServerTest, HiddenLoginJoinsNoRoomUntilVisible)
{
    const WideString room = Room("rtree-hidden");
    {
        RoomPeer setup("rtree1", "setup", loop, false);
        ASSERT_TRUE(setup.StoreBookmarks(Bookmark("Hidden", room, "Me")));
    }
    RoomPeer peer("rtree2", "desk", loop);
    ASSERT_TRUE(peer.Enter(room, u"Peer"));
    // What the peer sees of our nickname, in order, and its own lines coming back.
    std::vector<WideString> seen;
    int echoes = 0;
    const int presences = peer.js.RegisterCallback("/packet/presence", {[&](const std::string&, TXMLTag* tag) {
        if (tag->GetAttribute(u"from") == room + u"/Me")
            seen.push_back(tag->GetAttribute(u"type").empty() ? u"join" : tag->GetAttribute(u"type"));
    }});
    const int lines = peer.js.RegisterCallback("/packet/message", {[&](const std::string&, TXMLTag* tag) {
        if (tag->GetAttribute(u"from") == room + u"/Peer")
            ++echoes;
    }});
    const auto speak = [&] {
        const int before = echoes;
        peer.Send(u"<message to='" + room + u"' type='groupchat'><body>hello</body></message>");
        return Settles([&] { return echoes > before; });
    };

    TVxPluginManager manager;
    const ComPtr<IVxXMPPSession> session = GetXMPPSession();
    ASSERT_TRUE(session);
    TVxConferenceTree tree;
    tree.LoginHidden = [] { return true; };
    ASSERT_TRUE(Login(session.Get(), Profile()));
    ComPtr<IVxXMPPRosterItem> user;
    OleCheck(session->Get_User(user.ReleaseAndGetAddressOf()));
    ComPtr<IVxXMPPPresence> own;
    OleCheck(user->Get_Presence(own.ReleaseAndGetAddressOf()));
    // The main window sets the login's presence while the list may be on its way.
    ASSERT_EQ(own->ChangePresence(u"", 0, XMPPswOffline), S_OK);
    ASSERT_TRUE(Settles([&] { return tree.NodeCount() == 1; }));
    EXPECT_EQ(Text(tree, 0), QStringLiteral("Hidden(room Disconnected)"));
    ASSERT_TRUE(speak());
    EXPECT_TRUE(seen.empty());

    // Visible: the room is joined.
    ASSERT_EQ(own->ChangePresence(u"", 0, XMPPswNone), S_OK);
    ASSERT_TRUE(Settles([&] { return Text(tree, 0) == QStringLiteral("Hidden"); })) << Text(tree, 0).toStdString();
    ASSERT_TRUE(Settles([&] { return !seen.empty(); }));
    EXPECT_EQ(seen, std::vector<WideString>{u"join"});

    // Hidden again: the room sees the user leave; visible again: back in it, not stuck.
    ASSERT_EQ(own->ChangePresence(u"", 0, XMPPswOffline), S_OK);
    ASSERT_TRUE(Settles([&] { return seen.size() == 2; }));
    EXPECT_EQ(seen.back(), u"unavailable");
    ASSERT_TRUE(Settles([&] { return Text(tree, 0) == QStringLiteral("Hidden(room Disconnected)"); }))
        << Text(tree, 0).toStdString();
    ASSERT_EQ(own->ChangePresence(u"", 0, XMPPswNone), S_OK);
    ASSERT_TRUE(Settles([&] { return seen.size() == 3; }));
    EXPECT_EQ(seen.back(), u"join");
    EXPECT_TRUE(Settles([&] { return Text(tree, 0) == QStringLiteral("Hidden"); })) << Text(tree, 0).toStdString();

    peer.js.UnRegisterCallback(presences);
    peer.js.UnRegisterCallback(lines);
    Logout(session.Get());
    EXPECT_TRUE(Settles([&] { return tree.NodeCount() == 0; }));
    {
        RoomPeer clean("rtree1", "clean", loop, false);
        EXPECT_TRUE(clean.StoreBookmarks({}));
    }
}

} // namespace
