// Invitations from a second account to the main window's account against
// the harness's ejabberd: inviter and reason shown; a "tmp_" room offers no
// bookmark and gets none; a persistent room is bookmarked; Accept joins (the
// inviter sees it); Decline reaches the inviter; the window frees itself;
// one window per room, however often a room invites.
// The room guide's search page lists the conference service's rooms. On the
// harness's Xvfb: an invitation's window leaves the keyboard where it was.
#include "RoomsServerFixture.h"

#include "Components/VxComponent/VxClickLabel.h"
#include "VxCommon/VxUtils.h"
#include "kelvo/core/XMPPSession.h"
#include "kelvo/rooms/Invited.h"
#include "kelvo/rooms/RoomGuide.h"
#include "support/XTestClient.h"

#include <QAction>
#include <QCheckBox>
#include <QRadioButton>
#include <QScreen>
#include <QTest>
#include <QTextEdit>
#include <QTreeWidget>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>

#include <algorithm>
#include <map>

using namespace vx;
using namespace vx::host;
using vxtest::RoomPeer;

namespace {

class InvitedServerTest : public vxtest::RoomsServerFixture {
protected:
    static TfrmInited* Shown()
    {
        for (QWidget* window : QApplication::topLevelWidgets())
            if (auto* invited = dynamic_cast<TfrmInited*>(window); invited && invited->isVisible())
                return invited;
        return nullptr;
    }
    // The peer invites the main window's account through the room.
    void Invite(RoomPeer& peer, const WideString& room, const WideString& reason)
    {
        peer.Send(u"<message to='" + room + u"'><x xmlns='http://jabber.org/protocol/muc#user'><invite to='" +
                  Jid("mroom1") + u"'><reason>" + reason + u"</reason></invite></x></message>");
    }
    bool Joined(IVxXMPPConferenceRoom* room)
    {
        return PumpUntil([&] {
            TVxXMPPRoomState state = XMPPrsDisconnected;
            return Succeeded(room->Get_RoomState(&state)) && state == XMPPrsConnected;
        });
    }
};

TEST_F(InvitedServerTest, AcceptAndDeclineFromASecondAccount)
{
    LogInWithoutRooms("mroom1");
    // Outlive the peer: its logout still hands stanzas to the callbacks.
    std::vector<WideString> inRoom, declinedBy;
    RoomPeer peer("mroom2", "desk", *loop);
    const WideString temporary = Room("tmp_mr-inv"), kept = Room("mr-kept"), other = Room("mr-other");
    ASSERT_TRUE(peer.Enter(temporary, u"Peer"));
    ASSERT_TRUE(peer.Join(kept, u"Peer"));
    ASSERT_TRUE(peer.Call(u"type='set' to='" + kept + u"'",
                          u"<query xmlns='http://jabber.org/protocol/muc#owner'><x xmlns='jabber:x:data' type='submit'>"
                          u"<field var='FORM_TYPE'><value>http://jabber.org/protocol/muc#roomconfig</value></field>"
                          u"<field var='muc#roomconfig_persistentroom'><value>1</value></field></x></query>"));
    ASSERT_TRUE(peer.Enter(other, u"Peer"));
    peer.js.RegisterCallback("/packet/presence", {[&](const std::string&, TXMLTag* tag) {
                                 if (tag->GetAttribute(u"type").empty())
                                     inRoom.push_back(tag->GetAttribute(u"from"));
                             }});
    peer.js.RegisterCallback("/packet/message", {[&](const std::string&, TXMLTag* tag) {
                                 for (const TXMLTag* x : tag->QueryTags(u"x"))
                                     if (const TXMLTag* decline = x->GetFirstTag(u"decline"))
                                         declinedBy.push_back(decline->GetAttribute(u"from"));
                             }});
    const auto seen = [&](const WideString& occupant) {
        return std::find(inRoom.begin(), inRoom.end(), occupant) != inRoom.end();
    };

    // An account's own message carrying an invitation is no room's: it would
    // name its sender as the room. Sent straight to us, it arrives before
    // the room's invitation below, which must be the first window.
    peer.Send(u"<message to='" + Jid("mroom1") + u"'><x xmlns='http://jabber.org/protocol/muc#user'><invite from='" +
              Jid("mroom3") + u"'><reason>forged</reason></invite></x></message>");
    // A temporary room: inviter and reason, no bookmark box; Accept joins and frees the window.
    Invite(peer, temporary, u"Join us");
    ASSERT_TRUE(PumpUntil([&] { return Shown() != nullptr; }));
    QPointer<TfrmInited> window = Shown();
    EXPECT_EQ(window->RoomJID(), temporary);
    EXPECT_NE(window->lblJID->Caption().indexOf(QStringLiteral("mroom2")), -1) << "[" << window->lblJID->Caption().toStdString() << "]";
    EXPECT_EQ(window->memMessage->toPlainText(), QStringLiteral("Join us"));
    // Each window names the room it is for.
    EXPECT_TRUE(window->lblRoom->isVisible());
    EXPECT_NE(window->lblRoom->text().indexOf(QString::fromStdU16String(temporary)), -1) << window->lblRoom->text().toStdString();
    EXPECT_FALSE(window->chkBookmarkList->isVisible());
    EXPECT_FALSE(window->chkBookmarkList->isChecked());
    window->btnAccept->click();
    ASSERT_TRUE(PumpUntil([&] { return window.isNull(); }));
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0]->JID(), temporary);
    ASSERT_TRUE(Joined(frames[0]->Room()));
    EXPECT_TRUE(PumpUntil([&] { return seen(temporary + u"/mroom1"); }));

    // A persistent room: the box is not offered, and the room is bookmarked.
    Invite(peer, kept, u"Stay");
    ASSERT_TRUE(PumpUntil([&] { return Shown() != nullptr; }));
    window = Shown();
    EXPECT_FALSE(window->chkBookmarkList->isVisible());
    EXPECT_TRUE(window->chkBookmarkList->isChecked());
    window->btnAccept->click();
    ASSERT_TRUE(PumpUntil([&] { return window.isNull(); }));
    EXPECT_TRUE(form->ConferenceTree->FindBookmark(kept));
    EXPECT_TRUE(PumpUntil([&] { return seen(kept + u"/mroom1"); }));

    // Another room: the box is offered; Decline reaches the inviter.
    Invite(peer, other, u"Maybe");
    ASSERT_TRUE(PumpUntil([&] { return Shown() != nullptr; }));
    window = Shown();
    EXPECT_NE(window->lblRoom->text().indexOf(QString::fromStdU16String(other)), -1) << window->lblRoom->text().toStdString();
    EXPECT_TRUE(window->chkBookmarkList->isVisible());
    window->btnDecline->click();
    ASSERT_TRUE(PumpUntil([&] { return window.isNull(); }));
    ASSERT_TRUE(PumpUntil([&] { return !declinedBy.empty(); }));
    EXPECT_EQ(JIDWithoutRes(declinedBy[0]), Jid("mroom1"));
    EXPECT_FALSE(seen(other + u"/mroom1"));

    RoomPeer check("mroom1", "check", *loop, false);
    const auto stored = check.StoredRooms();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].first, kept);
    EXPECT_TRUE(boxes.empty()) << boxes.front().toStdString();
}

