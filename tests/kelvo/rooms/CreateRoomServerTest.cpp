// "Add Room" from the main window against the harness's ejabberd: the
// conference service offered, a room another account sits in keeps "Create"
// disabled, a free name enables it, Cancel while a check waits, and on OK the
// bookmark on the server and the room window asked for the new room.
#include "RoomsServerFixture.h"

#include "Components/VxComponent/VxLabeledControls.h"
#include "kelvo/rooms/CreateRoom.h"

#include <QAction>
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
    int state = 0;
    bool cancelled = false;
    step = [&] {
        TfrmCreateRoom* dialog = Front<TfrmCreateRoom>();
        if (!dialog)
            return;
        switch (state) {
        case 0:
            EXPECT_EQ(dialog->cmbServers->currentText(), QString::fromStdU16String(MucHost()));
            EXPECT_EQ(dialog->lbServer->text(), QString::fromStdU16String(MucHost()));
            dialog->edtRoomName->setText(QStringLiteral("mr-taken"));
            dialog->timCheckTimer();
            EXPECT_FALSE(dialog->btnCreate->isEnabled()) << "a room answers there";
            dialog->edtRoomName->setText(QStringLiteral("mr-new"));
            dialog->timCheckTimer();
            EXPECT_TRUE(dialog->btnCreate->isEnabled()) << "no room answers there";
            ++state;
            break;
        case 1:
            dialog->edtRoomName->setText(QStringLiteral("mr-late"));
            // Cancel is pressed before the server's answer is in.
            QTimer::singleShot(0, dialog, [dialog, &cancelled] {
                cancelled = true;
                dialog->btnCancel->click();
            });
            dialog->timCheckTimer();
            EXPECT_TRUE(cancelled);
            EXPECT_FALSE(dialog->btnCreate->isEnabled());
            step = nullptr;
            break;
        }
    };
    create->trigger();
    EXPECT_EQ(state, 1);
    EXPECT_TRUE(cancelled);
    EXPECT_TRUE(form->ConferenceTree->ShowsLink());
    EXPECT_TRUE(frames.empty());

    // Second run: a new room with a password, created.
    step = [&] {
        TfrmCreateRoom* dialog = Front<TfrmCreateRoom>();
        if (!dialog)
            return;
        dialog->edtRoomName->setText(QStringLiteral("mr-made"));
        dialog->edtRoomDesc->setText(QStringLiteral("Made by the test"));
        dialog->edtPassword->setText(QStringLiteral("pw1"));
        dialog->timCheckTimer();
        ASSERT_TRUE(dialog->btnCreate->isEnabled());
        step = nullptr;
        dialog->btnCreate->click();
    };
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
    RoomPeer check("mroom1", "check", *loop, false);
    EXPECT_EQ(check.StoredRooms(), (std::vector<std::pair<WideString, WideString>>{{made, u"pw1"}}));
}

} // namespace
