// The room window's dialogs on Qt's offscreen platform: the window they stand
// over freed while they are open (a lost connection closes the room windows)
// cancels them, and nothing is freed twice.
#include "../GuiTestApp.h"
#include "kelvo/roomchat/RoomChatForm.h"
#include "support/WhenShown.h"

#include <QApplication>
#include <QDialog>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>

using namespace vx;
using namespace vx::host;

namespace {

TEST(RoomChatDialogs, AWindowFreedWhileADialogIsOpenCancelsIt)
{
    vxtest::GuiApp();
    const TVxRoomChatDialogs dialogs = ProgramRoomChatDialogs();
    struct Case {
        const char* what;
        std::function<bool(QWidget* owner)> run; // true when the dialog answered OK
    };
    const Case cases[] = {
        {"invitees",
         [&](QWidget* owner) {
             WideString reason;
             return dialogs.PickInvitees(owner, reason).has_value();
         }},
        {"access level",
         [&](QWidget* owner) {
             TVxXMPPRoomAffiliations affiliation = XMPPraMember;
             TVxXMPPRoomRole role = XMPPrrParticipant;
             return dialogs.AccessLevel(owner, affiliation, role, XMPPraOwner);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QPointer<QWidget> owner = new QWidget;
        owner->show();
        vxtest::TWhenShown<QDialog> dialog([&] { delete owner.data(); }, 10);
        EXPECT_FALSE(c.run(owner));
        EXPECT_TRUE(dialog.Seen());
        EXPECT_TRUE(owner.isNull());
    }
}

} // namespace