// Hidden: Decline only closes the window, nothing reaching the inviter; Accept
// with the bookmark box ticked and "No" to joining joins nothing and stores no
// bookmark (one would join the room at the next login).
TEST_F(InvitedServerTest, WhileHiddenDeclineOnlyClosesAndNoToJoiningStoresNoBookmark)
{
    LogInWithoutRooms("mroom1");
    std::vector<WideString> fromUs; // what the inviter received that names us
    RoomPeer peer("mroom2", "desk", *loop);
    const WideString declined = Room("mr-hid-decline"), refused = Room("mr-hid-refuse");
    ASSERT_TRUE(peer.Enter(declined, u"Peer"));
    ASSERT_TRUE(peer.Enter(refused, u"Peer"));
    peer.js.RegisterCallback("/packet", {[&](const std::string&, TXMLTag* tag) {
                                 if (const WideString xml = tag->XML(); xml.find(u"mroom1") != WideString::npos)
                                     fromUs.push_back(xml);
                             }});
    form->Action("Ac_Status_Hide")->trigger();
    ASSERT_TRUE(PumpUntil([&] { return UserHidden(); }));

    Invite(peer, declined, u"Come");
    ASSERT_TRUE(PumpUntil([&] { return Shown() != nullptr; }));
    QPointer<TfrmInited> window = Shown();
    window->btnDecline->click();
    ASSERT_TRUE(PumpUntil([&] { return window.isNull(); }));

    Invite(peer, refused, u"Come too");
    ASSERT_TRUE(PumpUntil([&] { return Shown() != nullptr; }));
    window = Shown();
    window->chkBookmarkList->setChecked(true);
    int asked = 0;
    SetJoinWhileHiddenQuestion([&] {
        ++asked;
        return false;
    });
    window->btnAccept->click();
    ASSERT_TRUE(PumpUntil([&] { return window.isNull(); }));
    SetJoinWhileHiddenQuestion({});
    EXPECT_EQ(asked, 1);
    // Time for anything that would go.
    (void)PumpUntil([] { return false; }, std::chrono::seconds(1));
    EXPECT_TRUE(fromUs.empty()) << WideToUtf8(fromUs.front());
    EXPECT_FALSE(form->ConferenceTree->FindBookmark(refused));
    RoomPeer check("mroom1", "check", *loop, false);
    EXPECT_TRUE(check.StoredRooms().empty());
}

