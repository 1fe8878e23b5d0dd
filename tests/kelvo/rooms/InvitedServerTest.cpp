// Invitations from a second account to the main window's account against
// the harness's ejabberd: inviter and reason shown; a "tmp_" room offers no
// bookmark and gets none; a persistent room is bookmarked; Accept joins (the
// inviter sees it); Decline reaches the inviter; the window frees itself.
// The room guide's search page lists the conference service's rooms.
#include "RoomsServerFixture.h"

#include "Components/VxComponent/VxClickLabel.h"
#include "VxCommon/VxUtils.h"
#include "kelvo/rooms/Invited.h"
#include "kelvo/rooms/RoomGuide.h"

#include <QAction>
#include <QCheckBox>
#include <QRadioButton>
#include <QTreeWidget>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>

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

    // A temporary room: inviter and reason, no bookmark box; Accept joins and frees the window.
    Invite(peer, temporary, u"Join us");
    ASSERT_TRUE(PumpUntil([&] { return Shown() != nullptr; }));
    QPointer<TfrmInited> window = Shown();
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
    Invite(peer, room, u"First");
    Invite(peer, room, u"Again");
    Invite(peer, barrier, u"After both");
    ASSERT_TRUE(PumpUntil([&] { return windows(room).size() == 1; }));
    const QPointer<TfrmInited> window = windows(room).front();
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
