// "Add Room" from the main window against the harness's ejabberd: the
// conference service offered, a room another account sits in keeps "Create"
// disabled, a free name enables it, Cancel while a check waits, and on OK the
// bookmark on the server and the room window asked for the new room; the
// room's "Change Password" writes the bookmark.
#include "RoomsServerFixture.h"

#include "Components/VxComponent/VxLabeledControls.h"
#include "kelvo/forms/InputBox.h"
#include "kelvo/rooms/CreateRoom.h"

#include <QAction>
#include <QCheckBox>
#include <QLineEdit>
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

} // namespace
