/*
 * Tests message-loop timers, both the raw SetTimer and KillTimer calls and the Timer component
 * built for the same loop. Apart from the last test, time comes from a manual clock: a test moves
 * it forward and then pumps the loop, and due ticks reach their handlers during that pump. This
 * makes the exact tick counts and their order repeatable. The last test uses the system clock to
 * show that a sleeping loop wakes for its timers.
 */
#include "platform/loop/MessageLoop.h"
#include "platform/loop/MessageTarget.h"
#include "platform/loop/Timer.h"
#include "platform/sys/ManualClock.h"

#include "LoopTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace vx;
using vxtest::TestLoop;
using namespace std::chrono_literals;

namespace {

// A target that records the ids of its timer ticks.
class Ticks {
public:
    Ticks()
        : target_([this](UINT msg, WPARAM w, LPARAM) -> LRESULT {
              if (msg == WM_TIMER) {
                  // The id is recorded before onTick runs, so a handler already finds its own tick
                  // in ids.
                  ids.push_back(w);
                  if (onTick)
                      onTick(w);
              }
              return 0;
          })
    {
    }
    HWND Handle() const { return target_.Handle(); }
    std::vector<WPARAM> ids;
    std::function<void(WPARAM)> onTick;

private:
    // Declared last, so it is destroyed first, while the members its handler uses still exist.
    MessageTarget target_;
};

class TimerTest : public vxtest::LoopTest {
protected:
    // Moves time in one jump and then pumps; ticks that fell due are delivered by the pump.
    void Advance(std::chrono::milliseconds d)
    {
        clock.Advance(d);
        loop.ProcessMessages();
    }
    ManualClock clock;
    // Built on clock, which therefore has to be declared above it.
    TestLoop loop{clock};
};

} // namespace

INSTANTIATE_TEST_SUITE_P(Backends, TimerTest, testing::ValuesIn(vxtest::TestBackends()), vxtest::BackendName);

TEST_P(TimerTest, DueTimersFireInOrderOfTheirDueTime)
{
    Ticks t;
    struct Case { std::uint64_t id; std::uint32_t ms; };
    // Same due time: the one set first fires first.
    for (const Case c : {Case{1, 30}, Case{2, 10}, Case{3, 20}, Case{4, 10}})
        ASSERT_TRUE(SetTimer(t.Handle(), c.id, c.ms));
    Advance(9ms);
    EXPECT_TRUE(t.ids.empty());
    // Now at 30 ms. Timers 2 and 4 were due at 10, timer 3 at 20 and timer 1 at 30. The 10 ms
    // timers tick once each, not three times: missed intervals do not pile up.
    Advance(21ms);
    EXPECT_EQ(t.ids, (std::vector<WPARAM>{2, 4, 3, 1}));
}

TEST_P(TimerTest, TimersRepeatUntilKilledAndRestartWhenSetAgain)
{
    Ticks t;
    SetTimer(t.Handle(), 7, 100);
    for (int i = 0; i < 3; ++i)
        Advance(100ms);
    EXPECT_EQ(t.ids.size(), 3u);

    Advance(60ms);
    SetTimer(t.Handle(), 7, 100); // restarts: due 100 ms from now, not 40
    Advance(40ms);
    EXPECT_EQ(t.ids.size(), 3u);
    Advance(60ms);
    EXPECT_EQ(t.ids.size(), 4u);

    EXPECT_TRUE(KillTimer(t.Handle(), 7));
    EXPECT_FALSE(KillTimer(t.Handle(), 7));
    Advance(1000ms);
    EXPECT_EQ(t.ids.size(), 4u);
}

TEST_P(TimerTest, AHandlerThatKillsOrRestartsALaterDueTimerStopsItsTick)
{
    // All three fall due together and 1 runs first. Its handler kills 2 and moves 3 to 50 ms
    // later, so the loop must not deliver from a list of due timers made beforehand.
    Ticks t;
    t.onTick = [&](WPARAM id) {
        if (id == 1) {
            KillTimer(t.Handle(), 2);
            SetTimer(t.Handle(), 3, 50);
        }
    };
    for (std::uint64_t id : {1, 2, 3})
        SetTimer(t.Handle(), id, 10);
    Advance(10ms);
    EXPECT_EQ(t.ids, (std::vector<WPARAM>{1}));
}

TEST_P(TimerTest, IntervalsBelowTenMillisecondsCountAsTen)
{
    Ticks t;
    SetTimer(t.Handle(), 1, 0);
    Advance(9ms);
    EXPECT_TRUE(t.ids.empty());
    Advance(1ms);
    EXPECT_EQ(t.ids.size(), 1u);
}

