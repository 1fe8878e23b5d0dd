/*
 * Drives a MessageLoop and its MessageTargets through posting, sending, nested pumping, time-outs
 * and quitting. Posted messages wait in a queue until the main thread pumps, while a sent message
 * returns the procedure's result to its caller. The parameterised tests make their loop from the
 * backend LoopTest has chosen, and the last test puts in a backend of its own. A loop has to exist
 * before anything can be posted, so each test makes it first or checks the refusal.
 */
#include "platform/com/Errors.h"
#include "platform/loop/MessageLoop.h"
#include "platform/loop/MessageTarget.h"
#include "platform/sys/ManualClock.h"

#include "LoopTestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <thread>
#include <vector>

using namespace vx;
using vxtest::TestLoop;
using namespace std::chrono_literals;

namespace {

struct Received {
    UINT msg;
    WPARAM wParam;
    LPARAM lParam;
    friend bool operator==(const Received&, const Received&) = default;
};

class MessageLoopTest : public vxtest::LoopTest {};
// Runs each TEST_P below once per backend of this test program, with the backend's name in the
// test name.
INSTANTIATE_TEST_SUITE_P(Backends, MessageLoopTest, testing::ValuesIn(vxtest::TestBackends()), vxtest::BackendName);

// A target that records what it receives.
class Recorder {
public:
    // The procedure captures this, so a Recorder must stay where it was made; tests that destroy
    // one early hold it by pointer.
    Recorder()
        : target_([this](UINT m, WPARAM w, LPARAM l) -> LRESULT {
              log.push_back({m, w, l});
              return static_cast<LRESULT>(log.size());
          })
    {
    }
    HWND Handle() const { return target_.Handle(); }
    std::vector<Received> log;

private:
    // Declared after the log and so destroyed before it: the procedure never outlives the vector
    // it writes to.
    MessageTarget target_;
};

// Only a guard against hanging for ever, so that a slow machine cannot fail a test.
constexpr auto noTimeLimit = std::chrono::hours(1);

} // namespace

TEST_P(MessageLoopTest, PostedMessagesArriveInOrderWithFullWidthParameters)
{
    TestLoop loop;
    Recorder r;
    const auto pointer = static_cast<WPARAM>(reinterpret_cast<std::uintptr_t>(&r));
    // Needs all 64 bits: cut to 32 it would arrive as 1.
    const LPARAM big = 0x7FFF'FFFF'0000'0001;
    EXPECT_TRUE(PostMessage(r.Handle(), 6246, 0, 8025));
    EXPECT_TRUE(PostMessage(r.Handle(), 2025, pointer, big));
    EXPECT_TRUE(PostMessage(r.Handle(), WM_USER, ~WPARAM{0}, -1));
    EXPECT_TRUE(r.log.empty()) << "posting never delivers at once";

    loop.ProcessMessages();
    const std::vector<Received> expected{{6246, 0, 8025}, {2025, pointer, big}, {WM_USER, ~WPARAM{0}, -1}};
    EXPECT_EQ(r.log, expected);
}

TEST_P(MessageLoopTest, MessagesToADestroyedTargetAreDropped)
{
    TestLoop loop;
    Recorder survivor;
    auto doomed = std::make_unique<Recorder>();
    auto killer = std::make_unique<MessageTarget>();
    const HWND doomedHandle = doomed->Handle();

    // Queued before the target goes: dropped at delivery.
    ASSERT_TRUE(PostMessage(doomedHandle, WM_USER, 1));
    doomed.reset();
    // A handler that destroys a target whose message is queued behind it.
    auto late = std::make_unique<Recorder>();
    // By the time this runs, the message for `late` is already queued in the same round, so the
    // target must be looked up at delivery and not when the round begins.
    killer->SetProcedure([&](UINT, WPARAM, LPARAM) -> LRESULT { late.reset(); return 0; });
    ASSERT_TRUE(PostMessage(killer->Handle(), WM_USER));
    ASSERT_TRUE(PostMessage(late->Handle(), WM_USER, 2));
    // Comes behind the dropped messages and shows that the loop goes on past them.
    ASSERT_TRUE(PostMessage(survivor.Handle(), WM_USER, 3));

    loop.ProcessMessages();
    EXPECT_EQ(late, nullptr);
    EXPECT_EQ(survivor.log, (std::vector<Received>{{WM_USER, 3, 0}}));

    // A gone handle refuses new posts and is never handed out again.
    EXPECT_FALSE(PostMessage(doomedHandle, WM_USER));
    EXPECT_FALSE(PostMessage(0, WM_USER));
    MessageTarget fresh;
    EXPECT_NE(fresh.Handle(), doomedHandle);
    EXPECT_EQ(SendMessage(doomedHandle, WM_USER), 0);
}

