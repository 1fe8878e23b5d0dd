// The main window's docking at the screen edges, hiding at the top edge,
// closing and minimising with and without a tray, on Qt's offscreen
// platform (which has no tray).
#include "MainFixture.h"

#include "kelvo/core/ConfigKeys.h"
#include "kelvo/core/HostEvents.h"

#include <QCursor>
#include <QSystemTrayIcon>

#include <gtest/gtest.h>

using namespace vx;
using namespace vx::host;

namespace {

TEST(MainDock, SnapToEdges)
{
    const QRect screen(0, 0, 1280, 1024);
    struct Case {
        const char* name;
        QRect window;
        QPoint expected;
    };
    for (const Case& c : {
             Case{"2 pixels from the top", QRect(100, 2, 245, 550), QPoint(100, 0)},
             Case{"3 pixels from the top stays", QRect(100, 3, 245, 550), QPoint(100, 3)},
             Case{"above the top", QRect(100, -20, 245, 550), QPoint(100, 0)},
             Case{"near the left", QRect(1, 300, 245, 550), QPoint(0, 300)},
             Case{"near the right", QRect(1280 - 245 - 2, 300, 245, 550), QPoint(1280 - 245, 300)},
             Case{"beyond the right", QRect(1200, 300, 245, 550), QPoint(1280 - 245, 300)},
             Case{"near the bottom", QRect(500, 1024 - 550 - 1, 245, 550), QPoint(500, 1024 - 550)},
             Case{"a corner", QRect(2, 1, 245, 550), QPoint(0, 0)},
             Case{"in the middle", QRect(400, 300, 245, 550), QPoint(400, 300)},
         }) {
        SCOPED_TRACE(c.name);
        const QRect snapped = SnapToEdges(c.window, screen, 3);
        EXPECT_EQ(snapped.topLeft(), c.expected);
        EXPECT_EQ(snapped.size(), c.window.size());
    }
}

TEST(MainDock, AutoHideTop)
{
    const QRect shown(100, 0, 245, 550);
    EXPECT_EQ(AutoHideTop(shown, QPoint(200, 100), 3, 0), 0);          // the mouse over it
    EXPECT_EQ(AutoHideTop(shown, QPoint(900, 100), 3, 0), 3 - 550);    // a 3-pixel strip stays
    const QRect hidden(100, 3 - 550, 245, 550);
    EXPECT_EQ(AutoHideTop(hidden, QPoint(200, 1), 3, 0), 0);           // the mouse on the strip
}

class MainDockTest : public vxtest::MainFixture {};

TEST_F(MainDockTest, WithoutATrayTheWindowIsNeverHidden)
{
    MakeForm();
    ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());
    EXPECT_FALSE(form->HasTray());
    // Minimising stays a minimise.
    form->showMinimized();
    loop->ProcessMessages();
    EXPECT_TRUE(form->isVisible());
    EXPECT_TRUE(form->isMinimized());
    form->TrayClick();
    EXPECT_FALSE(form->isMinimized());

    // Closing to the tray (main\closetotray is on by default) has no tray to
    // go to: the close ends the program instead of leaving it running unseen.
    std::vector<vxtest::TFired> shutdown;
    auto watcher = MakeCom<vxtest::TEventSink>(kShutdownEvent, &shutdown);
    const std::int32_t hook = HookEvent(kShutdownEvent, watcher.Get());
    form->close();
    loop->ProcessMessages();
    EXPECT_EQ(shutdown.size(), 1u);
    EXPECT_FALSE(form->isMinimized());
    UnHookEvent(hook);
}

TEST_F(MainDockTest, WithATrayCloseAndMinimiseHide)
{
    MakeForm();
    form->SetHasTray(true);
    form->close();
    loop->ProcessMessages();
    EXPECT_FALSE(form->isVisible());
    form->TrayClick();
    EXPECT_TRUE(form->isVisible());
    // Minimising hides even without main\closetotray.
    Config().SetMainConfigBool(Con_Main_CloseToTray.Key, false);
    form->showMinimized();
    ASSERT_TRUE(PumpUntil([&] { return !form->isVisible(); }));
    form->TrayClick();
    EXPECT_TRUE(form->isVisible());
}

TEST_F(MainDockTest, DockedAtTheTopTheWindowHidesUntilTheMouseComes)
{
    MakeForm();
    const QRect screen = form->ScreenArea();
    form->move(screen.left() + 100, screen.top() + 2);
    form->MoveEnded();
    EXPECT_EQ(form->frameGeometry().top(), screen.top());
    // Not the active window: it hides but for a strip.
    ASSERT_FALSE(form->isActiveWindow());
    EXPECT_TRUE(form->AutoHideTimer.isActive());
    QCursor::setPos(screen.right() - 5, screen.bottom() - 5);
    form->AutoHideTick();
    EXPECT_EQ(form->frameGeometry().top(), screen.top() + 3 - form->frameGeometry().height());
    QCursor::setPos(form->frameGeometry().center().x(), screen.top() + 1);
    form->AutoHideTick();
    EXPECT_EQ(form->frameGeometry().top(), screen.top());
    // The tray click brings it back for good.
    form->AutoHideTick();
    form->TrayClick();
    EXPECT_FALSE(form->AutoHideTimer.isActive());
    EXPECT_EQ(form->frameGeometry().top(), screen.top());

    // Away from the edge nothing hides.
    form->move(screen.left() + 100, screen.top() + 200);
    form->MoveEnded();
    EXPECT_EQ(form->frameGeometry().top(), screen.top() + 200);
    EXPECT_FALSE(form->AutoHideTimer.isActive());
}

} // namespace
