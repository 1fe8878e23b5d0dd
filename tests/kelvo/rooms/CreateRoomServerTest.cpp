// "Add Room" from the main window against the harness's ejabberd: the
// conference service offered, a room another account sits in keeps "Create"
// disabled, a free name enables it, Cancel while a check waits, and on OK the
// bookmark on the server and the room window asked for the new room; the
// room's "Change Password" writes the bookmark. While the user is hidden,
// every way into a room asks first.
#include "RoomsServerFixture.h"

#include "Components/VxComponent/VxLabeledControls.h"
#include "kelvo/forms/InputBox.h"
#include "VxCommon/VxWideStringList.h"
#include "kelvo/messages/MsgConcentrator.h"
#include "kelvo/rooms/CreateRoom.h"

#include <QAction>
#include <QCheckBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

using namespace vx;
using namespace vx::host;
using vxtest::RoomPeer;

namespace {

class CreateRoomServerTest : public vxtest::RoomsServerFixture {};

TEST_F(CreateRoomServerTest, AddRoomFromTheRoomTree)
{
    RoomPeer peer("mroom2", "desk", *loop);
    ASSERT_TRUE(peer.Enter(Room("mr-taken"), u"Peer"));
    LogInWithoutRooms("mroom1");
    QAction* create = form->Action("Ac_CreateRoom");
    ASSERT_TRUE(create);

    // First run: the checks, then Cancel while a check waits for its answer.
    bool checked = false, cancelled = false;
    WhenShown<TfrmCreateRoom>([&](TfrmCreateRoom& dialog) {
        checked = true;
        EXPECT_EQ(dialog.cmbServers->currentText(), QString::fromStdU16String(MucHost()));
        EXPECT_EQ(dialog.lbServer->text(), QString::fromStdU16String(MucHost()));
        dialog.edtRoomName->setText(QStringLiteral("mr-taken"));
        dialog.timCheckTimer();
        EXPECT_FALSE(dialog.btnCreate->isEnabled()) << "a room answers there";
        dialog.edtRoomName->setText(QStringLiteral("mr-new"));
        dialog.timCheckTimer();
        EXPECT_TRUE(dialog.btnCreate->isEnabled()) << "no room answers there";
        dialog.edtRoomName->setText(QStringLiteral("mr-late"));
        // Cancel is pressed before the server's answer is in.
        QTimer::singleShot(0, &dialog, [&dialog, &cancelled] {
            cancelled = true;
            dialog.btnCancel->click();
        });
        dialog.timCheckTimer();
        EXPECT_TRUE(cancelled);
        EXPECT_FALSE(dialog.isVisible());
        EXPECT_EQ(dialog.result(), QDialog::Rejected);
    });
    create->trigger();
    EXPECT_TRUE(checked);
    EXPECT_TRUE(cancelled);
    EXPECT_TRUE(form->ConferenceTree->ShowsLink());
    EXPECT_TRUE(frames.empty());

    // Second run: a new room with a password, created.
    WhenShown<TfrmCreateRoom>([](TfrmCreateRoom& dialog) {
        dialog.edtRoomName->setText(QStringLiteral("mr-made"));
        dialog.edtRoomDesc->setText(QStringLiteral("Made by the test"));
        dialog.edtPassword->setText(QStringLiteral("pw1"));
        dialog.timCheckTimer();
        ASSERT_TRUE(dialog.btnCreate->isEnabled());
        dialog.btnCreate->click();
    });
    create->trigger();
    const WideString made = Room("mr-made");
    ASSERT_EQ(form->ConferenceTree->NodeCount(), 1);
    ASSERT_TRUE(form->ConferenceTree->FindBookmark(made));
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0]->JID(), made);
    // The room window joins; the bookmark is on the server with its password.
    ASSERT_TRUE(PumpUntil([&] {
        TVxXMPPRoomState s = XMPPrsDisconnected;
        return Succeeded(frames[0]->Room()->Get_RoomState(&s)) && s == XMPPrsConnected;
    }));
    {
        RoomPeer check("mroom1", "check", *loop, false);
        EXPECT_EQ(check.StoredRooms(), (std::vector<std::pair<WideString, WideString>>{{made, u"pw1"}}));
    }

    // "Change Password" of the room: the bookmark takes it (saved), the joined room keeps its own.
    form->ConferenceTree->SelectNode(form->ConferenceTree->ViewIndex(form->ConferenceTree->NodeAt(0)));
    bool asked = false;
    WhenShown<TfrmInputBox>([&](TfrmInputBox& box) {
        asked = true;
        EXPECT_EQ(box.windowTitle(), QStringLiteral("mr-made change password"));
        EXPECT_EQ(box.edpassword->echoMode(), QLineEdit::Password);
        EXPECT_TRUE(box.chkCheck->isChecked());
        box.edpassword->setText(QStringLiteral("pw9"));
        box.btnOK->click();
    });
    form->Action("Ac_ChangePassword")->trigger();
    EXPECT_TRUE(asked);
    WideString roomPassword;
    OleCheck(frames[0]->Room()->Get_Password(&roomPassword));
    EXPECT_EQ(roomPassword, u"pw1");
    RoomPeer check("mroom1", "check", *loop, false);
    EXPECT_EQ(check.StoredRooms(), (std::vector<std::pair<WideString, WideString>>{{made, u"pw9"}}));
    EXPECT_TRUE(boxes.empty());
}