// What came to one login ends with it: invitations to one room show in one
// window, which closes at the logout, and the next account finds nothing of
// it (no window to accept, no room joined, no bookmark stored).
TEST_F(InvitedServerTest, AnInvitationEndsWithItsLoginInOneWindowPerRoom)
{
    LogInWithoutRooms("mroom1");
    RoomPeer peer("mroom2", "desk", *loop);
    const WideString room = Room("mr-ends"), barrier = Room("mr-barrier");
    ASSERT_TRUE(peer.Enter(room, u"Peer"));
    ASSERT_TRUE(peer.Enter(barrier, u"Peer"));
    const auto windows = [](const WideString& jid) {
        std::vector<TfrmInited*> found;
        for (QWidget* window : QApplication::topLevelWidgets())
            if (auto* invited = dynamic_cast<TfrmInited*>(window);
                invited && invited->isVisible() && invited->RoomJID() == jid)
                found.push_back(invited);
        return found;
    };
    // The invitations as they reach the program (the room dialogs see each in
    // the same turn of the loop).
    sinks.push_back(MakeCom<vxtest::TEventSink>(EVENT_XMPP_CONFERENCE_INVITE, &fired));
    hooks.push_back(DoHookEvent(EVENT_XMPP_CONFERENCE_INVITE, sinks.back().Get()));
    const auto invitations = [&] {
        return std::count_if(fired.begin(), fired.end(),
                             [](const vxtest::TFired& f) { return f.path == EVENT_XMPP_CONFERENCE_INVITE; });
    };
    Invite(peer, room, u"First");
    Invite(peer, room, u"Again");
    ASSERT_TRUE(PumpUntil([&] { return windows(room).size() == 1; }));
    const QPointer<TfrmInited> window = windows(room).front();
    // Two rooms' invitations may come in either order: the other room's is
    // sent once this window is up.
    Invite(peer, barrier, u"After both");
    ASSERT_TRUE(PumpUntil([&] { return invitations() == 3; }));
    loop->ProcessMessages();
    // The second invitation to the room marked its window; it opened no other.
    ASSERT_EQ(windows(room).size(), 1u);
    EXPECT_EQ(windows(room).front(), window.data());
    EXPECT_EQ(window->memMessage->toPlainText(), QStringLiteral("First"));
    // One invitation window at a time: the other room's waits for this one.
    EXPECT_TRUE(windows(barrier).empty());

    form->AcLogout();
    ASSERT_TRUE(PumpUntil([&] { return !form->LoggedIn(); }));
    EXPECT_TRUE(PumpUntil([&] { return window.isNull(); })) << "the invitation outlived its login";
    // What waited went with the login.
    loop->ProcessMessages();
    EXPECT_TRUE(windows(barrier).empty());
    EXPECT_TRUE(windows(room).empty());
    form.reset();

    LogInWithoutRooms("mroom3");
    if (window)
        window->btnAccept->click();
    loop->ProcessMessages();
    EXPECT_TRUE(frames.empty());
    RoomPeer check("mroom3", "check", *loop, false);
    EXPECT_TRUE(check.StoredRooms().empty());
}

