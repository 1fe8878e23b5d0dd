/*
 * Runs real threads through their whole life: start, repeated rounds, termination, waiting,
 * escaping exceptions and release. CountingThread is the body in most tests, and its events fix
 * the order without sleeps: the test waits for paused, acts while the round is held, and Terminate
 * lets the round go on through release. The round settings are plain ints, so they are set before
 * Start, and results are checked after a wait for the end.
 */
#include "platform/com/Errors.h"
#include "platform/loop/UnhandledException.h"
#include "platform/sys/Event.h"
#include "platform/sys/Thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

using namespace vx;

namespace {

// Calls Run until terminated; each round counts and may throw or pause.
class CountingThread : public Thread {
public:
    // The event is borrowed and must outlive the thread object; null means that nobody is told of
    // the destruction.
    CountingThread(Event* destroyed = nullptr) : destroyed_(destroyed) {}
    ~CountingThread() override
    {
        if (destroyed_)
            destroyed_->SetEvent();
    }

    std::atomic<int> rounds{0};
    int throwAtRound = 0;
    int pauseAtRound = 0;
    Event paused;  // set when the pause round is reached
    Event release; // ends the pause; Terminate sets it too
    std::atomic<bool> executeEnded{false};
    std::atomic<int> bodyEnded{0};
    // Starts as true, so a false seen by a test proves that BodyEnded ran and found the thread
    // unfinished.
    std::atomic<bool> finishedAtBodyEnd{true};

protected:
    void Execute() override
    {
        // The base repeats Run until terminated. An exception from Run skips the next line, so
        // executeEnded tells a normal end from a failed one.
        Thread::Execute();
        executeEnded = true;
    }
    void Run() override
    {
        // Rounds count from 1, so the default 0 in throwAtRound and pauseAtRound matches no round.
        const int n = ++rounds;
        if (n == throwAtRound)
            throw Exception("round " + std::to_string(n) + " failed");
        if (n == pauseAtRound) {
            paused.SetEvent();
            release.WaitFor();
        }
    }
    // Without this a round held in release.WaitFor would never see the termination, and the test's
    // WaitFor would hang.
    void TerminatedSet() override { release.SetEvent(); }
    void BodyEnded() override
    {
        ++bodyEnded;
        finishedAtBodyEnd = Finished();
    }

private:
    Event* destroyed_;
};

} // namespace

TEST(Thread, RunRepeatsUntilTerminatedAndWaitForSeesTheEnd)
{
    auto t = Thread::Create<CountingThread>();
    t->pauseAtRound = 3;
    EXPECT_FALSE(t->Finished());
    t->Start();
    t->paused.WaitFor();
    t->Terminate(); // wakes the paused round through TerminatedSet
    t->WaitFor();
    EXPECT_TRUE(t->Terminated());
    EXPECT_TRUE(t->Finished());
    EXPECT_TRUE(t->executeEnded);
    // Rounds 1 and 2 return at once and round 3 pauses; Terminate comes during that pause, so the
    // count stays at 3.
    EXPECT_EQ(t->rounds, 3) << "no round after Terminate";
    EXPECT_EQ(t->FatalException(), nullptr);
    EXPECT_EQ(t->bodyEnded, 1);
    EXPECT_FALSE(t->finishedAtBodyEnd) << "a waiter sees the body's end done";
}

TEST(Thread, TerminatedBeforeStartNeverExecutes)
{
    auto t = Thread::Create<CountingThread>();
    t->WaitFor(); // not started: returns at once
    t->Terminate();
    t->Start();
    t->WaitFor();
    EXPECT_EQ(t->rounds, 0);
    // What the thread took for its body goes back all the same.
    EXPECT_EQ(t->bodyEnded, 1);
    // A thread object can be started once, even if its body never got to execute.
    EXPECT_THROW(t->Start(), Exception);
}