TEST_P(MessageLoopTest, PostsFromManyThreadsArriveInOrderPerSender)
{
    TestLoop loop;
    constexpr int senders = 8;
    constexpr int perSender = 2000;
    // Needs no lock, like the total: the procedure that fills it runs on the main thread,
    // whichever thread posted.
    std::array<std::vector<LPARAM>, senders> seen;
    int total = 0;
    MessageTarget target([&](UINT, WPARAM w, LPARAM l) -> LRESULT {
        seen.at(w).push_back(l);
        ++total;
        return 0;
    });

    std::vector<std::jthread> threads;
    for (int s = 0; s < senders; ++s)
        threads.emplace_back([&, s] {
            for (int i = 0; i < perSender; ++i)
                ASSERT_TRUE(PostMessage(target.Handle(), WM_USER, static_cast<WPARAM>(s), i));
        });
    // Ends at 8 * 2000 = 16000 messages. Order is promised per sender only, so the senders'
    // messages may mix.
    EXPECT_TRUE(loop.PumpUntil([&] { return total == senders * perSender; }, noTimeLimit));
    threads.clear();

    for (int s = 0; s < senders; ++s) {
        ASSERT_EQ(seen[s].size(), static_cast<std::size_t>(perSender)) << "sender " << s;
        for (int i = 0; i < perSender; ++i)
            ASSERT_EQ(seen[s][i], i) << "sender " << s;
    }
}

TEST_P(MessageLoopTest, SendMessageRunsTheProcedureOnTheMainThread)
{
    TestLoop loop;
    std::thread::id ranOn;
    MessageTarget target([&](UINT msg, WPARAM w, LPARAM l) -> LRESULT {
        ranOn = std::this_thread::get_id();
        return static_cast<LRESULT>(msg) + static_cast<LRESULT>(w) + l;
    });

    // No pumping is needed here: on the main thread the procedure runs within the call, giving 100
    // + 20 + 3 = 123.
    EXPECT_EQ(SendMessage(target.Handle(), 100, 20, 3), 123);
    EXPECT_EQ(ranOn, std::this_thread::get_id());

    // From a worker: the worker waits until the main thread has run it.
    LRESULT fromWorker = 0;
    std::atomic<bool> done = false;
    std::jthread worker([&] {
        fromWorker = SendMessage(target.Handle(), 1000, 0, 1);
        done = true;
        // The flag is set after the send has been answered, so no further message would make the
        // pump look at its condition again; the wake does.
        WakeMainThread();
    });
    EXPECT_TRUE(loop.PumpUntil([&] { return done.load(); }, noTimeLimit));
    worker.join();
    EXPECT_EQ(fromWorker, 1001);
    EXPECT_EQ(ranOn, std::this_thread::get_id());
}

TEST_P(MessageLoopTest, ExceptionEscapingAHandlerGoesToTheHookAndTheLoopGoesOn)
{
    vxtest::RecordedExceptions hook;
    TestLoop loop;
    Recorder after;
    MessageTarget thrower([](UINT msg, WPARAM, LPARAM) -> LRESULT {
        if (msg == 1)
            throw EOleException("hook failed", E_FAIL);
        throw std::runtime_error("plain failure");
    });

    PostMessage(thrower.Handle(), 1);
    PostMessage(thrower.Handle(), 2);
    PostMessage(after.Handle(), WM_USER);
    loop.ProcessMessages();

    // Both kinds of exception reach the hook, in the order the messages were posted, and neither
    // keeps the third message from its target.
    EXPECT_EQ(hook.Messages(), (std::vector<std::string>{"hook failed", "plain failure"}));
    EXPECT_EQ(after.log.size(), 1u);
}

TEST_P(MessageLoopTest, OneRoundDeliversOnlyWhatWasQueuedWhenItBegan)
{
    TestLoop loop;
    int count = 0;
    MessageTarget target;
    target.SetProcedure([&](UINT, WPARAM, LPARAM) -> LRESULT {
        ++count;
        // A pump that ran until the queue was empty would never return here; the repost has to
        // wait for the next round.
        PostMessage(target.Handle(), WM_USER); // reposts itself
        return 0;
    });
    PostMessage(target.Handle(), WM_USER);
    loop.ProcessMessages();
    EXPECT_EQ(count, 1);
    loop.ProcessMessages();
    EXPECT_EQ(count, 2);
}

