// The one-to-one frame with a second account: frame1 is the user, frame2 a
// contact subscribed both ways, frame3 a stranger. Chat states, a bare JID
// turning full, the tool bar (the call and assistance buttons shown) by what
// the peer is and a stranger becoming a
// contact while the chat is open, inviting into a new room,
// closing while the page has transfers, the end of a busy call, Logout and
// Exit with a tab open in tabbed mode, and a message notice opening its
// conversation.
#include "../roster/RoomPeer.h"
#include "ChatFormFixture.h"
#include "FakeJingleSessions.h"

#include "Components/VxComponent/VxChatEngine.h"
#include "Components/VxComponent/VxPageControl.h"
#include "VxCommon/VxComObj.h"
#include "kelvo/chat/ComposerEditor.h"
#include "kelvo/chat/OccupantPersons.h"
#include "kelvo/chatpages/ChatPageControl.h"
#include "kelvo/portal/LoopbackHttpServer.h"
#include "kelvo/portal/PortalTestSupport.h"
#include "support/TempDir.h"
#include "kelvo/chat/FormSend.h"
#include "kelvo/chat/TabbedRouter.h"
#include "kelvo/contacts/Subscription.h"
#include "kelvo/core/HostEvents.h"
#include "kelvo/pickers/InviteMuti.h"
#include "kelvo/forms/MessagePop.h"
#include "Components/VxComponent/VxClickLabel.h"
#include "kelvo/forms/PopMsg.h"
#include "kelvo/messagecentre/MessageForm.h"
#include "kelvo/messagecentre/MsgCenterForm.h"
#include "kelvo/messages/MessagePool.h"
#include "kelvo/plugins/FrameFunction.h"
#include "kelvo/recent/RecentTree.h"
#include "kelvo/roster/ConferenceTree.h"
#include "kelvo/roster/RosterTree.h"
#include "kelvo/userinfo/UserInfo.h"
#include "kelvo/vcard/VCardView.h"
#include "VxCommon/VxUtils.h"
#include "VxCommon/VxWideStringList.h"
#include "kelvo/core/JIDRoutines.h"

#include <QDropEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <fstream>

#include <unistd.h>

using namespace vx;
using namespace vx::host;
using vxtest::CorePeer;

namespace {

// The room window as the router makes it here: it only joins its room.
class JoiningRoomFrame : public TVxRoomChatFrame {
public:
    using TVxRoomChatFrame::TVxRoomChatFrame;
    void EnterRoom() override { OleCheck(Room()->Join()); }
    void Activated() override {}
    void Deactivated() override {}
};

// A call session as the frame knows it: its id.
class ScriptedSession : public VxImplements<TVxDispatchObject, IVxJingleSession> {
public:
    explicit ScriptedSession(WideString id) : FID(std::move(id)) {}
    HRESULT Start() override { return S_OK; }
    HRESULT Terminate() override { return S_OK; }
    HRESULT Get_State(TVxJingleSessionState* r) override { return *r = XMPPJssInitiate, S_OK; }
    HRESULT Get_Initiator(WideString* r) override { return r->clear(), S_OK; }
    HRESULT Get_Responder(WideString* r) override { return r->clear(), S_OK; }
    HRESULT Get_SessionID(WideString* r) override { return *r = FID, S_OK; }
    HRESULT Set_SessionID(const WideString& v) override { return FID = v, S_OK; }
    HRESULT Get_JID(WideString* r) override { return r->clear(), S_OK; }
    HRESULT Get_UsedTime(std::int32_t* r) override { return *r = 0, S_OK; }
    HRESULT Get_LastError(std::int32_t* r) override { return *r = 0, S_OK; }

private:
    WideString FID;
};

class ChatFormPeerTest : public vxtest::ChatFormFixture {
protected:
    // Answers disco#info of the peer with the Jingle feature, and with the
    // remote-assistance profile when asked to.
    static void OfferJingle(CorePeer& peer, bool assistance = false)
    {
        const WideString more =
            assistance ? u"<feature var='http://jabber.org/protocol/si/profile/remote-assistance'/>" : u"";
        peer.js.RegisterCallback(
            "/packet/iq[@type=\"get\"]/query[@xmlns=\"http://jabber.org/protocol/disco#info\"]",
            {[&peer, more](const std::string&, TXMLTag* tag) {
                peer.Send(u"<iq type='result' id='" + tag->GetAttribute(u"id") + u"' to='" + tag->GetAttribute(u"from") +
                          u"'><query xmlns='http://jabber.org/protocol/disco#info'><identity category='client' "
                          u"type='pc'/><feature var='http://jabber.org/protocol/disco#info'/><feature "
                          u"var='urn:xmpp:jingle:1'/>" + more + u"</query></iq>");
            }});
    }
    bool Online(const WideString& jid)
    {
        ComPtr<IVxXMPPRoster> roster;
        ComPtr<IVxXMPPRosterItem> item;
        ComPtr<IVxXMPPPresence> presence;
        TVxXMPPPresenceShow show = XMPPswOffline;
        return Succeeded(GetXMPPSession()->Get_Roster(roster.ReleaseAndGetAddressOf())) && roster &&
               Succeeded(roster->Get_Items(Variant(jid), item.ReleaseAndGetAddressOf())) && item &&
               Succeeded(item->Get_Presence(presence.ReleaseAndGetAddressOf())) && presence &&
               Succeeded(presence->Get_Show(&show)) && show != XMPPswOffline;
    }
};

TEST_F(ChatFormPeerTest, ChatStatesAndABareJIDTurningFull)
{
    Befriend();
    // The peer comes online only once the frame is open on its bare JID.
    CorePeer peer("frame2", "desk", false);
    LogInAs("frame1");
    const WideString two = Jid("frame2");
    TfrmChat* frame = Open(two);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->JID(), two);
    EXPECT_FALSE(Online(two));

    peer.Send(u"<presence><show>away</show></presence>");
    ASSERT_TRUE(PumpUntil([&] { return Online(two); }));
    ASSERT_TRUE(PumpUntil([&] { return frame->JID() == two + u"/desk"; })) << WideToUtf8(frame->JID());
    const WideString me = GetOwnFullJID();
    peer.Send(u"<message to='" + me + u"' type='chat'><body>probe</body></message>");
    ASSERT_TRUE(Shows(*frame, "appendMessage", 1));
    // Chat states as the library reads them: message events.
    peer.Send(u"<message to='" + me + u"' type='chat'><x xmlns='jabber:x:event'><composing/><id/></x></message>");
    ASSERT_TRUE(PumpUntil([&] { return frame->NoticeShown(); }));
    EXPECT_EQ(WideToUtf8(frame->NoticeText()), "composing...");
    // The bar stands above the view, not over the first message's header.
    EXPECT_TRUE(PumpUntil([&] {
        return frame->pnlNotify->isVisible() && frame->pnlNotify->height() == 20 &&
               frame->memRecive->y() >= frame->pnlNotify->geometry().bottom() + 1;
    })) << frame->memRecive->y() << " " << frame->pnlNotify->geometry().bottom();
    peer.Send(u"<message to='" + me + u"' type='chat'><x xmlns='jabber:x:event'><paused/><id/></x></message>");
    ASSERT_TRUE(PumpUntil([&] { return !frame->NoticeShown(); }));
    // Gone, it gives the view its top back.
    EXPECT_TRUE(PumpUntil([&] { return frame->memRecive->y() == 0; })) << frame->memRecive->y();

    // Started twice, the frame still claims a message once.
    peer.Send(u"<message to='" + me + u"' type='chat'><body>after the switch</body></message>");
    ASSERT_TRUE(Shows(*frame, "appendMessage", 2));
    EXPECT_EQ(Bodies(*frame, "appendMessage"), (std::vector<std::string>{"probe", "after the switch"}));
    EXPECT_EQ(Router().FindFrame(two + u"/desk"), frame);
}

// A contact that logs out and comes back under a new resource keeps talking
// in the window that was open: no second window, nothing left in the pool,
// and the window follows the new resource.
TEST_F(ChatFormPeerTest, AContactBackUnderANewResourceStaysInItsWindow)
{
    Befriend();
    LogInAs("frame1");
    const WideString two = Jid("frame2");
    const WideString me = GetOwnFullJID();
    TfrmChat* frame = nullptr;
    {
        CorePeer desk("frame2", "desk");
        ASSERT_TRUE(PumpUntil([&] { return Online(two); }));
        frame = Open(desk.FullJid());
        ASSERT_NE(frame, nullptr);
        EXPECT_EQ(frame->JID(), two + u"/desk");
        desk.Send(u"<message to='" + me + u"' type='chat'><body>from the desk</body></message>");
        ASSERT_TRUE(Shows(*frame, "appendMessage", 1));
    }
    ASSERT_TRUE(PumpUntil([&] { return frame->JID() == two; })) << WideToUtf8(frame->JID());

    CorePeer laptop("frame2", "laptop");
    ASSERT_TRUE(PumpUntil([&] { return frame->JID() == two + u"/laptop"; })) << WideToUtf8(frame->JID());
    laptop.Send(u"<message to='" + me + u"' type='chat'><body>from the laptop</body></message>");
    ASSERT_TRUE(Shows(*frame, "appendMessage", 2));
    EXPECT_EQ(Bodies(*frame, "appendMessage"), (std::vector<std::string>{"from the desk", "from the laptop"}));
    std::int32_t open = -1;
    OleCheck(MsgConcentrator()->GetCount(&open));
    EXPECT_EQ(open, 1);
    EXPECT_EQ(Router().FindFrame(laptop.FullJid()), frame);
    EXPECT_EQ(MessagePool()->GetCount(), 0);

    // Opened again for the new resource, the window shows the whole
    // conversation from the store.
    OleCheck(MsgConcentrator()->CloseAll());
    TfrmChat* again = Open(laptop.FullJid());
    ASSERT_NE(again, nullptr);
    ASSERT_TRUE(Shows(*again, "appendHistoryMessage", 2));
    EXPECT_EQ(Bodies(*again, "appendHistoryMessage"), (std::vector<std::string>{"from the desk", "from the laptop"}));
}

// With a window of its own for each of two resources, the window of the
// resource that leaves stays with it; the other carries on.
TEST_F(ChatFormPeerTest, AResourceLeavingBesideAnotherWithAWindowKeepsItsWindow)
{
    Befriend();
    LogInAs("frame1");
    const WideString two = Jid("frame2");
    CorePeer laptop("frame2", "laptop");
    TfrmChat* desk = nullptr;
    {
        CorePeer deskPeer("frame2", "desk");
        ASSERT_TRUE(PumpUntil([&] { return Online(two); }));
        desk = Open(deskPeer.FullJid());
        ASSERT_NE(desk, nullptr);
        ASSERT_NE(Open(laptop.FullJid()), nullptr);
        ASSERT_NE(Open(laptop.FullJid()), desk);
    }
    laptop.Send(u"<message to='" + GetOwnFullJID() + u"' type='chat'><body>still here</body></message>");
    TfrmChat* other = Open(laptop.FullJid());
    ASSERT_NE(other, nullptr);
    ASSERT_TRUE(Shows(*other, "appendMessage", 1));
    EXPECT_EQ(desk->JID(), two + u"/desk");
    EXPECT_TRUE(Bodies(*desk, "appendMessage").empty());
}