TEST_P(TimerTest, TimersOfADestroyedTargetStop)
{
    auto t = std::make_unique<Ticks>();
    std::vector<WPARAM> seen;
    // Records into a vector outside the target, because ids is gone once the target is freed.
    t->onTick = [&](WPARAM id) { seen.push_back(id); };
    const HWND h = t->Handle();
    SetTimer(h, 1, 10);
    t.reset();
    Advance(50ms);
    EXPECT_TRUE(seen.empty());
    EXPECT_FALSE(KillTimer(h, 1));
    EXPECT_FALSE(SetTimer(h, 1, 10));
}

TEST_P(TimerTest, TimerTicksAgainDuringANestedPumpInItsOwnHandler)
{
    Ticks t;
    // Moves the clock to 20 ms from inside the nested pump, which makes timer 1 due again while
    // its first handler is still running.
    MessageTarget advancer([&](UINT, WPARAM, LPARAM) -> LRESULT {
        clock.Advance(10ms);
        return 0;
    });
    bool reached = false;
    t.onTick = [&](WPARAM) {
        // Only the first tick pumps; the second must just return, or the nesting would go deeper.
        if (t.ids.size() == 1) {
            PostMessage(advancer.Handle(), WM_USER);
            reached = MessageLoop::Current()->PumpUntil([&] { return t.ids.size() == 2; }, 1h);
        }
    };
    SetTimer(t.Handle(), 1, 10);
    Advance(10ms);
    EXPECT_TRUE(reached);
    EXPECT_EQ(t.ids.size(), 2u);
}

TEST_P(TimerTest, ExceptionFromATimerHandlerGoesToTheHook)
{
    vxtest::RecordedExceptions hook;
    Ticks t;
    t.onTick = [](WPARAM) { throw std::runtime_error("tick failed"); };
    SetTimer(t.Handle(), 1, 10);
    Advance(10ms);
    Advance(10ms);
    EXPECT_EQ(hook.Messages(), (std::vector<std::string>{"tick failed", "tick failed"}));
}

TEST_P(TimerTest, TimerComponentFollowsEnabledIntervalAndHandler)
{
    Timer timer;
    EXPECT_TRUE(timer.Enabled());
    EXPECT_EQ(timer.Interval(), 1000u);
    int ticks = 0;
    Advance(1000ms);
    EXPECT_EQ(ticks, 0) << "no handler, no tick";

    timer.SetOnTimer([&] { ++ticks; });
    Advance(1000ms);
    EXPECT_EQ(ticks, 1);

    timer.SetEnabled(false);
    Advance(5000ms);
    EXPECT_EQ(ticks, 1);

    timer.SetInterval(300); // while disabled: stays off
    Advance(300ms);
    EXPECT_EQ(ticks, 1);
    timer.SetEnabled(true);
    Advance(200ms);
    // 200 ms before the restart and 200 after would pass 300 if added up, but only the latter
    // count, so the tick comes 100 ms later.
    timer.SetEnabled(false); // disable and enable restarts the count
    timer.SetEnabled(true);
    Advance(200ms);
    EXPECT_EQ(ticks, 1);
    Advance(100ms);
    EXPECT_EQ(ticks, 2);

    // Interval 0 stops the component, whereas SetTimer treats 0 as 10 ms.
    timer.SetInterval(0);
    Advance(5000ms);
    EXPECT_EQ(ticks, 2);
}

TEST_P(TimerTest, TimerMayFreeItselfInItsHandler)
{
    auto timer = std::make_unique<Timer>();
    int ticks = 0;
    timer->SetInterval(10);
    timer->SetOnTimer([&] {
        ++ticks;
        // The reset comes last, so the handler uses none of its captures after the timer is freed.
        timer.reset();
    });
    Advance(10ms);
    Advance(10ms);
    EXPECT_EQ(ticks, 1);
    EXPECT_EQ(timer, nullptr);
}

// The standalone backend sleeps until the next timer is due on the real clock.
class TimerOnSystemClock : public vxtest::LoopTest {};
INSTANTIATE_TEST_SUITE_P(Backends, TimerOnSystemClock, testing::ValuesIn(vxtest::TestBackends()), vxtest::BackendName);

TEST_P(TimerOnSystemClock, RunWakesForTimersUntilQuit)
{
    TestLoop loop;
    Timer timer;
    int ticks = 0;
    timer.SetInterval(10);
    timer.SetOnTimer([&] {
        if (++ticks == 3)
            MessageLoop::Current()->Quit();
    });
    loop.Run();
    EXPECT_EQ(ticks, 3);
}