// Hidden, the user is asked before any room is entered, whichever way: the
// room list's "Join room", a plugin opening the room, an invitation from a
// conversation. On No nothing reaches the room and no window opens; on Yes
// the window opens and enters the room.
TEST_F(CreateRoomServerTest, WhileHiddenEveryJoinAsksFirst)
{
    const WideString room = Room("mr-hidden");
    RoomPeer host("mroom2", "host", *loop);
    ASSERT_TRUE(host.Enter(room, u"Host"));
    int arrivals = 0;
    host.js.RegisterCallback("/packet/presence", {[&](const std::string&, TXMLTag* tag) {
                                 if (tag->GetAttribute(u"from") == room + u"/Me" &&
                                     tag->GetAttribute(u"type") != u"unavailable")
                                     ++arrivals;
                             }});
    LogInWithoutRooms("mroom1");
    form->Action("Ac_Status_Hide")->trigger();
    ASSERT_TRUE(PumpUntil([&] { return form->Action("Ac_Status_Hide")->isChecked(); }));
    const ComPtr<IVxXMPPBKConference> bookmark =
        form->ConferenceTree->AddRoomBookmark(u"mr-hidden", room, u"", u"Me", false);
    ASSERT_TRUE(bookmark);
    // The tree's node may go while a question waits (a login that ends
    // clears the tree): each path finds it again, and the room is held.
    TVxRoomNodeData* node = form->ConferenceTree->FindRoomNode(room);
    ASSERT_NE(node, nullptr);
    const ComPtr<IVxXMPPConferenceRoom> conference = node->Room;
    ASSERT_TRUE(conference);
    const QString question = QStringLiteral("You are hidden. Joining this room shows you to its occupants. Join anyway?");

    const struct {
        const char* path;
        std::function<void()> join;
    } paths[] = {
        {"Join room", [&] {
             TVxRoomNodeData* shown = form->ConferenceTree->FindRoomNode(room);
             ASSERT_NE(shown, nullptr);
             form->ConferenceTree->SelectNode(form->ConferenceTree->ViewIndex(shown));
             form->Action("Ac_JoinRoom")->trigger();
         }},
        {"a plugin's OpenRoom", [&] {
             QWidget* frame = nullptr;
             ASSERT_EQ(MsgConcentrator()->OpenRoom(conference.Get(), &frame), S_OK);
             EXPECT_EQ(frame, nullptr);
         }},
        {"an invitation", [&] {
             auto invitees = MakeCom<TVxWideStringList>();
             OleCheck(invitees->Add(Jid("mroom3")));
             ASSERT_EQ(MsgConcentrator()->OpenRoomAndInvite(bookmark.Get(), invitees.Get()), S_OK);
         }},
    };
    boxAnswer = QMessageBox::No;
    for (const auto& p : paths) {
        SCOPED_TRACE(p.path);
        boxes.clear();
        p.join();
        ASSERT_TRUE(PumpUntil([&] { return !boxes.empty(); }));
        EXPECT_EQ(boxes, std::vector<QString>{question});
        EXPECT_TRUE(frames.empty());
        TVxXMPPRoomState state = XMPPrsConnected;
        OleCheck(conference->Get_RoomState(&state));
        EXPECT_EQ(state, XMPPrsDisconnected);
    }
    (void)PumpUntil([] { return false; }, std::chrono::seconds(1));
    EXPECT_EQ(arrivals, 0);

    boxAnswer = QMessageBox::Yes;
    boxes.clear();
    paths[0].join();
    ASSERT_TRUE(PumpUntil([&] { return !boxes.empty(); }));
    EXPECT_EQ(boxes, std::vector<QString>{question});
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0]->JID(), room);
    TVxXMPPRoomState state = XMPPrsDisconnected;
    OleCheck(frames[0]->Room()->Get_RoomState(&state));
    EXPECT_NE(state, XMPPrsDisconnected);
}

} // namespace