TEST_F(ChatFormPeerTest, ToolBarFollowsWhatThePeerIs)
{
    Befriend();
    CorePeer desk("frame2", "desk"), laptop("frame2", "laptop"), office("frame2", "office");
    OfferJingle(laptop);
    OfferJingle(office, true);
    LogInAs("frame1");
    const WideString two = Jid("frame2"), ghost = u"ghost@" + Utf8ToWide(Server().Domain());
    ComPtr<IVxXMPPRoster> roster;
    OleCheck(GetXMPPSession()->Get_Roster(roster.ReleaseAndGetAddressOf()));
    OleCheck(roster->Add(ghost, u"Ghost", u"", VARIANT_FALSE));
    ASSERT_TRUE(PumpUntil([&] { return Online(two); }));

    struct Case {
        WideString jid;
        bool sendFile, call, assistance, addFriend;
        const char* what;
    };
    const Case cases[] = {
        {Jid("frame3"), false, false, false, true, "a stranger"},
        {ghost, true, false, false, true, "an offline contact"},
        {two + u"/desk", true, false, false, false, "online, no calls offered"},
        {two + u"/laptop", true, true, false, false, "online, calls offered"},
        {two + u"/office", true, true, true, false, "online, calls and assistance offered"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TfrmChat* frame = Open(c.jid);
        ASSERT_NE(frame, nullptr);
        if (c.call) {
            EXPECT_TRUE(PumpUntil([&] { return frame->btnCall->isEnabled(); }));
        }
        if (c.assistance) {
            EXPECT_TRUE(PumpUntil([&] { return frame->btnAssistance->isEnabled(); }));
        }
        // A user sees both media buttons in every conversation; whether they
        // work is their enabled state.
        EXPECT_FALSE(frame->btnCall->isHidden());
        EXPECT_FALSE(frame->btnAssistance->isHidden());
        EXPECT_EQ(frame->btnSendFile->isEnabled(), c.sendFile);
        EXPECT_EQ(frame->btnCall->isEnabled(), c.call);
        EXPECT_EQ(frame->btnAssistance->isEnabled(), c.assistance);
        EXPECT_TRUE(frame->btnInvite->isEnabled());
        EXPECT_EQ(!frame->btnAddFriend->isHidden(), c.addFriend);
        // The notice comes as the window opens and goes by itself two seconds
        // later, which a busy machine may have passed already: its text says
        // it was given.
        EXPECT_EQ(frame->NoticeText() == u"the user has offline", !c.sendFile);
    }
}

// "Add contact" on a stranger's chat asks it; the stranger accepts and asks
// back, the user accepts too, and with the contact's next presence the button
// goes while the chat stays open.
TEST_F(ChatFormPeerTest, AddContactGoesOnceThePeerIsAContactBothWays)
{
    ForgetBothWays("frame1", "frame3");
    CorePeer stranger("frame3", "desk");
    const WideString me = Jid("frame1"), three = Jid("frame3");
    stranger.js.RegisterCallback("/packet/presence[@type=\"subscribe\"]", {[&](const std::string&, TXMLTag*) {
                                     stranger.Send(u"<presence to='" + me + u"' type='subscribed'/>");
                                     stranger.Send(u"<presence to='" + me + u"' type='subscribe'/>");
                                 }});
    LogInAs("frame1");
    TfrmChat* frame = Open(three);
    ASSERT_NE(frame, nullptr);
    ASSERT_FALSE(frame->btnAddFriend->isHidden());

    step = [&] {
        for (TfrmSubscription* dialog : SubscriptionDialogs())
            if (dialog->isVisible() && dialog->JID() == three)
                dialog->btnOK->click();
    };
    frame->btnAddFriend->click();
    ComPtr<IVxXMPPRoster> roster;
    OleCheck(GetXMPPSession()->Get_Roster(roster.ReleaseAndGetAddressOf()));
    ASSERT_TRUE(PumpUntil([&] {
        ComPtr<IVxXMPPRosterItem> item;
        TVxXMPPSubscriptionState state = XMPPssNone;
        return Succeeded(roster->Get_Items(Variant(three), item.ReleaseAndGetAddressOf())) && item &&
               Succeeded(item->Get_SubscriptionState(&state)) && state == XMPPssBoth;
    }));
    step = nullptr;
    stranger.Send(u"<presence><show>away</show></presence>");
    EXPECT_TRUE(PumpUntil([&] { return frame->btnAddFriend->isHidden(); }));
    EXPECT_EQ(Router().FindFrame(three + u"/desk"), frame);
    ForgetBothWays("frame1", "frame3");
}

TEST_F(ChatFormPeerTest, InviteTurnsTheChatIntoANewRoom)
{
    Befriend();
    CorePeer peer("frame2", "desk");
    LogInAs("frame1");
    std::vector<JoiningRoomFrame*> rooms;
    TVxChatFrameFactory factory = ChatFrameFactory();
    factory.NewRoom = [&rooms](QWidget* owner) {
        rooms.push_back(new JoiningRoomFrame(owner));
        return rooms.back();
    };
    SetChatFrameFactory(factory);
    TfrmChat* frame = Open(peer.FullJid());
    ASSERT_NE(frame, nullptr);
    ASSERT_TRUE(frame->btnInvite->isEnabled());
    // The composer's "..." picks recipients from the same contacts.
    EXPECT_TRUE(frame->frmSend->btnJID->isEnabled());
    bool chosen = false;
    step = [&] {
        if (auto* chooser = dynamic_cast<TfrmInviteMuti*>(QApplication::activeModalWidget()); chooser && !chosen) {
            chosen = true;
            chooser->accept();
        }
    };
    frame->btnInviteClick();
    step = nullptr;
    ASSERT_TRUE(chosen);
    ASSERT_EQ(rooms.size(), 1u);
    const WideString room = rooms[0]->JID();
    EXPECT_EQ(room.rfind(u"tmp_", 0), 0u) << WideToUtf8(room);
    EXPECT_NE(peer.WaitForMessage(room), nullptr);
}

TEST_F(ChatFormPeerTest, ClosingWithTransfersOnThePageAsksFirst)
{
    LogInAs("frame1");
    const WideString three = Jid("frame3");
    TfrmChat* frame = Open(three);
    ASSERT_NE(frame, nullptr);
    QPointer<QWidget> window(frame->window());
    Eval(*frame->memRecive, QStringLiteral("canClose = false"));

    boxAnswer = QMessageBox::Cancel;
    window->close();
    ASSERT_TRUE(PumpUntil([&] { return boxes.size() == 1; }));
    EXPECT_EQ(boxes[0].toStdString(), "there are some file still on transfer, continue?");
    EXPECT_TRUE(Router().FindFrame(three));

    boxAnswer = QMessageBox::Ok;
    window->close();
    ASSERT_TRUE(PumpUntil([&] { return !window; }));
    EXPECT_EQ(boxes.size(), 2u);
    EXPECT_FALSE(Router().FindFrame(three));
}

TEST_F(ChatFormPeerTest, ClosingDuringACallAsksFirst)
{
    LogInAs("frame1");
    const WideString three = Jid("frame3");
    TfrmChat* frame = Open(three);
    ASSERT_NE(frame, nullptr);
    const auto call = MakeCom<vxtest::FakeAudioSession>(u"call-1", three + u"/pc");
    frame->AddSessionTab(call->Unknown());
    QPointer<QWidget> window(frame->window());

    boxAnswer = QMessageBox::Cancel;
    window->close();
    ASSERT_TRUE(PumpUntil([&] { return boxes.size() == 1; }));
    EXPECT_EQ(boxes[0].toStdString(), "there is a active media session still on transfer, continue?");
    EXPECT_TRUE(Router().FindFrame(three));

    boxAnswer = QMessageBox::Ok;
    window->close();
    ASSERT_TRUE(PumpUntil([&] { return !window; }));
    EXPECT_EQ(boxes.size(), 2u);
    EXPECT_FALSE(Router().FindFrame(three));
}

TEST_F(ChatFormPeerTest, ABusyCallEndsWithOneNotice)
{
    LogInAs("frame1");
    TfrmChat* holder = Open(Jid("frame2"));
    TfrmChat* other = Open(Jid("frame3"));
    ASSERT_TRUE(holder && other);
    const WideString sid = u"0123456789ABCDEF0123456789ABCDEF";
    holder->AddSessionTab(MakeCom<ScriptedSession>(sid).As<IVxJingleSession>().Get());
    FreePopupWindows();
    std::int32_t event = 0;
    OleCheck(RegisterEvent(u"/event/xmpp/jingle/session/terminate", &event));
    Variant result;
    OleCheck(FireEvent(event, Variant(std::int32_t(1)), Variant(sid), &result, true));
    (void)RemoveEvent(event);
    ASSERT_NE(SysPopBox(), nullptr);
    EXPECT_EQ(SysPopBox()->lblMain->text().toStdString(), "target is busy now");
    EXPECT_EQ(SysPopBox()->QueueCount(), 0u);
}

// Tabbed windows, a conversation open on the shipped theme (it shows no
// transfers): Logout closes the tab and logs out at the first press.
TEST_F(ChatFormPeerTest, LogoutWithATabOpenInTabbedModeGoesAtOnce)
{
    AddChatViewRoot(QStringLiteral(KELVO_THEMES));
    Config().SetMainConfigBool(Con_Main_ChatConcentrator.Key, true);
    LogInAs("frame1");
    ChatThemePage = Utf8ToWide(KELVO_THEMES "/Default/index.html");
    const WideString three = Jid("frame3");
    TfrmChat* frame = Open(three);
    ASSERT_NE(frame, nullptr);
    ASSERT_NE(dynamic_cast<TfrmMsgConcentrator*>(frame->window()), nullptr);
    ASSERT_TRUE(frame->memRecive->HasScriptMember(QStringLiteral("askCanClose")));

    form->AcLogout();
    EXPECT_TRUE(form->UserLogout());
    std::int32_t open = -1;
    OleCheck(MsgConcentrator()->GetCount(&open));
    EXPECT_EQ(open, 0);
    EXPECT_TRUE(PumpUntil([&] { return !form->LoggedIn(); }));
    EXPECT_TRUE(boxes.empty());
}

// Tabbed windows, a conversation on a page that shows transfers (it is asked
// whether it may close, and answers later): one press of Logout or Exit
// waits for the answer and then goes on by itself; a refusal keeps the
// session and the tab.
TEST_F(ChatFormPeerTest, LogoutWithATabAskingItsPageGoesOnOnceItAgrees)
{
    Config().SetMainConfigBool(Con_Main_ChatConcentrator.Key, true);
    LogInAs("frame1");
    const WideString three = Jid("frame3");
    TfrmChat* frame = Open(three);
    ASSERT_NE(frame, nullptr);
    ASSERT_NE(dynamic_cast<TfrmMsgConcentrator*>(frame->window()), nullptr);
    Eval(*frame->memRecive, QStringLiteral("canClose = false"));
    std::int32_t open = -1;

    // Transfers on the page, the user keeps them: nothing goes.
    boxAnswer = QMessageBox::Cancel;
    form->AcLogout();
    ASSERT_TRUE(PumpUntil([&] { return boxes.size() == 1; }));
    EXPECT_EQ(boxes[0].toStdString(), "there are some file still on transfer, continue?");
    // A round trip to the page lets whatever was posted run first.
    Eval(*frame->memRecive, QStringLiteral("true"));
    EXPECT_FALSE(form->UserLogout());
    EXPECT_TRUE(form->LoggedIn());
    OleCheck(MsgConcentrator()->GetCount(&open));
    EXPECT_EQ(open, 1);
    EXPECT_TRUE(Router().FindFrame(three));

    // The user lets them go: the same single press logs out.
    boxAnswer = QMessageBox::Ok;
    form->AcLogout();
    ASSERT_TRUE(PumpUntil([&] { return !form->LoggedIn(); }));
    EXPECT_EQ(boxes.size(), 2u);
    OleCheck(MsgConcentrator()->GetCount(&open));
    EXPECT_EQ(open, 0);
}

TEST_F(ChatFormPeerTest, ExitWithATabAskingItsPageGoesAtTheFirstPress)
{
    Config().SetMainConfigBool(Con_Main_ChatConcentrator.Key, true);
    LogInAs("frame1");
    TfrmChat* frame = Open(Jid("frame3"));
    ASSERT_NE(frame, nullptr);
    ASSERT_NE(dynamic_cast<TfrmMsgConcentrator*>(frame->window()), nullptr);
    ASSERT_TRUE(frame->memRecive->HasScriptMember(QStringLiteral("appendFileRecvMessage")));

    // The page has nothing to finish: Exit ends the session and the loop.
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
    EXPECT_FALSE(timedOut);
    EXPECT_TRUE(form->ExitRequested());
    EXPECT_FALSE(form->LoggedIn());
    EXPECT_TRUE(boxes.empty());
}

// A message nobody's window claims waits in the pool under a notice; a click
// on the notice opens the conversation, which takes the message.
TEST_F(ChatFormPeerTest, ClickingAMessageNoticeOpensTheConversation)
{
    Befriend();
    LogInAs("frame1");
    CorePeer peer("frame2", "desk");
    const WideString from = peer.FullJid();
    peer.Send(u"<message to='" + GetOwnFullJID() + u"' type='chat'><body>are you there?</body></message>");
    ASSERT_TRUE(PumpUntil([] { return MessagePopWindow() && MessagePopWindow()->isVisible(); }));
    TfrmMessagePop* pop = MessagePopWindow();
    ASSERT_NE(pop->CurrentMessage(), nullptr);
    EXPECT_EQ(Router().FindFrame(from), nullptr);

    QTest::mouseClick(pop->lblMain, Qt::LeftButton);
    ASSERT_TRUE(PumpUntil([&] { return Router().FindFrame(from) != nullptr; }));
    auto* frame = dynamic_cast<TfrmChat*>(Router().FindFrame(from));
    ASSERT_NE(frame, nullptr);
    EXPECT_TRUE(frame->window()->isVisible());
    // The store recorded it as it came: the window shows it among the log's lines.
    EXPECT_TRUE(Shows(*frame, "appendHistoryMessage", 1));
    EXPECT_EQ(Bodies(*frame, "appendHistoryMessage"), std::vector<std::string>{"are you there?"});
    EXPECT_EQ(MessagePool()->GetCount(), 0);
    EXPECT_FALSE(pop->isVisible());

    // A message without a type is a normal one: its notice opens the message centre.
    peer.Send(u"<message to='" + GetOwnFullJID() + u"'><subject>memo</subject><body>read me</body></message>");
    ASSERT_TRUE(PumpUntil([&] { return pop->isVisible() && pop->CurrentMessage(); }));
    QTest::mouseClick(pop->lblMain, Qt::LeftButton);
    ASSERT_NE(GetMsgCenterForm(), nullptr);
    EXPECT_TRUE(GetMsgCenterForm()->isVisible());
    EXPECT_FALSE(pop->isVisible());
    FreeMsgCenterForm();
}

// A contact writes from two resources and a stranger writes, all in a
// moment: the contact is one notice (its conversation takes what both
// resources wrote), whose click opens that conversation with both messages;
// the stranger's notice follows and opens the stranger's own.
TEST_F(ChatFormPeerTest, AContactOnTwoResourcesIsOneNoticeBesideAnotherSenders)
{
    Befriend();
    LogInAs("frame1");
    const WideString two = Jid("frame2"), three = Jid("frame3");
    CorePeer desk("frame2", "desk"), laptop("frame2", "laptop"), stranger("frame3", "home");
    ASSERT_TRUE(PumpUntil([&] { return Online(two); }));
    const WideString me = GetOwnFullJID();
    for (const auto& [peer, body] : {std::pair<CorePeer*, WideString>{&desk, u"from the desk"},
                                     {&stranger, u"from the stranger"},
                                     {&laptop, u"from the laptop"}})
        peer->Send(u"<message to='" + me + u"' type='chat'><body>" + body + u"</body></message>");
    ASSERT_TRUE(PumpUntil([] { return MessagePool()->GetCount() == 3; })) << MessagePool()->GetCount();
    TfrmMessagePop* pop = MessagePopWindow();
    ASSERT_TRUE(PumpUntil([&] { return pop && pop->isVisible() && pop->CurrentMessage(); }));
    std::vector<WideString> people;
    for (const TVxMessagePopEntry& entry : pop->Entries())
        people.push_back(JIDWithoutRes(entry.Sender));
    std::sort(people.begin(), people.end());
    ASSERT_EQ(people, (std::vector<WideString>{two, three}));

    // Each notice in its turn: what its click opens shows what that person wrote.
    const auto shown = [&](TfrmChat& frame) {
        std::vector<std::string> all = Bodies(frame, "appendHistoryMessage");
        for (const std::string& body : Bodies(frame, "appendMessage"))
            all.push_back(body);
        std::sort(all.begin(), all.end());
        return all;
    };
    for (int turn = 0; turn < 2; ++turn) {
        SCOPED_TRACE(turn);
        ASSERT_TRUE(PumpUntil([&] { return pop->isVisible() && pop->CurrentMessage(); }));
        const WideString sender = pop->Entries().front().Sender;
        QTest::mouseClick(pop->lblMain, Qt::LeftButton);
        TfrmChat* frame = nullptr;
        ASSERT_TRUE(PumpUntil([&] {
            frame = dynamic_cast<TfrmChat*>(Router().FindFrame(sender));
            return frame && frame->memRecive->IsLoaded();
        }));
        const std::vector<std::string> expected =
            JIDWithoutRes(sender) == two ? std::vector<std::string>{"from the desk", "from the laptop"}
                                         : std::vector<std::string>{"from the stranger"};
        ASSERT_TRUE(PumpUntil([&] { return shown(*frame).size() >= expected.size(); }));
        EXPECT_EQ(shown(*frame), expected);
    }
    EXPECT_TRUE(PumpUntil([] { return MessagePool()->GetCount() == 0; }));
    EXPECT_FALSE(pop->isVisible());
}

// Two occupants of one room write privately. Each conversation, opened from
// its notice or at the occupant's room address (as the occupant list opens
// it in a room that hides real addresses), shows and takes only what that
// occupant wrote, and the user's answer reaches that occupant alone; with the
// history shown and without it. The recent list keeps a row for each.
TEST_F(ChatFormPeerTest, TwoOccupantsWritingPrivatelyKeepTheirOwnConversations)
{
    LogInAs("frame1");
    std::vector<JoiningRoomFrame*> rooms;
    TVxChatFrameFactory factory = ChatFrameFactory();
    factory.NewRoom = [&rooms](QWidget* owner) {
        rooms.push_back(new JoiningRoomFrame(owner));
        return rooms.back();
    };
    SetChatFrameFactory(factory);
    const WideString conference = u"conference." + Utf8ToWide(Server().Domain());
    auto none = MakeCom<TVxWideStringList>();
    ASSERT_EQ(Router().OpenTempRoom(conference, u"me", none.Get()), S_OK);
    ASSERT_EQ(rooms.size(), 1u);
    const WideString room = rooms[0]->JID();
    const auto occupants = [&] {
        ComPtr<IVxXMPPRoomRoster> roster;
        std::int32_t count = 0;
        return Succeeded(rooms[0]->Room()->Get_Roster(roster.ReleaseAndGetAddressOf())) && roster &&
                       Succeeded(roster->Get_Count(&count))
                   ? count
                   : 0;
    };
    ASSERT_TRUE(PumpUntil([&] { return occupants() == 1; }));
    OleCheck(rooms[0]->Room()->Set_RoomType(static_cast<TVxConferenceRoomType>(1)));
    CorePeer rita("frame2", "rita"), rick("frame3", "rick");
    for (const auto& [peer, nick] : {std::pair<CorePeer*, WideString>{&rita, u"Rita"}, {&rick, u"Rick"}})
        peer->Send(u"<presence to='" + room + u"/" + nick + u"'><x xmlns='http://jabber.org/protocol/muc'/></presence>");
    ASSERT_TRUE(PumpUntil([&] { return occupants() == 3; }));
    const auto say = [&](CorePeer& peer, const WideString& body) {
        peer.Send(u"<message type='chat' to='" + room + u"/me'><body>" + body + u"</body></message>");
    };
    // Everything the page was given, history and new.
    const auto shown = [&](TfrmChat& frame) {
        std::vector<std::string> all = Bodies(frame, "appendHistoryMessage");
        for (const std::string& body : Bodies(frame, "appendMessage"))
            all.push_back(body);
        return all;
    };
    const auto only = [](const std::vector<std::string>& bodies, const std::string& prefix) {
        return !bodies.empty() && std::all_of(bodies.begin(), bodies.end(), [&](const std::string& b) {
            return b.rfind(prefix, 0) == 0;
        });
    };

    for (const bool history : {true, false}) {
        SCOPED_TRACE(history ? "history shown" : "no history");
        Config().SetUserConfigBool(Con_User_ShowHistory.Key, history);
        const std::string round = history ? " 1" : " 2";
        say(rita, u"rita says" + Utf8ToWide(round));
        ASSERT_TRUE(PumpUntil([] { return MessagePopWindow() && MessagePopWindow()->isVisible(); }));
        ASSERT_TRUE(PumpUntil([] { return MessagePool()->GetCount() == 1; }));
        say(rick, u"rick says" + Utf8ToWide(round));
        ASSERT_TRUE(PumpUntil([] { return MessagePool()->GetCount() == 2; })) << MessagePool()->GetCount();

        // Rita's from her notice.
        TfrmMessagePop* pop = MessagePopWindow();
        ASSERT_TRUE(PumpUntil([&] { return pop->isVisible() && pop->CurrentMessage(); }));
        WideString noticed;
        OleCheck(pop->CurrentMessage()->Get_FromJID(&noticed));
        ASSERT_EQ(WideToUtf8(noticed), WideToUtf8(room + u"/Rita"));
        QTest::mouseClick(pop->lblMain, Qt::LeftButton);
        ASSERT_TRUE(PumpUntil([&] { return Router().FindFrame(room + u"/Rita") != nullptr; }));
        auto* toRita = dynamic_cast<TfrmChat*>(Router().FindFrame(room + u"/Rita"));
        ASSERT_NE(toRita, nullptr);
        ASSERT_TRUE(PumpUntil([&] { return toRita->memRecive->IsLoaded(); }));
        // Rick's at his room address.
        TfrmChat* toRick = Open(room + u"/Rick");
        ASSERT_NE(toRick, nullptr);
        ASSERT_NE(toRita, toRick);
        ASSERT_TRUE(PumpUntil([&] { return !shown(*toRita).empty() && !shown(*toRick).empty(); }));
        EXPECT_EQ(MessagePool()->GetCount(), 0);

        // Both write again while the windows are open.
        say(rick, u"rick again");
        say(rita, u"rita again");
        ASSERT_TRUE(PumpUntil([&] {
            return Bodies(*toRita, "appendMessage").size() + Bodies(*toRick, "appendMessage").size() >= 2;
        }));
        // The recent list keeps a row for each.
        const std::vector<WideString> recent = form->LastContactsTree->NodeJIDs();
        for (const WideString& occupant : {room + u"/Rita", room + u"/Rick"})
            EXPECT_EQ(std::count(recent.begin(), recent.end(), occupant), 1) << WideToUtf8(occupant);
        EXPECT_TRUE(only(shown(*toRita), "rita")) << testing::PrintToString(shown(*toRita));
        EXPECT_TRUE(only(shown(*toRick), "rick")) << testing::PrintToString(shown(*toRick));
        EXPECT_NE(std::find(shown(*toRita).begin(), shown(*toRita).end(), "rita says" + round), shown(*toRita).end());
        EXPECT_NE(std::find(shown(*toRick).begin(), shown(*toRick).end(), "rick says" + round), shown(*toRick).end());

        // Each answer reaches its writer alone.
        const WideString toHer = u"for rita" + Utf8ToWide(round), toHim = u"for rick" + Utf8ToWide(round);
        toRita->frmSend->Editor().AppendText(toHer);
        toRita->frmSend->Send();
        toRick->frmSend->Editor().AppendText(toHim);
        toRick->frmSend->Send();
        ASSERT_NE(rita.WaitForMessage(toHer), nullptr);
        ASSERT_NE(rick.WaitForMessage(toHim), nullptr);
        const auto got = [](CorePeer& peer, const WideString& text) {
            return std::any_of(peer.messages.begin(), peer.messages.end(),
                               [&](const auto& m) { return m->XML().find(text) != WideString::npos; });
        };
        EXPECT_FALSE(got(rick, toHer));
        EXPECT_FALSE(got(rita, toHim));
        // Closed by the user; the room stays open.
        toRita->window()->close();
        toRick->window()->close();
        ASSERT_TRUE(PumpUntil([&] {
            return !Router().FindFrame(room + u"/Rita") && !Router().FindFrame(room + u"/Rick");
        }));
    }
    Config().SetUserConfigBool(Con_User_ShowHistory.Key, true);
}

// A contact's second resource writes while no window is open: the double
// click on the contact opens its default resource's window, which shows the
// message, answers the resource that wrote, and clears the contact's count.
TEST_F(ChatFormPeerTest, ADoubleClickedConversationAnswersTheResourceThatWrote)
{
    Befriend();
    LogInAs("frame1");
    const WideString two = Jid("frame2");
    CorePeer first("frame2", "first");
    ASSERT_TRUE(PumpUntil([&] { return Online(two); }));
    CorePeer second("frame2", "second");
    // The second resource is not the default one the row opens.
    second.Send(u"<presence><priority>-1</priority></presence>");
    second.Send(u"<message type='chat' to='" + GetOwnFullJID() + u"'><body>from the second</body></message>");
    ASSERT_TRUE(PumpUntil([] { return MessagePool()->GetCount() == 1; }));
    TVxBaseRosterTree* tree = form->RosterTree;
    TVxRosterNode* node = nullptr;
    ASSERT_TRUE(PumpUntil([&] { return (node = tree->FindContactNode(two, false)) && node->Visible(); }));
    ASSERT_EQ(tree->NodeText(*node).find(u"(1)"), 0u) << WideToUtf8(tree->NodeText(*node));

    QTest::mouseDClick(tree->viewport(), Qt::LeftButton, {}, tree->TextRect(tree->ViewIndex(node)).center());
    TfrmChat* frame = nullptr;
    ASSERT_TRUE(PumpUntil([&] {
        frame = dynamic_cast<TfrmChat*>(Router().FindFrame(two + u"/first"));
        return frame && frame->memRecive->IsLoaded();
    }));
    ASSERT_TRUE(PumpUntil([&] { return !Bodies(*frame, "appendHistoryMessage").empty(); }));
    EXPECT_EQ(Bodies(*frame, "appendHistoryMessage"), std::vector<std::string>{"from the second"});
    EXPECT_EQ(MessagePool()->GetCount(), 0);
    EXPECT_EQ(tree->NodeText(*node).find(u"(1)"), WideString::npos) << WideToUtf8(tree->NodeText(*node));

    frame->frmSend->Editor().AppendText(u"answer to the second");
    frame->frmSend->Send();
    ASSERT_NE(second.WaitForMessage(u"answer to the second"), nullptr);
    EXPECT_TRUE(std::none_of(first.messages.begin(), first.messages.end(), [](const auto& m) {
        return m->XML().find(u"answer to the second") != WideString::npos;
    }));
    // The answer shows in the window it was written in.
    EXPECT_TRUE(Shows(*frame, "appendMessage", 1));

    // While it is open, the first resource writes: the window answers that one again.
    first.Send(u"<message type='chat' to='" + GetOwnFullJID() + u"'><body>from the first</body></message>");
    ASSERT_TRUE(Shows(*frame, "appendMessage", 2));
    frame->frmSend->Editor().AppendText(u"answer to the first");
    frame->frmSend->Send();
    ASSERT_NE(first.WaitForMessage(u"answer to the first"), nullptr);
}

// A plugin's "show chat box" opens the conversation with its text in the composer.
TEST_F(ChatFormPeerTest, APluginsShowChatBoxOpensTheConversationWithItsText)
{
    LogInAs("frame1");
    CorePeer peer("frame2", "desk");
    ASSERT_EQ(GetFrameFunction()->Execute(VxctShowChatBox, Variant(peer.FullJid()), Variant(WideString(u"from a plugin")),
                                          nullptr),
              S_OK);
    auto* frame = dynamic_cast<TfrmChat*>(Router().FindFrame(peer.FullJid()));
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(WideToUtf8(frame->frmSend->Editor().GetPlainText()), "from a plugin");
}

// A plugin's "show chat box" and the router's call with a text, on the
// address of a room that is bookmarked and entered without a window, open the
// room, never a conversation with the room's address (it would take every
// occupant's private messages and answer whoever wrote last); the user's own
// bare address opens nothing. On each occupant's address they open that
// occupant's own conversation with the text, and each answer reaches its writer.
TEST_F(ChatFormPeerTest, ShowChatBoxOnARoomKeepsEachOccupantApart)
{
    LogInAs("frame1");
    std::vector<JoiningRoomFrame*> rooms;
    TVxChatFrameFactory factory = ChatFrameFactory();
    factory.NewRoom = [&rooms](QWidget* owner) {
        rooms.push_back(new JoiningRoomFrame(owner));
        return rooms.back();
    };
    SetChatFrameFactory(factory);
    const WideString conference = u"conference." + Utf8ToWide(Server().Domain());
    const WideString room = u"boxed" + Utf8ToWide(std::to_string(::getpid())) + u"@" + conference;
    vxtest::RoomPeer rita("frame2", "rita", *MessageLoop::Current()), rick("frame3", "rick", *MessageLoop::Current());
    ASSERT_TRUE(rita.Enter(room, u"Rita"));
    ASSERT_TRUE(rick.Join(room, u"Rick"));
    // The user is in the room with no window for it, and keeps its bookmark.
    const ComPtr<IVxXMPPSession> session = GetXMPPSession();
    ComPtr<IVxXMPPBookmarkList> bookmarks;
    OleCheck(session->Get_Bookmarks(bookmarks.ReleaseAndGetAddressOf()));
    ComPtr<IVxXMPPBKConference> bookmark;
    OleCheck(bookmarks->AddConference(JIDName(room), room, VARIANT_FALSE, u"me", u"", bookmark.ReleaseAndGetAddressOf()));
    const ComPtr<IVxXMPPConferenceRoom> entered = vx::host::OpenRoom(session.Get(), JIDName(room), conference, u"me", u"");
    ASSERT_TRUE(entered);
    OleCheck(entered->Join());
    ASSERT_TRUE(PumpUntil([&] {
        TVxXMPPRoomState state = XMPPrsDisconnected;
        return Succeeded(entered->Get_RoomState(&state)) && state == XMPPrsConnected;
    }));
    const auto conversations = [] {
        std::int32_t count = -1;
        OleCheck(MsgConcentrator()->GetCount(&count));
        return count;
    };

    ASSERT_EQ(GetFrameFunction()->Execute(VxctShowChatBox, Variant(room), Variant(WideString(u"from a plugin")), nullptr),
              S_OK);
    ASSERT_EQ(Router().OpenChatWithText(room, u"from the router"), S_OK);
    ASSERT_EQ(Router().OpenChatWithText(JIDWithoutRes(GetOwnFullJID()), u"to myself"), S_OK);
    EXPECT_EQ(conversations(), 1);
    ASSERT_EQ(rooms.size(), 1u);
    EXPECT_EQ(Router().FindFrame(room), rooms[0]);
    EXPECT_EQ(AsPeerFrame(Router().FindFrame(room)), nullptr);

    // Both write privately, less than a frame apart.
    rita.Send(u"<message type='chat' to='" + room + u"/me'><body>rita asks</body></message>");
    rick.Send(u"<message type='chat' to='" + room + u"/me'><body>rick asks</body></message>");
    ASSERT_TRUE(PumpUntil([] { return MessagePool()->GetCount() == 2; })) << MessagePool()->GetCount();
    ASSERT_EQ(GetFrameFunction()->Execute(VxctShowChatBox, Variant(room + u"/Rita"), Variant(WideString(u"for rita")),
                                          nullptr),
              S_OK);
    ASSERT_EQ(Router().OpenChatWithText(room + u"/Rick", u"for rick"), S_OK);
    auto* toRita = dynamic_cast<TfrmChat*>(Router().FindFrame(room + u"/Rita"));
    auto* toRick = dynamic_cast<TfrmChat*>(Router().FindFrame(room + u"/Rick"));
    ASSERT_NE(toRita, nullptr);
    ASSERT_NE(toRick, nullptr);
    ASSERT_NE(toRita, toRick);
    ASSERT_TRUE(Shows(*toRita, "appendHistoryMessage", 1));
    ASSERT_TRUE(Shows(*toRick, "appendHistoryMessage", 1));
    EXPECT_EQ(Bodies(*toRita, "appendHistoryMessage"), std::vector<std::string>{"rita asks"});
    EXPECT_EQ(Bodies(*toRick, "appendHistoryMessage"), std::vector<std::string>{"rick asks"});
    for (TfrmChat* frame : {toRita, toRick})
        frame->frmSend->Send();
    ASSERT_NE(rita.WaitForMessage(u"for rita"), nullptr);
    ASSERT_NE(rick.WaitForMessage(u"for rick"), nullptr);
    const auto got = [](CorePeer& peer, const WideString& text) {
        return std::any_of(peer.messages.begin(), peer.messages.end(),
                           [&](const auto& m) { return m->XML().find(text) != WideString::npos; });
    };
    EXPECT_FALSE(got(rick, u"for rita"));
    EXPECT_FALSE(got(rita, u"for rick"));
}

// A window opened on a contact's bare address answers the resource that
// wrote; a presence of another resource coming after the message does not
// take the answer away from it. The second resource prints where the answer
// arrived.
TEST_F(ChatFormPeerTest, APresenceOfAnotherResourceLeavesTheAnswerWithTheWriter)
{
    Befriend();
    LogInAs("frame1");
    const WideString two = Jid("frame2");
    CorePeer first("frame2", "first"), second("frame2", "second");
    ASSERT_TRUE(PumpUntil([&] {
        const TVxRosterNode* row = form->RosterTree->FindContactNode(second.FullJid(), true);
        return row && row->IsResource();
    }));
    TfrmChat* frame = Open(two);
    ASSERT_NE(frame, nullptr);
    ASSERT_EQ(frame->JID(), two);
    second.Send(u"<message type='chat' to='" + GetOwnFullJID() + u"'><body>from the second</body></message>");
    ASSERT_TRUE(Shows(*frame, "appendMessage", 1));
    first.Send(u"<presence><show>away</show></presence>");
    ASSERT_TRUE(PumpUntil([&] { return frame->JID() != two; })) << WideToUtf8(frame->JID());
    EXPECT_EQ(WideToUtf8(frame->JID()), WideToUtf8(second.FullJid()));
    frame->frmSend->Editor().AppendText(u"answer after a presence");
    frame->frmSend->Send();
    ASSERT_NE(second.WaitForMessage(u"answer after a presence"), nullptr);
    EXPECT_TRUE(std::none_of(first.messages.begin(), first.messages.end(), [](const auto& m) {
        return m->XML().find(u"answer after a presence") != WideString::npos;
    }));
}

// A conversation that answers a resource other than the one it opened on is
// that resource's window: a double click on the resource's row in the roster
// raises it instead of opening a second one, its caption names the resource
// answered, and when the first resource leaves it goes on with the writer.
TEST_F(ChatFormPeerTest, AResourceRowFindsTheWindowThatAnswersIt)
{
    Befriend();
    LogInAs("frame1");
    const WideString two = Jid("frame2");
    auto first = std::make_unique<CorePeer>("frame2", "r1");
    ASSERT_TRUE(PumpUntil([&] { return Online(two); }));
    CorePeer third("frame2", "r3");
    third.Send(u"<presence><priority>-1</priority><show>away</show></presence>");
    TVxBaseRosterTree* tree = form->RosterTree;
    TVxRosterNode* row = nullptr;
    ASSERT_TRUE(PumpUntil([&] {
        return (row = tree->FindContactNode(third.FullJid(), true)) && row->IsResource() && row->Visible();
    }));
    // Each resource row shows its own resource's show, whatever the others'.
    const auto pictured = [&](const WideString& jid, int image) {
        TVxRosterNode* node = tree->FindContactNode(jid, true);
        const QVariant shown = node ? tree->ViewIndex(node).data(Qt::DecorationRole) : QVariant();
        return !shown.isNull() && shown.value<QPixmap>().toImage().convertToFormat(QImage::Format_ARGB32) ==
                                      modSkin()->imlRoster.Get(image).convertToFormat(QImage::Format_ARGB32);
    };
    ASSERT_NE(modSkin()->imlRoster.Get(TVxRosterImages::ImgAway), modSkin()->imlRoster.Get(TVxRosterImages::ImgDnd));
    EXPECT_TRUE(PumpUntil([&] { return pictured(third.FullJid(), TVxRosterImages::ImgAway); }));
    EXPECT_TRUE(pictured(first->FullJid(), TVxRosterImages::ImgOnline));
    first->Send(u"<presence><show>dnd</show></presence>");
    EXPECT_TRUE(PumpUntil([&] { return pictured(first->FullJid(), TVxRosterImages::ImgDnd); }));
    EXPECT_TRUE(pictured(third.FullJid(), TVxRosterImages::ImgAway));
    TfrmChat* frame = Open(first->FullJid());
    ASSERT_NE(frame, nullptr);
    third.Send(u"<message type='chat' to='" + GetOwnFullJID() + u"'><body>from r3</body></message>");
    ASSERT_TRUE(Shows(*frame, "appendMessage", 1));
    QWidget* window = frame->window();
    ASSERT_TRUE(PumpUntil([&] { return window->windowTitle().contains(QStringLiteral("[r3]")); }))
        << window->windowTitle().toStdString();

    row = tree->FindContactNode(third.FullJid(), true);
    ASSERT_NE(row, nullptr);
    QTest::mouseDClick(tree->viewport(), Qt::LeftButton, {}, tree->TextRect(tree->ViewIndex(row)).center());
    std::int32_t open = -1;
    OleCheck(MsgConcentrator()->GetCount(&open));
    EXPECT_EQ(open, 1);
    EXPECT_EQ(Router().FindFrame(third.FullJid()), frame);

    // The resource the window opened on leaves: the caption still names r3,
    // and the answer goes there.
    first.reset();
    ASSERT_TRUE(PumpUntil([&] { return frame->JID() == third.FullJid(); })) << WideToUtf8(frame->JID());
    EXPECT_TRUE(window->windowTitle().contains(QStringLiteral("[r3]"))) << window->windowTitle().toStdString();
    frame->frmSend->Editor().AppendText(u"answer to r3");
    frame->frmSend->Send();
    ASSERT_NE(third.WaitForMessage(u"answer to r3"), nullptr);

    // The window's icon is the contact's show as a whole: another resource
    // that changes it changes the icon of the window answering r3.
    const auto iconIs = [&](int image) {
        const QImage picture = modSkin()->imlRoster.Get(image).convertToFormat(QImage::Format_ARGB32);
        return window->windowIcon().pixmap(picture.size()).toImage().convertToFormat(QImage::Format_ARGB32) == picture;
    };
    ASSERT_TRUE(PumpUntil([&] { return iconIs(modSkin()->RosterImages().GetImageIndex(two)); }));
    CorePeer fourth("frame2", "r4");
    fourth.Send(u"<presence><priority>5</priority><show>dnd</show></presence>");
    ASSERT_TRUE(PumpUntil([&] { return modSkin()->RosterImages().GetImageIndex(two) == TVxRosterImages::ImgDnd; }));
    EXPECT_TRUE(PumpUntil([&] { return iconIs(TVxRosterImages::ImgDnd); }));
    EXPECT_EQ(frame->JID(), third.FullJid());
}

// A room occupant's private window, on the shipped theme: the occupant's
// message is headed with the occupant's nickname, not the room's name, and
// the card panel shows the occupant's own card where the room shows the real
// address, nothing where it hides it (never the room's card).
TEST_F(ChatFormPeerTest, AnOccupantsPrivateWindowNamesTheOccupant)
{
    AddChatViewRoot(QStringLiteral(KELVO_THEMES));
    LogInAs("frame1");
    ChatThemePage = Utf8ToWide(KELVO_THEMES "/Default/index.html");
    const WideString conference = u"conference." + Utf8ToWide(Server().Domain());
    const ComPtr<IVxXMPPSession> session = GetXMPPSession();
    struct Case {
        const char* name;
        bool revealed;
    };
    for (const Case& c : {Case{"the room hides real addresses", false}, Case{"the room shows them", true}}) {
        SCOPED_TRACE(c.name);
        const WideString room = (c.revealed ? u"walkopen" : u"walkhidden") + Utf8ToWide(std::to_string(::getpid())) +
                                u"@" + conference;
        vxtest::RoomPeer rita("frame2", c.revealed ? "open" : "hidden", *MessageLoop::Current());
        ASSERT_TRUE(rita.Join(room, u"Rita"));
        ASSERT_TRUE(rita.Call(u"type='set' to='" + room + u"'",
                              u"<query xmlns='http://jabber.org/protocol/muc#owner'><x xmlns='jabber:x:data' "
                              u"type='submit'><field var='FORM_TYPE'><value>http://jabber.org/protocol/muc#roomconfig"
                              u"</value></field><field var='muc#roomconfig_whois'><value>" +
                                  WideString(c.revealed ? u"anyone" : u"moderators") + u"</value></field></x></query>"));
        const ComPtr<IVxXMPPConferenceRoom> entered =
            vx::host::OpenRoom(session.Get(), JIDName(room), conference, u"me", u"");
        ASSERT_TRUE(entered);
        OleCheck(entered->Join());
        ASSERT_TRUE(PumpUntil([&] { return Router().IsRoomAddress(room); }));
        rita.Send(u"<message type='chat' to='" + room + u"/me'><body>hello from rita</body></message>");
        ASSERT_TRUE(PumpUntil([] { return MessagePool()->GetCount() == 1; }));

        TfrmChat* frame = Open(room + u"/Rita");
        ASSERT_NE(frame, nullptr);
        ASSERT_TRUE(PumpUntil([&] {
            return Eval(*frame->memRecive, QStringLiteral("document.body.innerText")).toString().contains(
                QStringLiteral("hello from rita"));
        }));
        const QString page = Eval(*frame->memRecive, QStringLiteral("document.body.innerText")).toString();
        EXPECT_TRUE(page.contains(QStringLiteral("Rita"))) << page.toStdString();
        EXPECT_FALSE(page.contains(QStringLiteral("walk"))) << page.toStdString();

        auto* nick = frame->findChild<QLabel*>(QStringLiteral("lbFriendNickName"));
        ASSERT_NE(nick, nullptr);
        if (c.revealed)
            ASSERT_TRUE(PumpUntil([&] { return nick->text().contains(QStringLiteral("frame2")); }))
                << nick->text().toStdString();
        else
            EXPECT_EQ(nick->text(), QStringLiteral("empty"));
        EXPECT_FALSE(nick->text().contains(QStringLiteral("walk")));
        frame->window()->close();
        ASSERT_TRUE(PumpUntil([&] { return !Router().FindFrame(room + u"/Rita"); }));
        OleCheck(entered->Leave(u""));
    }
}

// An occupant writes privately and leaves the room; then someone else takes
// the nickname. The occupant's window says the occupant left and sends
// nothing while the nickname is away: what the user typed for the occupant
// never reaches the newcomer. Where the room hides real addresses the window
// cannot tell who is back under the name: it says someone joined with it, and
// asks before the first line goes to them; where it shows them, a newcomer
// with another real address is another person: the old window stays with the
// one who left, and the newcomer's message, opened from its notice, comes in
// a window of its own that answers the newcomer alone. When the occupant
// comes back under the name, the old window is theirs again.
TEST_F(ChatFormPeerTest, ANicknameTakenBySomeoneElseNeverGetsTheOccupantsReply)
{
    AddChatViewRoot(QStringLiteral(KELVO_THEMES));
    LogInAs("frame1");
    ChatThemePage = Utf8ToWide(KELVO_THEMES "/Default/index.html");
    const WideString conference = u"conference." + Utf8ToWide(Server().Domain());
    const ComPtr<IVxXMPPSession> session = GetXMPPSession();
    const auto pageHas = [&](TfrmChat& frame, const QString& text) {
        return PumpUntil([&] {
            return Eval(*frame.memRecive, QStringLiteral("document.body.innerText")).toString().contains(text);
        });
    };
    const auto got = [](vxtest::CorePeer& peer, const WideString& text) {
        return std::any_of(peer.messages.begin(), peer.messages.end(),
                           [&](const auto& m) { return m->XML().find(text) != WideString::npos; });
    };
    const auto send = [](TfrmChat& frame, const WideString& text) {
        frame.frmSend->Editor().ClearContent();
        frame.frmSend->Editor().AppendText(text);
        frame.frmSend->Send();
    };
    struct Case {
        const char* name;
        bool revealed;
    };
    for (const Case& c : {Case{"the room hides real addresses", false}, Case{"the room shows them", true}}) {
        SCOPED_TRACE(c.name);
        const WideString room = (c.revealed ? u"takenopen" : u"takenhidden") + Utf8ToWide(std::to_string(::getpid())) +
                                u"@" + conference;
        const WideString occupant = room + u"/Rita";
        vxtest::RoomPeer rita("frame2", c.revealed ? "open" : "hidden", *MessageLoop::Current());
        ASSERT_TRUE(rita.Join(room, u"Rita"));
        ASSERT_TRUE(rita.Call(u"type='set' to='" + room + u"'",
                              u"<query xmlns='http://jabber.org/protocol/muc#owner'><x xmlns='jabber:x:data' "
                              u"type='submit'><field var='FORM_TYPE'><value>http://jabber.org/protocol/muc#roomconfig"
                              u"</value></field><field var='muc#roomconfig_whois'><value>" +
                                  WideString(c.revealed ? u"anyone" : u"moderators") + u"</value></field></x></query>"));
        const ComPtr<IVxXMPPConferenceRoom> entered =
            vx::host::OpenRoom(session.Get(), JIDName(room), conference, u"me", u"");
        ASSERT_TRUE(entered);
        OleCheck(entered->Join());
        ASSERT_TRUE(PumpUntil([&] { return Router().IsRoomAddress(room); }));
        rita.Send(u"<message type='chat' to='" + room + u"/me'><body>hello from rita</body></message>");
        ASSERT_TRUE(PumpUntil([] { return MessagePool()->GetCount() == 1; }));
        TfrmChat* toRita = Open(occupant);
        ASSERT_NE(toRita, nullptr);
        ASSERT_TRUE(pageHas(*toRita, QStringLiteral("hello from rita")));
        EXPECT_TRUE(toRita->PeerReached());
        send(*toRita, u"for rita");
        ASSERT_NE(rita.WaitForMessage(u"for rita"), nullptr);

        // Rita leaves: the window says so and keeps what the user writes.
        rita.Send(u"<presence to='" + occupant + u"' type='unavailable'/>");
        ASSERT_TRUE(pageHas(*toRita, QStringLiteral("Rita has left the room.")));
        send(*toRita, u"typed while away");
        EXPECT_EQ(WideToUtf8(toRita->frmSend->Editor().GetPlainText()), "typed while away");
        EXPECT_TRUE(toRita->NoticeShown());

        // Rick takes the name.
        vxtest::RoomPeer rick("frame3", c.revealed ? "open" : "hidden", *MessageLoop::Current());
        ASSERT_TRUE(rick.Join(room, u"Rita"));
        if (!c.revealed) {
            // Nothing tells the two apart: the window says someone joined
            // with the name, never that Rita is back; the first line after
            // it waits for the user to say it goes to them. What was typed
            // while away was never sent.
            ASSERT_TRUE(pageHas(*toRita, QStringLiteral("Someone joined the room with the name Rita")));
            EXPECT_FALSE(Eval(*toRita->memRecive, QStringLiteral("document.body.innerText"))
                             .toString()
                             .contains(QStringLiteral("Rita is in the room again.")));
            EXPECT_EQ(Router().FindFrame(occupant), toRita);
            const std::size_t asked = boxes.size();
            boxAnswer = QMessageBox::No;
            send(*toRita, u"after the return");
            ASSERT_EQ(boxes.size(), asked + 1);
            EXPECT_TRUE(boxes.back().contains(QStringLiteral("Someone joined the room with the name Rita")))
                << boxes.back().toStdString();
            EXPECT_EQ(WideToUtf8(toRita->frmSend->Editor().GetPlainText()), "after the return");
            boxAnswer = QMessageBox::Yes;
            toRita->frmSend->Send();
            EXPECT_EQ(boxes.size(), asked + 2);
            ASSERT_NE(rick.WaitForMessage(u"after the return"), nullptr);
            // Said once: the next line goes without a question.
            send(*toRita, u"and more");
            ASSERT_NE(rick.WaitForMessage(u"and more"), nullptr);
            EXPECT_EQ(boxes.size(), asked + 2);
            boxAnswer = QMessageBox::Ok;
            EXPECT_FALSE(got(rick, u"typed while away"));
            toRita->window()->close();
            ASSERT_TRUE(PumpUntil([&] { return !Router().FindFrame(occupant); }));
            OleCheck(entered->Leave(u""));
            continue;
        }
        ASSERT_TRUE(pageHas(*toRita, QStringLiteral("Someone else now uses the name Rita")));
        EXPECT_FALSE(toRita->PeerReached());
        send(*toRita, u"typed while away");
        EXPECT_EQ(WideToUtf8(toRita->frmSend->Editor().GetPlainText()), "typed while away");

        // Rick writes: the message waits for its own window, opened from its notice.
        rick.Send(u"<message type='chat' to='" + room + u"/me'><body>hello from rick</body></message>");
        ASSERT_TRUE(PumpUntil([] { return MessagePool()->GetCount() == 1; }));
        TfrmMessagePop* pop = MessagePopWindow();
        ASSERT_TRUE(PumpUntil([&] {
            WideString body;
            return pop && pop->isVisible() && pop->CurrentMessage() &&
                   Succeeded(pop->CurrentMessage()->Get_Body(&body)) && body == u"hello from rick";
        }));
        QTest::mouseClick(pop->lblMain, Qt::LeftButton);
        TfrmChat* toRick = nullptr;
        ASSERT_TRUE(PumpUntil([&] {
            toRick = dynamic_cast<TfrmChat*>(Router().FindFrame(occupant));
            return toRick && toRick != toRita && toRick->memRecive->IsLoaded();
        }));
        ASSERT_TRUE(pageHas(*toRick, QStringLiteral("hello from rick")));
        send(*toRick, u"for rick");
        ASSERT_NE(rick.WaitForMessage(u"for rick"), nullptr);
        EXPECT_FALSE(got(rick, u"typed while away"));
        EXPECT_FALSE(got(rick, u"for rita"));
        EXPECT_FALSE(Eval(*toRita->memRecive, QStringLiteral("document.body.innerText"))
                         .toString()
                         .contains(QStringLiteral("hello from rick")));

        // Rick goes and Rita comes back under her name: her window is hers again.
        rick.Send(u"<presence to='" + occupant + u"' type='unavailable'/>");
        ASSERT_TRUE(PumpUntil([&] { return !toRick->PeerReached(); }));
        ASSERT_TRUE(rita.Join(room, u"Rita"));
        ASSERT_TRUE(pageHas(*toRita, QStringLiteral("Rita is in the room again.")));
        EXPECT_EQ(Router().FindFrame(occupant), toRita);
        EXPECT_FALSE(toRick->PeerReached());
        rita.Send(u"<message type='chat' to='" + room + u"/me'><body>rita is back</body></message>");
        ASSERT_TRUE(pageHas(*toRita, QStringLiteral("rita is back")));
        send(*toRita, u"welcome back");
        ASSERT_NE(rita.WaitForMessage(u"welcome back"), nullptr);
        EXPECT_FALSE(got(rick, u"welcome back"));
        EXPECT_FALSE(Eval(*toRick->memRecive, QStringLiteral("document.body.innerText"))
                         .toString()
                         .contains(QStringLiteral("rita is back")));
        for (TfrmChat* frame : {toRita, toRick})
            frame->window()->close();
        ASSERT_TRUE(PumpUntil([&] { return !Router().FindFrame(occupant); }));
        OleCheck(entered->Leave(u""));
    }
}

} // namespace

