// The main thread's message loop: a queue of posted messages and synchronised
// calls, timers on message targets, and nested pumping. The thread that
// creates the loop is the main thread; one loop per module at a time. A
// backend (standalone, or the program's Qt loop) drives it.
#pragma once

#include "platform/loop/LoopBackend.h"
#include "platform/loop/Message.h"
#include "platform/sys/Clock.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <tuple>

namespace vx {

class MessageLoop : private LoopClient {
public:
    // A loop over its own standalone backend.
    explicit MessageLoop(const Clock& clock = Clock::System());
    // A loop over a backend that the host keeps alive longer than the loop.
    explicit MessageLoop(LoopBackend& backend, const Clock& clock = Clock::System());
    // Synchronised calls still waiting fail in their threads; queued messages
    // and timers are dropped, and each target with a drop procedure hears of
    // its messages. Calls queued by PostCall are dropped too: what they hold
    // goes here, on the thread that ends the loop.
    virtual ~MessageLoop();
    MessageLoop(const MessageLoop&) = delete;
    MessageLoop& operator=(const MessageLoop&) = delete;

    // The module's loop, or none. Only the main thread may use the loop it
    // answers, as only the main thread ends it; other threads reach the loop
    // through the free functions below, which hold it under a lock.
    static MessageLoop* Current() noexcept;
    // Any thread: whether this is the thread of the current loop (false
    // without a loop). Reads no loop, so a worker may ask while the loop ends.
    static bool IsMainThread() noexcept;
    const Clock& GetClock() const noexcept { return clock_; }

    // Any thread. Queues a message for the target; false for an unknown handle.
    bool Post(HWND target, UINT msg, WPARAM wParam, LPARAM lParam);
    // Calls the target's procedure on the main thread and returns its answer;
    // from another thread it waits like Synchronize. 0 for an unknown handle.
    LRESULT Send(HWND target, UINT msg, WPARAM wParam, LPARAM lParam);
    // Runs the call on the main thread and waits for it; an exception of the
    // call is raised again in the caller. On the main thread it runs at once.
    void Synchronize(std::function<void()> call);
    // Main thread: runs the synchronised calls waiting now; true if any ran.
    bool CheckSynchronize();
    // Main thread: runs synchronised calls (and nothing else) until `done`
    // holds. Whoever makes `done` true calls NotifyWaiters afterwards.
    void WaitSynchronizing(const std::function<bool()>& done);
    // The same until the deadline at most (real time); returns whether `done` holds.
    bool WaitSynchronizing(const std::function<bool()>& done, std::chrono::steady_clock::time_point deadline);
    void NotifyWaiters();
    // Any thread: NotifyWaiters on the current loop, if any.
    static void NotifyCurrentWaiters();

    // WM_TIMER to the target every `elapse` ms (at least 10), wParam = id.
    // Setting an existing timer restarts it. False for an unknown handle.
    bool SetTimer(HWND target, std::uint64_t id, std::uint32_t elapse);
    bool KillTimer(HWND target, std::uint64_t id);
    void KillTimers(HWND target);

    // Main thread: delivers what is queued and due now, without waiting.
    void ProcessMessages();
    // Main thread: pumps until `done` holds (true) or `timeout` has passed on
    // the loop's clock (false). State changed by another thread must be
    // followed by Wake.
    bool PumpUntil(const std::function<bool()>& done, Clock::Duration timeout);
    // Main thread: how many PumpUntil and WaitSynchronizing calls of any loop
    // are running now (what they deliver runs in a nested loop).
    static int PumpDepth() noexcept;
    // Main thread: how many rounds of this module's loops deliver their
    // messages and timers now (a round inside a pump, or inside the host's
    // own nested loop, counts one more).
    static int DispatchDepth() noexcept;
    // Main thread: the program's application holds one around each event it
    // delivers; a delivery inside another is a nested loop at work.
    struct DeliveryScope {
        DeliveryScope() noexcept;
        ~DeliveryScope();
        DeliveryScope(const DeliveryScope&) = delete;
        DeliveryScope& operator=(const DeliveryScope&) = delete;
    };
    static int DeliveryDepth() noexcept;
    // Main thread: runs until Quit.
    void Run();
    // Any thread: ends Run and marks the loop terminated.
    void Quit();
    bool Terminated() const noexcept { return terminated_; }
    // Any thread: makes a waiting pump look again.
    void Wake();

    // Internal, for the free functions below: queues a synchronised call.
    std::future<void> QueueSync(std::function<void()> call);

private:
    struct SyncCall {
        std::function<void()> call;
        std::promise<void> done;
    };
    struct Entry {
        std::uint64_t seq;
        HWND target;
        UINT msg;
        WPARAM wParam;
        LPARAM lParam;
        std::shared_ptr<SyncCall> sync;
    };
    struct TimerKey {
        HWND target;
        std::uint64_t id;
        friend auto operator<=>(const TimerKey&, const TimerKey&) = default;
    };
    struct TimerEntry {
        Clock::Duration interval;
        Clock::TimePoint due;
        std::uint64_t seq;
    };

    void DispatchPending() override;
    std::optional<std::chrono::milliseconds> TimeToNextTimer() const override;

    void Install();
    void FireDueTimers();
    std::shared_ptr<SyncCall> TakeSyncLocked();
    static void RunSync(SyncCall& sync) noexcept;
    void RequireMainThread(const char* what) const;

    std::unique_ptr<LoopBackend> ownBackend_;
    LoopBackend* backend_;
    const Clock& clock_;
    std::atomic<bool> terminated_{false};

    mutable std::mutex mutex_;
    std::condition_variable syncCv_;
    std::deque<Entry> queue_;
    std::uint64_t nextSeq_ = 1;
    std::size_t pendingSyncs_ = 0;
    std::map<TimerKey, TimerEntry> timers_;
    std::set<std::tuple<Clock::TimePoint, std::uint64_t, TimerKey>> timerQueue_;
    std::uint64_t timerSeq_ = 0;
};

// The Windows-style entry points, on the module's current loop.

// Any thread; false when there is no loop or the handle is unknown.
bool PostMessage(HWND target, UINT msg, WPARAM wParam = 0, LPARAM lParam = 0);
// Without a loop the procedure is called directly on the calling thread.
LRESULT SendMessage(HWND target, UINT msg, WPARAM wParam = 0, LPARAM lParam = 0);
// Raises vx::Exception off the main thread when there is no loop.
void Synchronize(std::function<void()> call);
// Any thread: queues the call for the main thread without waiting for it
// (it runs where synchronised calls run); false when there is no loop, and
// then the call is dropped here. A call the loop's end drops is destroyed
// on the main thread unrun.
bool PostCall(std::function<void()> call);
bool SetTimer(HWND target, std::uint64_t id, std::uint32_t elapse);
bool KillTimer(HWND target, std::uint64_t id);
void KillTimers(HWND target);
// Main thread; a no-op without a loop. Raises vx::Exception on another
// thread while a loop exists.
void ProcessMessages();
// Wakes the current loop's pump, if any.
void WakeMainThread();

} // namespace vx