// A stranger who owns two rooms invites once through one and again and again
// through the other: one window per room, in turn, each declined once; and
// an invitation to a room whose window is open (the user was sent out of
// it) opens nothing and is not answered.
TEST_F(InvitedServerTest, RepeatedInvitationsThroughTwoRoomsOneWindowAndOneDeclinePerRoom)
{
    LogInWithoutRooms("mroom1");
    std::map<WideString, int> declines; // per room
    RoomPeer peer("mroom2", "desk", *loop);
    const WideString once = Room("mr-once"), often = Room("mr-often");
    ASSERT_TRUE(peer.Enter(once, u"Peer"));
    ASSERT_TRUE(peer.Enter(often, u"Peer"));
    peer.js.RegisterCallback("/packet/message", {[&](const std::string&, TXMLTag* tag) {
                                 for (const TXMLTag* x : tag->QueryTags(u"x"))
                                     if (x->GetFirstTag(u"decline"))
                                         ++declines[JIDWithoutRes(tag->GetAttribute(u"from"))];
                             }});
    sinks.push_back(MakeCom<vxtest::TEventSink>(EVENT_XMPP_CONFERENCE_INVITE, &fired));
    hooks.push_back(DoHookEvent(EVENT_XMPP_CONFERENCE_INVITE, sinks.back().Get()));
    const auto arrived = [&](std::size_t count) {
        return PumpUntil([&] {
            return static_cast<std::size_t>(std::count_if(fired.begin(), fired.end(), [](const vxtest::TFired& f) {
                       return f.path == EVENT_XMPP_CONFERENCE_INVITE;
                   })) >= count;
        });
    };
    // Every window that came up, in order.
    std::vector<QPointer<TfrmInited>> seen;
    const auto watch = [&] {
        for (QWidget* window : QApplication::topLevelWidgets())
            if (auto* invited = dynamic_cast<TfrmInited*>(window); invited && invited->isVisible() &&
                std::find(seen.begin(), seen.end(), invited) == seen.end())
                seen.push_back(invited);
        return seen.size();
    };
    const auto settled = [&] {
        (void)PumpUntil([&] { return watch() > 4; }, std::chrono::seconds(1));
        return watch();
    };

    Invite(peer, once, u"Once");
    ASSERT_TRUE(arrived(1));
    for (int i = 1; i <= 5; ++i)
        Invite(peer, often, u"Often " + Utf8ToWide(std::to_string(i)));
    ASSERT_TRUE(arrived(6));
    ASSERT_EQ(settled(), 1u);
    ASSERT_EQ(seen[0]->RoomJID(), once);
    EXPECT_EQ(WaitingInvitations(), 1u);

    seen[0]->btnDecline->click();
    ASSERT_TRUE(PumpUntil([&] { return watch() == 2; }));
    ASSERT_EQ(seen[1]->RoomJID(), often);
    EXPECT_EQ(seen[1]->memMessage->toPlainText(), QStringLiteral("Often 1"));
    // Shown, the room's further invitations open nothing either.
    Invite(peer, often, u"Often 6");
    Invite(peer, once, u"Once more");
    ASSERT_TRUE(arrived(8));
    seen[1]->btnDecline->click();
    // The room whose invitation was shown already, then declined, comes once more.
    ASSERT_TRUE(PumpUntil([&] { return watch() == 3; }));
    EXPECT_EQ(seen[2]->RoomJID(), once);
    EXPECT_EQ(seen[2]->memMessage->toPlainText(), QStringLiteral("Once more"));
    seen[2]->btnDecline->click();
    EXPECT_EQ(settled(), 3u);
    ASSERT_TRUE(PumpUntil([&] { return declines[once] == 2 && declines[often] == 1; }));
    (void)PumpUntil([] { return false; }, std::chrono::seconds(1));
    EXPECT_EQ(declines[once], 2);
    EXPECT_EQ(declines[often], 1);

    // In the room, then sent out of it by its owner: its window stays open,
    // and an invitation to it marks that window, nothing more.
    Invite(peer, often, u"Come in");
    ASSERT_TRUE(PumpUntil([&] { return watch() == 4; }));
    seen[3]->chkBookmarkList->setChecked(false);
    seen[3]->btnAccept->click();
    ASSERT_TRUE(PumpUntil([&] { return seen[3].isNull(); }));
    ASSERT_EQ(frames.size(), 1u);
    ASSERT_TRUE(Joined(frames[0]->Room()));
    ASSERT_TRUE(peer.Call(u"type='set' to='" + often + u"'",
                          u"<query xmlns='http://jabber.org/protocol/muc#admin'><item nick='mroom1' role='none'/></query>"));
    ASSERT_TRUE(PumpUntil([&] {
        TVxXMPPRoomState state = XMPPrsConnected;
        return Succeeded(frames[0]->Room()->Get_RoomState(&state)) && state == XMPPrsDisconnected;
    }));
    ASSERT_EQ(frames.size(), 1u);
    Invite(peer, often, u"Back");
    ASSERT_TRUE(arrived(10));
    EXPECT_EQ(settled(), 4u);
    EXPECT_EQ(declines[often], 1);
    EXPECT_TRUE(boxes.empty()) << boxes.front().toStdString();
}