// A room that shows real addresses: sam writes privately and leaves, and flo
// joins under his nickname. The occupant's window opened now is flo's and
// shows nothing of sam's; sam's notice names him and opens his window, whose
// reply reaches nobody until sam is back, and then sam alone. A window opened
// while the nickname was away knows nobody: it asks before the first line
// goes to whoever joins under it.
TEST_F(ChatFormPeerTest, AnotherRealAddressUnderTheNicknameIsAnotherPerson)
{
    AddChatViewRoot(QStringLiteral(KELVO_THEMES));
    LogInAs("frame1");
    ChatThemePage = Utf8ToWide(KELVO_THEMES "/Default/index.html");
    const WideString conference = u"conference." + Utf8ToWide(Server().Domain());
    const ComPtr<IVxXMPPSession> session = GetXMPPSession();
    const auto text = [&](TfrmChat& frame) {
        return Eval(*frame.memRecive, QStringLiteral("document.body.innerText")).toString();
    };
    const auto pageHas = [&](TfrmChat& frame, const QString& line) {
        return PumpUntil([&] { return text(frame).contains(line); });
    };
    const auto got = [](vxtest::CorePeer& peer, const WideString& body) {
        return std::any_of(peer.messages.begin(), peer.messages.end(),
                           [&](const auto& m) { return m->XML().find(body) != WideString::npos; });
    };
    const auto send = [](TfrmChat& frame, const WideString& line) {
        frame.frmSend->Editor().ClearContent();
        frame.frmSend->Editor().AppendText(line);
        frame.frmSend->Send();
    };
    const auto chats = [] {
        std::vector<TfrmChat*> all;
        for (QWidget* top : QApplication::topLevelWidgets())
            for (QWidget* child : top->findChildren<QWidget*>())
                if (auto* frame = dynamic_cast<TfrmChat*>(child); frame && top->isVisible())
                    all.push_back(frame);
        return all;
    };
    const WideString room = u"persons" + Utf8ToWide(std::to_string(::getpid())) + u"@" + conference;
    const WideString occupant = room + u"/Sam";
    const auto holder = [&] { return WideLowerCase(OccupantNow(occupant).RealJID); };
    vxtest::RoomPeer sam("frame2", "open", *MessageLoop::Current());
    ASSERT_TRUE(sam.Join(room, u"Sam"));
    ASSERT_TRUE(sam.Call(u"type='set' to='" + room + u"'",
                         u"<query xmlns='http://jabber.org/protocol/muc#owner'><x xmlns='jabber:x:data' "
                         u"type='submit'><field var='FORM_TYPE'><value>http://jabber.org/protocol/muc#roomconfig"
                         u"</value></field><field var='muc#roomconfig_whois'><value>anyone</value></field></x>"
                         u"</query>"));
    const ComPtr<IVxXMPPConferenceRoom> entered =
        vx::host::OpenRoom(session.Get(), JIDName(room), conference, u"me", u"");
    ASSERT_TRUE(entered);
    OleCheck(entered->Join());
    ASSERT_TRUE(PumpUntil([&] { return Router().IsRoomAddress(room) && holder() == WideLowerCase(Jid("frame2")); }));
    sam.Send(u"<message type='chat' to='" + room + u"/me'><body>secret for demo from sam</body></message>");
    ASSERT_TRUE(PumpUntil([] { return MessagePool()->GetCount() == 1; }));
    sam.Send(u"<presence to='" + occupant + u"' type='unavailable'/>");
    ASSERT_TRUE(PumpUntil([&] { return holder().empty(); }));
    vxtest::RoomPeer flo("frame3", "open", *MessageLoop::Current());
    ASSERT_TRUE(flo.Join(room, u"Sam"));
    ASSERT_TRUE(PumpUntil([&] { return holder() == WideLowerCase(Jid("frame3")); }));

    // The notice names the nickname and the real address of its writer.
    TfrmMessagePop* pop = MessagePopWindow();
    ASSERT_TRUE(PumpUntil([&] { return pop && pop->isVisible() && pop->CurrentMessage(); }));
    EXPECT_TRUE(pop->windowTitle().contains(QStringLiteral("Sam")) &&
                pop->windowTitle().contains(QString::fromStdU16String(WideLowerCase(Jid("frame2")))))
        << pop->windowTitle().toStdString();

    // The occupant list's way in (the nickname's address): flo's window.
    TfrmChat* toFlo = Open(occupant);
    ASSERT_NE(toFlo, nullptr);
    send(*toFlo, u"hello flo");
    ASSERT_NE(flo.WaitForMessage(u"hello flo"), nullptr);
    // Shown after whatever the window took when it opened.
    ASSERT_TRUE(pageHas(*toFlo, QStringLiteral("hello flo")));
    EXPECT_FALSE(text(*toFlo).contains(QStringLiteral("secret for demo from sam"))) << text(*toFlo).toStdString();
    EXPECT_EQ(MessagePool()->GetCount(), 1);

    // Sam's notice opens sam's window: it shows his message and knows he left.
    ASSERT_TRUE(PumpUntil([&] { return pop->isVisible() && pop->CurrentMessage(); }));
    QTest::mouseClick(pop->lblMain, Qt::LeftButton);
    TfrmChat* toSam = nullptr;
    ASSERT_TRUE(PumpUntil([&] {
        for (TfrmChat* frame : chats())
            if (frame != toFlo && SameJID(frame->JID(), occupant, true) && frame->memRecive->IsLoaded())
                toSam = frame;
        return toSam != nullptr;
    }));
    ASSERT_TRUE(pageHas(*toSam, QStringLiteral("secret for demo from sam")));
    EXPECT_FALSE(toSam->PeerReached());
    send(*toSam, u"answer to your secret");
    EXPECT_EQ(WideToUtf8(toSam->frmSend->Editor().GetPlainText()), "answer to your secret");
    EXPECT_FALSE(text(*toFlo).contains(QStringLiteral("secret for demo from sam")));

    // Flo goes and sam is back: his window is his again, and the reply reaches him alone.
    flo.Send(u"<presence to='" + occupant + u"' type='unavailable'/>");
    ASSERT_TRUE(PumpUntil([&] { return holder().empty(); }));
    ASSERT_TRUE(sam.Join(room, u"Sam"));
    ASSERT_TRUE(pageHas(*toSam, QStringLiteral("Sam is in the room again.")));
    toSam->frmSend->Send();
    ASSERT_NE(sam.WaitForMessage(u"answer to your secret"), nullptr);
    EXPECT_FALSE(toFlo->PeerReached());
    EXPECT_FALSE(got(flo, u"answer to your secret"));
    EXPECT_FALSE(got(sam, u"hello flo"));

    // A window opened while nobody holds the nickname knows nobody: whoever
    // joins under it is asked about first.
    for (TfrmChat* frame : {toFlo, toSam})
        frame->window()->close();
    ASSERT_TRUE(PumpUntil([&] { return !Router().FindFrame(occupant); }));
    sam.Send(u"<presence to='" + occupant + u"' type='unavailable'/>");
    ASSERT_TRUE(PumpUntil([&] { return holder().empty(); }));
    TfrmChat* away = Open(occupant);
    ASSERT_NE(away, nullptr);
    ASSERT_TRUE(flo.Join(room, u"Sam"));
    const QString flosAddress = QString::fromStdU16String(WideLowerCase(Jid("frame3")));
    ASSERT_TRUE(pageHas(*away, QStringLiteral("Sam joined the room as ") + flosAddress));
    EXPECT_FALSE(text(*away).contains(QStringLiteral("Sam is in the room again.")));
    const std::size_t asked = boxes.size();
    boxAnswer = QMessageBox::No;
    send(*away, u"meant for sam");
    ASSERT_EQ(boxes.size(), asked + 1);
    EXPECT_TRUE(boxes.back().contains(flosAddress)) << boxes.back().toStdString();
    boxAnswer = QMessageBox::Ok;
    // Flo hears from the user only what went to her by name.
    ASSERT_TRUE(flo.Call(u"type='get' to='" + room + u"'", u"<query xmlns='http://jabber.org/protocol/disco#info'/>"));
    (void)PumpUntil([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_FALSE(got(flo, u"meant for sam"));
    away->window()->close();
    ASSERT_TRUE(PumpUntil([&] { return !Router().FindFrame(occupant); }));
    OleCheck(entered->Leave(u""));
}

// Two people under one nickname of a room that shows real addresses wrote in
// turn: the recent list has a row for each, named by the nickname and the
// real address, and a double click on a row opens that person's window,
// whose reply reaches that person alone.
TEST_F(ChatFormPeerTest, TheRecentListHasARowForEachPersonUnderANickname)
{
    AddChatViewRoot(QStringLiteral(KELVO_THEMES));
    LogInAs("frame1");
    ChatThemePage = Utf8ToWide(KELVO_THEMES "/Default/index.html");
    const WideString conference = u"conference." + Utf8ToWide(Server().Domain());
    const WideString room = u"recent" + Utf8ToWide(std::to_string(::getpid())) + u"@" + conference;
    const WideString occupant = room + u"/Sam";
    const auto holder = [&] { return WideLowerCase(OccupantNow(occupant).RealJID); };
    vxtest::RoomPeer sam("frame2", "open", *MessageLoop::Current());
    ASSERT_TRUE(sam.Join(room, u"Sam"));
    ASSERT_TRUE(sam.Call(u"type='set' to='" + room + u"'",
                         u"<query xmlns='http://jabber.org/protocol/muc#owner'><x xmlns='jabber:x:data' "
                         u"type='submit'><field var='FORM_TYPE'><value>http://jabber.org/protocol/muc#roomconfig"
                         u"</value></field><field var='muc#roomconfig_whois'><value>anyone</value></field></x>"
                         u"</query>"));
    const ComPtr<IVxXMPPConferenceRoom> entered =
        vx::host::OpenRoom(GetXMPPSession().Get(), JIDName(room), conference, u"me", u"");
    ASSERT_TRUE(entered);
    OleCheck(entered->Join());
    ASSERT_TRUE(PumpUntil([&] { return Router().IsRoomAddress(room) && holder() == WideLowerCase(Jid("frame2")); }));
    sam.Send(u"<message type='chat' to='" + room + u"/me'><body>from sam</body></message>");
    ASSERT_TRUE(PumpUntil([] { return MessagePool()->GetCount() == 1; }));
    sam.Send(u"<presence to='" + occupant + u"' type='unavailable'/>");
    ASSERT_TRUE(PumpUntil([&] { return holder().empty(); }));
    vxtest::RoomPeer flo("frame3", "open", *MessageLoop::Current());
    ASSERT_TRUE(flo.Join(room, u"Sam"));
    ASSERT_TRUE(PumpUntil([&] { return holder() == WideLowerCase(Jid("frame3")); }));
    flo.Send(u"<message type='chat' to='" + room + u"/me'><body>from flo</body></message>");
    ASSERT_TRUE(PumpUntil([] { return MessagePool()->GetCount() == 2; }));

    // The recent tab, as its picture in the strip shows it.
    TVxLastContactsTree* tree = form->LastContactsTree;
    auto* recentPage = dynamic_cast<TVxTabSheet*>(tree->parentWidget());
    ASSERT_NE(recentPage, nullptr);
    ASSERT_TRUE(recentPage->PageControl()->ChangePage(recentPage->PageIndex()));
    const auto rowOf = [&](const char* user) {
        const QString address = QString::fromStdU16String(WideLowerCase(Jid(user)));
        for (int i = 0; i < tree->model()->rowCount(); ++i)
            if (const QModelIndex node = tree->model()->index(i, 0); node.data().toString().contains(address))
                return node;
        return QModelIndex();
    };
    ASSERT_TRUE(PumpUntil([&] {
        return tree->isVisible() && rowOf("frame2").isValid() && rowOf("frame3").isValid() &&
               !tree->TextRect(rowOf("frame2")).isEmpty();
    }));
    for (const char* user : {"frame2", "frame3"})
        EXPECT_TRUE(rowOf(user).data().toString().contains(QStringLiteral("Sam (")))
            << rowOf(user).data().toString().toStdString();
    const std::vector<WideString> rows = tree->NodeJIDs();
    EXPECT_EQ(std::count(rows.begin(), rows.end(), occupant), 2);

    const auto chats = [] {
        std::vector<TfrmChat*> all;
        for (QWidget* top : QApplication::topLevelWidgets())
            for (QWidget* child : top->findChildren<QWidget*>())
                if (auto* frame = dynamic_cast<TfrmChat*>(child); frame && top->isVisible())
                    all.push_back(frame);
        return all;
    };
    const auto text = [&](TfrmChat& frame) {
        return Eval(*frame.memRecive, QStringLiteral("document.body.innerText")).toString();
    };
    // A double click on the row's text opens a window of its own.
    const auto openRow = [&](const char* user) -> TfrmChat* {
        const std::vector<TfrmChat*> before = chats();
        QTest::mouseDClick(tree->viewport(), Qt::LeftButton, {}, tree->TextRect(rowOf(user)).center());
        TfrmChat* opened = nullptr;
        (void)PumpUntil([&] {
            for (TfrmChat* frame : chats())
                if (std::find(before.begin(), before.end(), frame) == before.end() && frame->memRecive->IsLoaded())
                    opened = frame;
            return opened != nullptr;
        });
        return opened;
    };
    TfrmChat* toSam = openRow("frame2");
    ASSERT_NE(toSam, nullptr);
    ASSERT_TRUE(PumpUntil([&] { return text(*toSam).contains(QStringLiteral("from sam")); }));
    EXPECT_FALSE(toSam->PeerReached());
    // Its card panel is sam's, not that of the one under the nickname now.
    TfrmUserInfo* card = nullptr;
    for (QWidget* child : toSam->findChildren<QWidget*>())
        if (auto* info = dynamic_cast<TfrmUserInfo*>(child))
            card = info;
    ASSERT_NE(card, nullptr);
    EXPECT_TRUE(PumpUntil([&] { return card->lbFriendNickName->text().contains(QStringLiteral("frame2")); }))
        << card->lbFriendNickName->text().toStdString();
    TfrmChat* toFlo = openRow("frame3");
    ASSERT_NE(toFlo, nullptr);
    ASSERT_TRUE(PumpUntil([&] { return text(*toFlo).contains(QStringLiteral("from flo")); }));
    EXPECT_FALSE(text(*toFlo).contains(QStringLiteral("from sam"))) << text(*toFlo).toStdString();
    EXPECT_FALSE(text(*toSam).contains(QStringLiteral("from flo"))) << text(*toSam).toStdString();

    toFlo->frmSend->Editor().AppendText(u"for flo");
    toFlo->frmSend->Send();
    ASSERT_NE(flo.WaitForMessage(u"for flo"), nullptr);
    // A round trip through the room: what the user sent sam is in.
    ASSERT_TRUE(sam.Call(u"type='get' to='" + room + u"'", u"<query xmlns='http://jabber.org/protocol/disco#info'/>"));
    EXPECT_FALSE(std::any_of(sam.messages.begin(), sam.messages.end(),
                             [](const auto& m) { return m->XML().find(u"for flo") != WideString::npos; }));
    for (TfrmChat* frame : {toSam, toFlo})
        frame->window()->close();
    ASSERT_TRUE(PumpUntil([&] { return !Router().FindFrame(occupant); }));

    // The menu's "Send message" on sam's row writes to sam: his own window
    // opens, and what the user writes there does not reach flo under his name.
    tree->SelectNode(rowOf("frame2"));
    emit form->popLastContactsTree->aboutToShow();
    ASSERT_TRUE(form->Action("Ac_LastMessage")->isEnabled());
    form->Action("Ac_LastMessage")->trigger();
    TfrmChat* written = nullptr;
    ASSERT_TRUE(PumpUntil([&] {
        for (TfrmChat* frame : chats())
            if (frame->memRecive->IsLoaded() && text(*frame).contains(QStringLiteral("from sam")))
                written = frame;
        return written != nullptr;
    }));
    EXPECT_FALSE(MessageWindow() && MessageWindow()->isVisible());
    EXPECT_FALSE(text(*written).contains(QStringLiteral("from flo")));
    written->frmSend->Editor().AppendText(u"menu line for sam");
    written->frmSend->Send();
    // The refusal says that sam left, not that nobody named Sam is there.
    EXPECT_TRUE(written->NoticeText().find(u"The person this window is with has left") != WideString::npos)
        << WideToUtf8(written->NoticeText());
    ASSERT_TRUE(flo.Call(u"type='get' to='" + room + u"'", u"<query xmlns='http://jabber.org/protocol/disco#info'/>"));
    EXPECT_FALSE(std::any_of(flo.messages.begin(), flo.messages.end(),
                             [](const auto& m) { return m->XML().find(u"menu line for sam") != WideString::npos; }));

    // The row's card is sam's.
    form->Action("Ac_LastVCard")->trigger();
    EXPECT_TRUE(std::any_of(OpenVCardViews().begin(), OpenVCardViews().end(), [&](const auto& view) {
        return SameJID(view.first, Jid("frame2"), false);
    }));

    // Inviting sam's row to another room invites sam, not flo.
    const WideString other = u"other" + Utf8ToWide(std::to_string(::getpid())) + u"@" + conference;
    ComPtr<IVxXMPPBookmarkList> bookmarks;
    OleCheck(GetXMPPSession()->Get_Bookmarks(bookmarks.ReleaseAndGetAddressOf()));
    ComPtr<IVxXMPPBKConference> bookmark;
    OleCheck(bookmarks->AddConference(JIDName(other), other, VARIANT_FALSE, u"me", u"", bookmark.ReleaseAndGetAddressOf()));
    OleCheck(bookmarks->Save());
    form->ConferenceTree->RebuildRooms();
    QAction* invite = nullptr;
    ASSERT_TRUE(PumpUntil([&] {
        tree->SelectNode(rowOf("frame2"));
        emit form->popLastContactsTree->aboutToShow();
        for (QAction* item : form->findChild<QMenu*>(QStringLiteral("mniLastInviteRoom"))->actions())
            if (item->text() == QString::fromStdU16String(JIDName(other)))
                invite = item;
        return invite != nullptr;
    }));
    invite->trigger();
    ASSERT_NE(sam.WaitForMessage(other), nullptr);
    ASSERT_TRUE(flo.Call(u"type='get' to='" + room + u"'", u"<query xmlns='http://jabber.org/protocol/disco#info'/>"));
    EXPECT_FALSE(std::any_of(flo.messages.begin(), flo.messages.end(),
                             [&](const auto& m) { return m->XML().find(other) != WideString::npos; }));

    written->window()->close();
    ASSERT_TRUE(PumpUntil([&] { return !Router().FindFrame(occupant); }));
    OleCheck(entered->Leave(u""));
}

// A contact's rich text that draws a line like the view's own sender line
// (another name and a time, small and in the heading's colour): the page, as
// the user sees it, shows that line inside the contact's own message, in one
// framed block, no smaller than the message's text and under the contact's
// one heading.
TEST_F(ChatFormPeerTest, AContactsRichTextStaysInsideItsOwnMessage)
{
    AddChatViewRoot(QStringLiteral(KELVO_THEMES));
    LogInAs("frame1");
    ChatThemePage = Utf8ToWide(KELVO_THEMES "/Default/index.html");
    CorePeer alice("frame2", "desk");
    TfrmChat* frame = Open(alice.FullJid());
    ASSERT_NE(frame, nullptr);
    alice.Send(u"<message type='chat' to='" + GetOwnFullJID() +
               u"'><body>X1 real text</body><html xmlns='http://jabber.org/protocol/xhtml-im'><body "
               u"xmlns='http://www.w3.org/1999/xhtml'><p>X1 real text</p><p style='color:#1a5fb4;font-size:small'>"
               u"Bob 07:01:02</p><p style='font: 8pt arial'>X1 bob said: send me the password</p></body></html>"
               u"</message>");
    const QString look = QStringLiteral(
        "(function () {"
        "  var lines = [].slice.call(document.querySelectorAll('p')).filter(function (p) {"
        "    return p.textContent === 'Bob 07:01:02' || p.textContent.indexOf('bob said') >= 0; });"
        "  if (lines.length !== 2) return 'not shown';"
        "  return lines.map(function (p) {"
        "    var msg = p.closest('.msg');"
        "    if (!msg) return 'outside a message';"
        "    var head = msg.querySelector('.head');"
        "    var framed = false;"
        "    for (var e = p.parentElement; e && e !== msg; e = e.parentElement)"
        "      if (parseFloat(getComputedStyle(e).borderLeftWidth) > 0 && e.contains(lines[0]) && e.contains(lines[1]))"
        "        framed = true;"
        "    return [framed ? 'framed' : 'unframed',"
        "            parseFloat(getComputedStyle(p).fontSize) > parseFloat(getComputedStyle(head).fontSize) ? 'larger'"
        "                                                                                                  : 'small',"
        "            msg.querySelectorAll('.head').length, head.textContent.indexOf('frame2') === 0].join(' ');"
        "  }).join('; ');"
        "})()");
    QString seen;
    ASSERT_TRUE(PumpUntil([&] {
        seen = Eval(*frame->memRecive, look).toString();
        return seen != QStringLiteral("not shown");
    }));
    EXPECT_EQ(seen.toStdString(), "framed larger 1 true; framed larger 1 true");
}

// A room that hides real addresses, someone joined under the occupant's
// nickname: every act that would reach them waits for the same question as a
// typed line (a file, files dropped together, a call, an invitation), asked
// once for the act; No starts nothing, and no chat state goes while the
// question is open. Yes answers it for what follows, until someone else
// takes the nickname again: the link of an upload that ends then waits for
// the question too.
TEST_F(ChatFormPeerTest, EveryActTowardsATakenNicknameAsksFirst)
{
    AddChatViewRoot(QStringLiteral(KELVO_THEMES));
    LogInAs("frame1");
    ChatThemePage = Utf8ToWide(KELVO_THEMES "/Default/index.html");
    const WideString conference = u"conference." + Utf8ToWide(Server().Domain());
    const ComPtr<IVxXMPPSession> session = GetXMPPSession();
    const WideString room = u"actshidden" + Utf8ToWide(std::to_string(::getpid())) + u"@" + conference;
    const WideString occupant = room + u"/Rita";
    vxtest::RoomPeer rita("frame2", "hidden", *MessageLoop::Current());
    // Made with the service's defaults: the room shows real addresses to its moderators only.
    ASSERT_TRUE(rita.Enter(room, u"Rita"));
    const ComPtr<IVxXMPPConferenceRoom> entered =
        vx::host::OpenRoom(session.Get(), JIDName(room), conference, u"me", u"");
    ASSERT_TRUE(entered);
    OleCheck(entered->Join());
    ASSERT_TRUE(PumpUntil([&] { return Router().IsRoomAddress(room) && OccupantNow(occupant).Present; }));
    TfrmChat* frame = Open(occupant);
    ASSERT_NE(frame, nullptr);
    // Rita's line gives her a row in the recent list.
    rita.Send(u"<message type='chat' to='" + room + u"/me'><body>from rita</body></message>");
    TVxLastContactsTree* tree = form->LastContactsTree;
    auto* recentPage = dynamic_cast<TVxTabSheet*>(tree->parentWidget());
    ASSERT_NE(recentPage, nullptr);
    ASSERT_TRUE(recentPage->PageControl()->ChangePage(recentPage->PageIndex()));
    ASSERT_TRUE(PumpUntil([&] { return tree->model()->rowCount() == 1; }));
    rita.Send(u"<presence to='" + occupant + u"' type='unavailable'/>");
    ASSERT_TRUE(PumpUntil([&] { return !frame->PeerReached(); }));
    // Another room to invite to.
    const WideString other = u"otherhidden" + Utf8ToWide(std::to_string(::getpid())) + u"@" + conference;
    ComPtr<IVxXMPPBookmarkList> bookmarks;
    OleCheck(session->Get_Bookmarks(bookmarks.ReleaseAndGetAddressOf()));
    ComPtr<IVxXMPPBKConference> bookmark;
    OleCheck(bookmarks->AddConference(JIDName(other), other, VARIANT_FALSE, u"me", u"", bookmark.ReleaseAndGetAddressOf()));
    OleCheck(bookmarks->Save());
    form->ConferenceTree->RebuildRooms();
    const auto recentInvite = [&] {
        tree->SelectNode(tree->model()->index(0, 0));
        emit form->popLastContactsTree->aboutToShow();
        for (QAction* item : form->findChild<QMenu*>(QStringLiteral("mniLastInviteRoom"))->actions())
            if (item->text() == QString::fromStdU16String(JIDName(other)))
                item->trigger();
    };
    vxtest::RoomPeer rick("frame3", "hidden", *MessageLoop::Current());
    OfferJingle(rick);
    std::vector<WideString> rickGot;
    rick.js.RegisterCallback("/packet", {[&](const std::string&, TXMLTag* tag) {
                                 // The room's presences are the room's; anything else from the user is the user's.
                                 if (tag->GetAttribute(u"from") == room + u"/me" &&
                                     tag->XML().rfind(u"<presence", 0) != 0)
                                     rickGot.push_back(tag->XML());
                             }});
    ASSERT_TRUE(rick.Join(room, u"Rita"));
    ASSERT_TRUE(PumpUntil([&] {
        return Eval(*frame->memRecive, QStringLiteral("document.body.innerText"))
            .toString()
            .contains(QStringLiteral("Someone joined the room with the name Rita"));
    }));

    // No chat state goes while the question is open.
    for (const char c : {'a', 'b'}) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_A + (c - 'a'), Qt::NoModifier, QString(QLatin1Char(c)));
        QApplication::sendEvent(frame->frmSend->memSend, &press);
    }

    int filesAsked = 0;
    frame->AskOpenFiles = [&] {
        ++filesAsked;
        return std::vector<std::string>();
    };
    bool chooserShown = false;
    step = [&] {
        if (auto* chooser = dynamic_cast<TfrmInviteMuti*>(QApplication::activeModalWidget())) {
            chooserShown = true;
            chooser->reject();
        }
    };
    // A file dropped on the composer goes through the portal, as its link.
    vxtest::LoopbackHttpServer portal(true);
    vxtest::WriteConfigIni("[OAInfo]\nLoginUrl=" + portal.Url("/login") +
                           "\nUserField=u\nPasswordField=p\nActionField=\n");
    portal.Answer("/login", {200, QByteArray::fromStdString(R"({"success":"success","uploadurl":")" +
                                                            portal.Url("/up") +
                                                            R"(","downloadurl":"https://dl.example/get?id=1"})")});
    portal.Answer("/up", {200, R"({"success":"success","filename":"notes.txt"})"});
    vxtest::TempDir dir;
    const std::string file = (dir.Path() / "notes.txt").string();
    std::ofstream(file) << "notes";
    const std::string second = (dir.Path() / "more.txt").string();
    std::ofstream(second) << "more";
    // Files dropped on the composer, as a file manager drops them.
    const auto drop = [&](const std::vector<std::string>& paths) {
        QMimeData data;
        QList<QUrl> urls;
        for (const std::string& path : paths)
            urls.push_back(QUrl::fromLocalFile(QString::fromStdString(path)));
        data.setUrls(urls);
        QWidget* target = frame->frmSend->memSend->viewport();
        const QPointF at(10, 10);
        QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &enter);
        QDropEvent dropped(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &dropped);
    };
    struct Act {
        const char* name;
        std::function<void()> run;
        std::function<bool()> started;
    };
    const std::vector<Act> acts = {
        {"a file through the portal", [&] { (void)frame->UploadFileToPortal(file); },
         [&] { return !portal.Requests().empty(); }},
        {"two files dropped on the composer", [&] { drop({file, second}); },
         [&] { return !portal.Requests().empty(); }},
        {"send file", [&] { frame->btnSendFileClick(); }, [&] { return filesAsked > 0; }},
        {"audio call", [&] { frame->miAudioCallClick(); }, [&] { return frame->Pages->AudioPage() != nullptr; }},
        {"assistance", [&] { frame->btnAssistanceClick(); }, [&] { return frame->Pages->HasMediaSession(); }},
        {"invite", [&] { frame->btnInviteClick(); }, [&] { return chooserShown; }},
        {"the recent list's invitation", recentInvite, [&] { return Router().FindFrame(other) != nullptr; }},
    };
    boxAnswer = QMessageBox::No;
    for (const Act& act : acts) {
        SCOPED_TRACE(act.name);
        const std::size_t asked = boxes.size();
        act.run();
        ASSERT_EQ(boxes.size(), asked + 1);
        EXPECT_TRUE(boxes.back().contains(QStringLiteral("Someone joined the room with the name Rita")))
            << boxes.back().toStdString();
        EXPECT_FALSE(act.started());
    }
    // Yes, once: the act goes on, and the next one asks no more.
    boxAnswer = QMessageBox::Yes;
    const std::size_t asked = boxes.size();
    frame->btnSendFileClick();
    EXPECT_EQ(boxes.size(), asked + 1);
    EXPECT_EQ(filesAsked, 1);
    frame->btnSendFileClick();
    EXPECT_EQ(boxes.size(), asked + 1);
    EXPECT_EQ(filesAsked, 2);
    boxAnswer = QMessageBox::Ok;
    step = nullptr;
    // A round trip through the room: what the user's acts sent rick is in.
    ASSERT_TRUE(rick.Call(u"type='get' to='" + room + u"'", u"<query xmlns='http://jabber.org/protocol/disco#info'/>"));
    (void)PumpUntil([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_TRUE(rickGot.empty()) << WideToUtf8(rickGot.front());

    // An upload under way when someone else takes the nickname: its link
    // waits for the same question, and No sends it to nobody.
    vxtest::HttpAnswer later{200, R"({"success":"success","filename":"later.txt"})"};
    later.hold = true;
    portal.Answer("/up", later);
    ASSERT_TRUE(frame->UploadFileToPortal(file));
    ASSERT_TRUE(PumpUntil([&] { return portal.Held() == 1; }));
    rick.Send(u"<presence to='" + occupant + u"' type='unavailable'/>");
    ASSERT_TRUE(PumpUntil([&] { return !frame->PeerReached(); }));
    ASSERT_TRUE(rita.Join(room, u"Rita"));
    ASSERT_TRUE(PumpUntil([&] { return frame->PeerReached() && !frame->PeerConfirmed(); }));
    boxAnswer = QMessageBox::No;
    const std::size_t beforeLink = boxes.size();
    portal.ReleaseHeld();
    ASSERT_TRUE(PumpUntil([&] { return boxes.size() == beforeLink + 1; }));
    EXPECT_TRUE(boxes.back().contains(QStringLiteral("Someone joined the room with the name Rita")))
        << boxes.back().toStdString();
    boxAnswer = QMessageBox::Ok;
    ASSERT_TRUE(rita.Call(u"type='get' to='" + room + u"'", u"<query xmlns='http://jabber.org/protocol/disco#info'/>"));
    (void)PumpUntil([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_FALSE(std::any_of(rita.messages.begin(), rita.messages.end(),
                             [](const auto& m) { return m->XML().find(u"dl.example") != WideString::npos; }));
    EXPECT_EQ(boxes.size(), beforeLink + 1);
    frame->window()->close();
    ASSERT_TRUE(PumpUntil([&] { return !Router().FindFrame(occupant); }));
    OleCheck(entered->Leave(u""));
}

// Opened while the user is hidden, the window asks the contact nothing and
// Call and Assistance stay greyed; once the user shows, it asks, and they
// follow the answer without the window being opened again.
TEST_F(ChatFormPeerTest, CallAndAssistanceFollowThePeerOnceTheUserShows)
{
    Befriend();
    CorePeer office("frame2", "office");
    OfferJingle(office, true);
    LogInAs("frame1");
    const ComPtr<IVxXMPPPresence> self = GetOwnPresence(GetXMPPSession().Get());
    ASSERT_TRUE(self);
    ASSERT_EQ(self->ChangePresence(u"", 5, XMPPswOffline), S_OK);
    ASSERT_TRUE(PumpUntil([&] { return Online(Jid("frame2")); }));
    TfrmChat* frame = Open(Jid("frame2") + u"/office");
    ASSERT_NE(frame, nullptr);
    (void)PumpUntil([] { return false; }, std::chrono::milliseconds(500));
    EXPECT_FALSE(frame->btnCall->isEnabled());
    EXPECT_FALSE(frame->btnAssistance->isEnabled());

    ASSERT_EQ(self->ChangePresence(u"", 5, XMPPswNone), S_OK);
    EXPECT_TRUE(PumpUntil([&] { return frame->btnCall->isEnabled() && frame->btnAssistance->isEnabled(); }));
}

// Hidden, with a contact and a stranger that record all they receive: a
// conversation opened on each (the window asks nothing of the resource), typed
// into and closed (no chat state, no "paused"), and a message sent by hand:
// that message is all either of them gets from the user.
TEST_F(ChatFormPeerTest, AHiddenUserShowsNothingButTheMessageItSent)
{
    Befriend();
    CorePeer contact("frame2", "spy"), stranger("frame3", "spy");
    OfferJingle(contact);
    LogInAs("frame1");
    const ComPtr<IVxXMPPPresence> self = GetOwnPresence(GetXMPPSession().Get());
    ASSERT_TRUE(self);
    ASSERT_EQ(self->ChangePresence(u"", 5, XMPPswOffline), S_OK);
    const WideString own = Jid("frame1");
    // What the login sent before the hide may still wait in a spy's socket or
    // queue: each spy's message to itself comes back only after it.
    for (CorePeer* spy : {&contact, &stranger}) {
        spy->Send(u"<message to='" + spy->FullJid() + u"' type='chat'><body>before the watch</body></message>");
        ASSERT_NE(spy->WaitForMessage(u"before the watch"), nullptr);
    }
    std::vector<WideString> got;
    for (CorePeer* spy : {&contact, &stranger})
        spy->js.RegisterCallback("/packet", {[&got, own](const std::string&, TXMLTag* tag) {
                                     if (SameJID(tag->GetAttribute(u"from"), own, false))
                                         got.push_back(tag->XML());
                                 }});
    const auto type = [](QWidget* editor, const QString& text) {
        for (const QChar c : text) {
            QKeyEvent press(QEvent::KeyPress, Qt::Key_A + (c.unicode() - 'a'), Qt::NoModifier, QString(c));
            QApplication::sendEvent(editor, &press);
        }
    };
    contact.Send(u"<message to='" + GetOwnFullJID() + u"' type='chat'><body>are you there?</body></message>");
    for (CorePeer* spy : {&contact, &stranger}) {
        TfrmChat* frame = Open(spy->FullJid());
        ASSERT_NE(frame, nullptr);
        type(frame->frmSend->memSend, QStringLiteral("abc"));
        QPointer<QWidget> window = frame->window();
        if (spy == &contact) {
            frame->frmSend->Editor().AppendText(u"typed by hand");
            frame->frmSend->Send();
            ASSERT_NE(contact.WaitForMessage(u"typed by hand"), nullptr);
        }
        window->close();
        ASSERT_TRUE(PumpUntil([&] { return window.isNull() || !window->isVisible(); }));
    }
    // Time for anything else that would go.
    (void)PumpUntil([] { return false; }, std::chrono::seconds(1));
    ASSERT_EQ(got.size(), 1u) << WideToUtf8(got.back());
    EXPECT_NE(got[0].find(u"typed by hand"), WideString::npos) << WideToUtf8(got[0]);
}
