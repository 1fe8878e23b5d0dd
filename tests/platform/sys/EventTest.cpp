/*
 * Pins down the two thread primitives: an event whose signal is used up by the wait it releases,
 * and a lock that its owner may take repeatedly while other threads are kept out. Threads are
 * joined before their results are read, or signal an event first.
 */
#include "platform/sys/CriticalSection.h"
#include "platform/sys/Event.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

using namespace vx;
using namespace std::chrono_literals;

TEST(Event, ASignalIsConsumedByOneWait)
{
    Event initiallySet(true);
    EXPECT_TRUE(initiallySet.WaitFor(0ms));
    EXPECT_FALSE(initiallySet.WaitFor(0ms)) << "auto-reset";

    Event e;
    EXPECT_FALSE(e.WaitFor(1ms));
    e.SetEvent();
    e.SetEvent(); // signals do not add up
    EXPECT_TRUE(e.WaitFor(0ms));
    EXPECT_FALSE(e.WaitFor(0ms));

    e.SetEvent();
    e.ResetEvent();
    EXPECT_FALSE(e.WaitFor(0ms));
}

TEST(Event, EachSetReleasesExactlyOneWaiter)
{
    Event gate;
    Event passed;
    std::atomic<int> through = 0;
    // Declared last, so the threads are joined before the events and the counter they use are
    // destroyed.
    std::vector<std::jthread> waiters;
    for (int i = 0; i < 2; ++i)
        waiters.emplace_back([&] {
            gate.WaitFor();
            ++through;
            passed.SetEvent();
        });
    gate.SetEvent();
    passed.WaitFor();
    EXPECT_EQ(through, 1); // the other waiter cannot pass without a new signal
    gate.SetEvent();
    // Destroying a jthread joins it; without the second signal above, this would wait forever.
    waiters.clear();
    EXPECT_EQ(through, 2);
}

TEST(CriticalSection, IsRecursiveAndExcludesOtherThreads)
{
    CriticalSection cs;
    cs.Enter();
    cs.Enter(); // the owner may enter again
    // Tried from another thread, since the owner itself would succeed.
    std::jthread([&] { EXPECT_FALSE(cs.TryEnter()); }).join();
    cs.Leave();
    std::jthread([&] { EXPECT_FALSE(cs.TryEnter()); }).join();
    cs.Leave();
    std::jthread([&] {
        EXPECT_TRUE(cs.TryEnter());
        cs.Leave();
    }).join();

    long counter = 0;
    std::vector<std::jthread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 10000; ++i) {
                std::lock_guard lock(cs);
                // A plain long: if the lock let two threads in, increments could be lost and the
                // sum fall short of 4 * 10000.
                ++counter;
            }
        });
    threads.clear();
    EXPECT_EQ(counter, 40000);
}