// Invitations come unasked, while the user may be typing elsewhere: each
// window opens without taking the keyboard from the window the user types in
// and under it; the user brings it up. So does one that waited, opening as
// the user declines or accepts the one before with the mouse: then no window
// of the program is active, and the desktop gives the keyboard back a moment
// later to the window the user returns to (here the test plays the desktop,
// as the harness's X server has no window manager).
TEST_F(InvitedServerTest, AnInvitationLeavesTheKeyboardWhereTheUserTypes)
{
    LogInWithoutRooms("mroom1");
    RoomPeer peer("mroom2", "desk", *loop);
    const WideString first = Room("mr-typing"), next = Room("mr-typing-next"), last = Room("mr-typing-last");
    for (const WideString& room : {first, next, last})
        ASSERT_TRUE(peer.Enter(room, u"Peer"));
    sinks.push_back(MakeCom<vxtest::TEventSink>(EVENT_XMPP_CONFERENCE_INVITE, &fired));
    hooks.push_back(DoHookEvent(EVENT_XMPP_CONFERENCE_INVITE, sinks.back().Get()));
    // Two rooms' invitations may come in either order: each is sent once the
    // one before has arrived.
    const auto invite = [&](const WideString& room, const WideString& reason) {
        const auto before = fired.size();
        Invite(peer, room, reason);
        return PumpUntil([&] { return fired.size() > before; });
    };
    // The conversation the user is typing in, over the whole screen: any
    // window that opens lies under it.
    QWidget chat;
    chat.setWindowTitle(QStringLiteral("chat"));
    auto* composer = new QTextEdit(&chat);
    chat.setGeometry(QGuiApplication::primaryScreen()->geometry());
    chat.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&chat));
    vxtest::XTestClient x;
    ASSERT_TRUE(x.Ok());
    const auto typing = [&] {
        // Asked again until the X server has handed the focus over.
        return PumpUntil([&] {
            if (!chat.isActiveWindow())
                chat.activateWindow();
            composer->setFocus();
            return chat.isActiveWindow() && QApplication::focusWidget() == composer;
        });
    };
    // The invitation window is up: any activation the X server sent has arrived.
    const auto keyboardStaysWithTheUser = [&](TfrmInited* window, const char* text) {
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        QGuiApplication::sync();
        QCoreApplication::processEvents();
        EXPECT_FALSE(window->isActiveWindow());
        EXPECT_NE(QApplication::activeWindow(), window);
        // It stays under the window the user is in (the X server's own
        // stacking, asked at the window's middle).
        EXPECT_EQ(QApplication::topLevelAt(window->geometry().center()), &chat);
        if (QApplication::activeWindow()) {
            EXPECT_EQ(QApplication::activeWindow(), &chat);
            EXPECT_EQ(QApplication::focusWidget(), composer);
        }
        // Typed as the user types: the X server hands the keys to the window
        // that has the keyboard, whichever it is.
        const QString expected = composer->toPlainText() + QString::fromLatin1(text);
        for (const char* c = text; *c; ++c)
            x.Type({static_cast<xcb_keysym_t>(*c)});
        EXPECT_TRUE(PumpUntil([&] { return composer->toPlainText() == expected; }))
            << composer->toPlainText().toStdString();
    };
    // The user brings the window up, as the desktop does on a click on its
    // entry, and clicks the button with the mouse.
    const auto answer = [&](TfrmInited* window, QPushButton* button) {
        ASSERT_TRUE(PumpUntil([&] {
            window->raise();
            if (!window->isActiveWindow())
                window->activateWindow();
            return window->isActiveWindow();
        }));
        const QPoint at = button->mapToGlobal(button->rect().center());
        ASSERT_TRUE(PumpUntil([&] {
            window->raise();
            return QApplication::widgetAt(at) == button;
        }));
        x.Click(at.x(), at.y());
    };

    ASSERT_TRUE(typing());
    ASSERT_TRUE(invite(first, u"First"));
    ASSERT_TRUE(PumpUntil([&] { return Shown() != nullptr; }));
    QPointer<TfrmInited> window = Shown();
    EXPECT_EQ(window->RoomJID(), first);
    keyboardStaysWithTheUser(window, "one");

    // Two more wait for it. The user declines it: the next opens as it goes.
    ASSERT_TRUE(invite(next, u"Next"));
    ASSERT_TRUE(invite(last, u"Last"));
    answer(window, window->btnDecline);
    ASSERT_TRUE(PumpUntil([&] { return window.isNull() && Shown() != nullptr; }));
    window = Shown();
    EXPECT_EQ(window->RoomJID(), next);
    ASSERT_TRUE(typing());
    keyboardStaysWithTheUser(window, " two");
    EXPECT_EQ(composer->toPlainText(), QStringLiteral("one two"));

    // The user accepts it: the room's window opens, the last invitation's
    // opens as this one goes, and it lies under the room's window.
    window->chkBookmarkList->setChecked(false);
    const std::size_t framesBefore = frames.size();
    answer(window, window->btnAccept);
    ASSERT_TRUE(PumpUntil([&] { return window.isNull() && Shown() != nullptr && frames.size() > framesBefore; }));
    window = Shown();
    EXPECT_EQ(window->RoomJID(), last);
    EXPECT_EQ(frames.back()->JID(), next);
    QWidget* room = frames.back()->window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(room));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    QGuiApplication::sync();
    QCoreApplication::processEvents();
    EXPECT_FALSE(window->isActiveWindow());
    EXPECT_TRUE(x.Above(static_cast<xcb_window_t>(room->winId()), static_cast<xcb_window_t>(window->winId())));

    answer(window, window->btnDecline);
    ASSERT_TRUE(PumpUntil([&] { return window.isNull(); }));
    EXPECT_TRUE(boxes.empty()) << boxes.front().toStdString();
}