TEST_P(MessageLoopTest, NestedPumpDeliversLaterMessagesInsideTheHandler)
{
    TestLoop loop;
    std::vector<int> order;
    MessageTarget target;
    target.SetProcedure([&](UINT msg, WPARAM, LPARAM) -> LRESULT {
        order.push_back(static_cast<int>(msg));
        if (msg == 1) {
            // The inner pump takes 2 and 3, which the outer round had still ahead of it, before 1
            // has finished. They are not delivered again afterwards, hence 1, 2, 3, -1.
            ProcessMessages();
            order.push_back(-1);
        }
        return 0;
    });
    for (UINT m : {1u, 2u, 3u})
        PostMessage(target.Handle(), m);
    loop.ProcessMessages();
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3, -1}));
}

TEST_P(MessageLoopTest, PumpUntilEndsWhenDoneOrWhenTheClockPassesTheTimeout)
{
    ManualClock clock;
    TestLoop loop(clock);
    // The condition is looked at even with no time to wait, so a true one succeeds at once.
    EXPECT_TRUE(loop.PumpUntil([] { return true; }, 0ms));
    EXPECT_FALSE(loop.PumpUntil([] { return false; }, 0ms));

    // A handler moves the clock past the time-out while the pump waits.
    MessageTarget advancer([&](UINT, WPARAM, LPARAM) -> LRESULT {
        // The manual clock moves only here, by exactly the time-out: reaching the limit already
        // counts as expired.
        clock.Advance(5s);
        return 0;
    });
    PostMessage(advancer.Handle(), WM_USER);
    EXPECT_FALSE(loop.PumpUntil([] { return false; }, 5s));
    EXPECT_EQ(clock.Now().time_since_epoch(), std::chrono::steady_clock::duration(5s));
}

TEST_P(MessageLoopTest, PumpUntilHandlesWhatIsQueuedEvenWhenTheCheckOutlastsTheTimeout)
{
    ManualClock clock;
    TestLoop loop(clock);
    bool handled = false;
    MessageTarget target([&](UINT, WPARAM, LPARAM) -> LRESULT {
        handled = true;
        return 0;
    });
    PostMessage(target.Handle(), WM_USER);
    // Each look at the condition takes longer than the whole time-out.
    EXPECT_TRUE(loop.PumpUntil(
        [&] {
            // The first look moves the clock to 2s, past the 1s limit, with nothing handled yet.
            // The pump must still deliver the queued message and look once more, which then
            // succeeds.
            clock.Advance(2s);
            return handled;
        },
        1s));
}

TEST_P(MessageLoopTest, QuitFromAnotherThreadEndsRun)
{
    TestLoop loop;
    Recorder r;
    EXPECT_FALSE(loop.Terminated());
    std::jthread worker([&] {
        PostMessage(r.Handle(), WM_USER, 7);
        MessageLoop::Current()->Quit();
    });
    loop.Run();
    worker.join();
    EXPECT_TRUE(loop.Terminated());
    // The message posted before Quit may or may not have been delivered by
    // Run; none is lost.
    loop.ProcessMessages();
    // Exactly one entry: a message already delivered by Run must not come again from
    // ProcessMessages.
    EXPECT_EQ(r.log, (std::vector<Received>{{WM_USER, 7, 0}}));
}

TEST_P(MessageLoopTest, OneLoopPerModuleAndNothingQueuesWithoutOne)
{
    MessageTarget target;
    EXPECT_EQ(MessageLoop::Current(), nullptr);
    // The target exists and its handle is valid; what is lacking is a loop to queue on.
    EXPECT_FALSE(PostMessage(target.Handle(), WM_USER));
    EXPECT_FALSE(SetTimer(target.Handle(), 1, 100));
    // Throws instead of waiting for a main thread that is not pumping. The temporary thread is
    // joined at once, so the check is over before a loop is made.
    std::jthread([] { EXPECT_THROW(Synchronize([] {}), Exception); }).join();
    {
        TestLoop loop;
        EXPECT_EQ(MessageLoop::Current(), &loop);
        EXPECT_TRUE(loop.IsMainThread());
        EXPECT_THROW(MessageLoop second, Exception);
        std::jthread([&] {
            EXPECT_FALSE(loop.IsMainThread());
            // Pumping is bound to the thread that made the loop.
            EXPECT_THROW(loop.ProcessMessages(), Exception);
        }).join();
    }
    EXPECT_EQ(MessageLoop::Current(), nullptr);
}

TEST(MessageLoopSeam, RunsOverAnotherBackendThroughTheSeam)
{
    vxtest::SignallingBackend backend;
    MessageLoop loop(backend);
    Recorder r;
    // Joined before the counter is read, so the post and its wake are complete.
    std::jthread([&] { PostMessage(r.Handle(), WM_USER, 1); }).join();
    EXPECT_GE(backend.Wakes(), 1) << "a post wakes the backend";
    // Called on the backend and not on the loop: the message gets through because the loop has
    // attached itself as the backend's client.
    backend.ProcessPending(0ms);
    EXPECT_EQ(r.log.size(), 1u);
}
