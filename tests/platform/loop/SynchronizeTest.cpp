#include "platform/com/Errors.h"
#include "platform/loop/MessageLoop.h"
#include "platform/loop/MessageTarget.h"
#include "platform/sys/Event.h"
#include "platform/sys/Thread.h"

#include "LoopTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace vx;
using vxtest::TestLoop;
using namespace std::chrono_literals;

namespace {

constexpr auto kNoTimeLimit = std::chrono::hours(1);

// A worker whose whole body is one function.
class FunctionThread : public Thread {
public:
    explicit FunctionThread(std::function<void()> body) : body_(std::move(body)) {}
    using Thread::Synchronize;

protected:
    void Execute() override { body_(); }

private:
    std::function<void()> body_;
};

} // namespace

class SynchronizeTest : public vxtest::LoopTest {};
INSTANTIATE_TEST_SUITE_P(Backends, SynchronizeTest, testing::ValuesIn(vxtest::TestBackends()), vxtest::BackendName);

TEST_P(SynchronizeTest, WorkerCallCompletesWhileTheMainThreadIsInANestedPump)
{
    TestLoop loop;
    const auto mainId = std::this_thread::get_id();
    std::thread::id ranOn;
    bool called = false;
    bool pumped = false;
    std::shared_ptr<FunctionThread> worker;

    // The wait happens inside a message handler, as a synchronous request
    // waits inside whatever event started it.
    MessageTarget target([&](UINT, WPARAM, LPARAM) -> LRESULT {
        worker = Thread::Create<FunctionThread>([&] {
            Synchronize([&] {
                ranOn = std::this_thread::get_id();
                called = true;
            });
        });
        worker->Start();
        pumped = MessageLoop::Current()->PumpUntil([&] { return called; }, kNoTimeLimit);
        return 0;
    });
    PostMessage(target.Handle(), WM_USER);
    loop.ProcessMessages();

    EXPECT_TRUE(pumped);
    EXPECT_EQ(ranOn, mainId);
    worker->WaitFor();
    EXPECT_EQ(worker->FatalException(), nullptr);
}

TEST_P(SynchronizeTest, WaitForOnTheMainThreadRunsTheWorkersCall)
{
    TestLoop loop;
    std::vector<std::string> steps;
    auto worker = Thread::Create<FunctionThread>([&] {
        Synchronize([&] { steps.push_back("synchronised"); });
        Synchronize([&] { steps.push_back("again"); });
    });
    worker->Start();
    worker->WaitFor(); // no pump here: WaitFor itself must run the calls
    EXPECT_TRUE(worker->Finished());
    EXPECT_EQ(steps, (std::vector<std::string>{"synchronised", "again"}));
}

TEST_P(SynchronizeTest, ExceptionOfTheCallIsRaisedInTheCaller)
{
    TestLoop loop;
    std::optional<std::string> caught;
    std::atomic<bool> done = false;
    std::jthread worker([&] {
        try {
            Synchronize([] { RaiseHResult(E_ABORT); });
        } catch (const EOleSysError& e) {
            caught = std::to_string(e.ErrorCode()) + " " + e.Message();
        }
        done = true;
        WakeMainThread();
    });
    EXPECT_TRUE(loop.PumpUntil([&] { return done.load(); }, kNoTimeLimit));
    worker.join();
    EXPECT_EQ(caught, std::to_string(E_ABORT) + " Ole Error");

    // On the main thread the call runs at once, exception and all.
    int ran = 0;
    Synchronize([&] { ++ran; });
    EXPECT_EQ(ran, 1);
    EXPECT_THROW(Synchronize([] { throw Exception("x"); }), Exception);
}

TEST_P(SynchronizeTest, PostsAndCallsOfOneSenderKeepTheirOrder)
{
    TestLoop loop;
    std::vector<int> order;
    MessageTarget target([&](UINT, WPARAM w, LPARAM) -> LRESULT {
        order.push_back(static_cast<int>(w));
        return 0;
    });
    std::atomic<bool> done = false;
    std::jthread worker([&] {
        PostMessage(target.Handle(), WM_USER, 1);
        Synchronize([&] { order.push_back(2); });
        PostMessage(target.Handle(), WM_USER, 3);
        done = true;
        WakeMainThread();
    });
    EXPECT_TRUE(loop.PumpUntil([&] { return done && order.size() == 3; }, kNoTimeLimit));
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(SynchronizeSeam, EndingTheLoopFailsACallStillWaiting)
{
    vxtest::SignallingBackend backend;
    std::optional<std::string> caught;
    std::jthread worker;
    {
        MessageLoop loop(backend);
        worker = std::jthread([&] {
            try {
                Synchronize([] { ADD_FAILURE() << "must not run"; });
            } catch (const Exception& e) {
                caught = e.Message();
            }
        });
        backend.Woken().WaitFor(); // the call is queued
    }
    worker.join();
    EXPECT_EQ(caught, "The message loop has ended");
}

// A worker calls into the loop while the main thread ends it, round after
// round. The worker makes each call once on the live loop (the main thread
// serving it) and once more while the loop ends; the two meet at a barrier
// of relaxed flags, which orders them without telling a thread sanitizer
// so: whatever the worker reads of the loop outside the loop's own lock is
// reported against the loop's free, and a read after the free is caught by
// the address sanitizer.
TEST(SynchronizeSeam, AWorkerCallingWhileTheLoopEndsReadsNothingOfIt)
{
    struct Case {
        const char* name;
        std::function<void(HWND)> call;
    };
    const Case cases[] = {
        {"SendMessage", [](HWND target) { (void)SendMessage(target, WM_USER); }},
        {"ProcessMessages", [](HWND) { ProcessMessages(); }},
        {"Synchronize", [](HWND) { Synchronize([] {}); }},
    };
    MessageTarget target([](UINT, WPARAM, LPARAM) -> LRESULT { return 1; });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (int round = 0; round < 20; ++round) {
            auto loop = std::make_unique<MessageLoop>(); // on the heap, where a sanitizer sees its free
            std::atomic<int> stage{0};
            const auto reach = [&](int at) { stage.store(at, std::memory_order_relaxed); };
            const auto await = [&](int at) {
                while (stage.load(std::memory_order_relaxed) < at)
                    std::this_thread::yield();
            };
            std::jthread worker([&] {
                const auto callOnce = [&] {
                    try {
                        c.call(target.Handle());
                    } catch (const Exception&) {
                        // off the main thread, or the loop ended while the call waited
                    }
                };
                callOnce();
                reach(1);
                await(2);
                callOnce();
            });
            while (stage.load(std::memory_order_relaxed) < 1)
                loop->ProcessMessages(); // serves the worker's first call
            reach(2);
            loop.reset();
            worker.join();
        }
    }
}