TEST(Thread, EscapingExceptionEndsTheThreadAndGoesToItsHandler)
{
    auto t = Thread::Create<CountingThread>();
    t->throwAtRound = 2;
    std::string seen;
    Thread* seenThread = nullptr;
    // The handler writes to locals of the test, which are read right after WaitFor, so it must
    // have finished by then.
    t->SetOnException([&](Thread& th, std::exception_ptr e) {
        seenThread = &th;
        seen = ExceptionMessage(e);
    });
    t->Start();
    t->WaitFor();
    EXPECT_EQ(seen, "round 2 failed");
    EXPECT_EQ(seenThread, t.get());
    EXPECT_EQ(t->rounds, 2);
    EXPECT_FALSE(t->executeEnded);
    EXPECT_EQ(t->bodyEnded, 1);
    EXPECT_EQ(ExceptionMessage(t->FatalException()), "round 2 failed");
}

TEST(Thread, WithoutAHandlerTheExceptionGoesToTheUnhandledHook)
{
    std::mutex m;
    std::vector<std::string> seen;
    auto previous = SetUnhandledExceptionHandler([&](std::exception_ptr e) {
        std::lock_guard lock(m);
        seen.push_back(ExceptionMessage(e));
    });
    auto t = Thread::Create<CountingThread>();
    t->throwAtRound = 1;
    t->Start();
    t->WaitFor();
    // The hook refers to locals of this test and must be replaced before they go.
    SetUnhandledExceptionHandler(previous);
    EXPECT_EQ(seen, (std::vector<std::string>{"round 1 failed"}));
}

TEST(Thread, ReleasingTheLastReferenceTerminatesAndWaits)
{
    Event destroyed;
    auto t = Thread::Create<CountingThread>(&destroyed);
    t->pauseAtRound = 1;
    t->Start();
    t->paused.WaitFor();
    std::weak_ptr<CountingThread> observer = t;
    t.reset(); // terminates, waits for the end, frees
    // A zero timeout only asks whether the event is set, so it passes only if the destructor ran
    // inside reset.
    EXPECT_TRUE(destroyed.WaitFor(std::chrono::milliseconds(0))) << "freed before reset returned";
    EXPECT_TRUE(observer.expired());
}

TEST(Thread, FreeOnTerminateLetsTheThreadRunOnAndFreeItselfAtTheEnd)
{
    Event destroyed;
    auto t = Thread::Create<CountingThread>(&destroyed);
    t->SetFreeOnTerminate(true);
    t->pauseAtRound = 1;
    t->Start();
    t->paused.WaitFor();
    std::weak_ptr<CountingThread> observer = t;
    // A plain pointer adds no reference. It may be used while the thread is held in round 1, but
    // not after Terminate.
    CountingThread* raw = t.get();
    t.reset(); // the owner lets go; the thread keeps running
    EXPECT_FALSE(raw->Terminated());
    EXPECT_FALSE(destroyed.WaitFor(std::chrono::milliseconds(0)));
    raw->Terminate(); // still alive: the running thread holds it
    destroyed.WaitFor(); // and it frees itself when it ends
    EXPECT_TRUE(observer.expired());
}

TEST(Thread, AThreadCannotWaitForItself)
{
    class SelfWaiter : public Thread {
    protected:
        // The exception leaves Execute and takes the same way to the handler as one thrown by Run.
        void Execute() override { WaitFor(); }
    };
    auto t = Thread::Create<SelfWaiter>();
    std::string seen;
    t->SetOnException([&](Thread&, std::exception_ptr e) { seen = ExceptionMessage(e); });
    t->Start();
    t->WaitFor();
    EXPECT_EQ(seen, "Thread cannot wait for itself");
}

TEST(Thread, WaitForFromAnotherWorker)
{
    auto t = Thread::Create<CountingThread>();
    t->pauseAtRound = 1;
    t->Start();
    t->paused.WaitFor();
    std::atomic<bool> waited = false;
    std::jthread waiter([&] {
        t->WaitFor();
        waited = true;
    });
    t->Terminate();
    // The join makes sure the waiter has come back from WaitFor before the flag is read, whether
    // it began waiting before or after Terminate.
    waiter.join();
    EXPECT_TRUE(waited);
}