TEST_F(InvitedServerTest, TheRoomGuideListsTheServicesRooms)
{
    LogInWithoutRooms("mroom1");
    RoomPeer peer("mroom2", "desk", *loop);
    const WideString listed = Room("mr-listed");
    ASSERT_TRUE(peer.Enter(listed, u"Peer"));
    QAction* add = form->Action("Ac_AddRoom");
    ASSERT_TRUE(add);
    bool listedShown = false, otherIgnored = false;
    WhenShown<TfrmRoomGuide>([&](TfrmRoomGuide& guide) {
        guide.rdbSearch->setChecked(true);
        guide.btnOK->click();
        EXPECT_EQ(guide.State(), 1);
        const auto row = [&](const WideString& jid) {
            const auto found = guide.lsvRooms->findItems(QString::fromStdU16String(jid), Qt::MatchExactly, 1);
            return found.isEmpty() ? nullptr : found.front();
        };
        listedShown = PumpUntil([&] { return row(listed) != nullptr; });
        if (!listedShown)
            return guide.reject();
        // Name and address show whole: their columns widen to them.
        for (const int column : {0, 1}) {
            const int text = guide.lsvRooms->fontMetrics().horizontalAdvance(row(listed)->text(column));
            EXPECT_GT(guide.lsvRooms->columnWidth(column), text) << column;
            EXPECT_GE(guide.lsvRooms->columnWidth(column), column == 0 ? 80 : 200) << column;
        }
        // The answer of another service leaves the list as it is.
        const int rows = guide.lsvRooms->topLevelItemCount();
        ComPtr<IVxXMPPService> pubsub;
        OleCheck(GetXMPPSession()->QueryServices(Utf8ToWide(Server().PubSubHost()), {}, pubsub.ReleaseAndGetAddressOf()));
        OleCheck(pubsub->BrowseItem(VARIANT_TRUE));
        loop->ProcessMessages();
        otherIgnored = guide.lsvRooms->topLevelItemCount() == rows && row(listed);
        guide.lsvRooms->setCurrentItem(row(listed));
        EXPECT_TRUE(guide.btnOK->isEnabled());
        EXPECT_EQ(guide.GetRoomName(), u"mr-listed");
        EXPECT_EQ(guide.GetServer(), MucHost());
        guide.btnOK->click();
    });
    add->trigger();
    EXPECT_TRUE(listedShown);
    EXPECT_TRUE(otherIgnored);
    // Bookmarked with automatic join, and its window opened.
    EXPECT_TRUE(form->ConferenceTree->FindBookmark(listed));
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0]->JID(), listed);
    EXPECT_TRUE(boxes.empty()) << boxes.front().toStdString();
}

} // namespace
