// The message loop over the Qt backend where Qt runs loops of its own: a
// modal dialog shown from a message handler, Qt timers while the loop pumps,
// and the loop's timers while only Qt runs. Main thread.
#include "platform/loop/LoopTestSupport.h"
#include "platform/loop/MessageTarget.h"

#include <QDialog>
#include <QEventLoop>
#include <QTimer>

#include <gtest/gtest.h>

#include <thread>

using namespace vx;
using vxtest::TestLoop;
using namespace std::chrono_literals;

namespace {

constexpr UINT openDialog = WM_USER + 1;
constexpr UINT closeDialog = WM_USER + 2;

} // namespace

TEST(QtLoopBackend, MessagesFromAnotherThreadArriveInsideAModalDialog)
{
    TestLoop loop;
    QDialog dialog;
    bool shown = false;
    bool closedInside = false;
    std::thread worker;
    MessageTarget target([&](UINT msg, WPARAM, LPARAM) -> LRESULT {
        if (msg == openDialog) {
            shown = true;
            worker = std::thread([h = target.Handle()] { PostMessage(h, closeDialog); });
            dialog.exec();
        } else if (msg == closeDialog) {
            closedInside = dialog.isVisible();
            dialog.accept();
        }
        return 0;
    });
    ASSERT_TRUE(PostMessage(target.Handle(), openDialog));
    QTimer guard;
    QObject::connect(&guard, &QTimer::timeout, &dialog, &QDialog::reject);
    guard.start(10000);
    EXPECT_TRUE(loop.PumpUntil([&] { return shown && !dialog.isVisible(); }, 10s));
    worker.join();
    EXPECT_TRUE(closedInside) << "the message came while the dialog's own loop ran";
}

TEST(QtLoopBackend, QtTimersFireWhileTheLoopPumps)
{
    TestLoop loop;
    bool fired = false;
    QTimer::singleShot(20, [&] { fired = true; });
    EXPECT_TRUE(loop.PumpUntil([&] { return fired; }, 10s));
}

TEST(QtLoopBackend, LoopTimersTickWhileOnlyQtRuns)
{
    TestLoop loop;
    QEventLoop qt;
    int ticks = 0;
    MessageTarget target([&](UINT msg, WPARAM, LPARAM) -> LRESULT {
        if (msg == WM_TIMER && ++ticks == 3)
            qt.quit();
        return 0;
    });
    ASSERT_TRUE(SetTimer(target.Handle(), 7, 10));
    QTimer::singleShot(10000, &qt, &QEventLoop::quit);
    qt.exec();
    EXPECT_EQ(ticks, 3);
}
