/*
 * Queues messages, synchronous calls and timers from any thread and runs them on the main thread,
 * whenever the backend calls DispatchPending. Other threads enter through the free functions,
 * which find the loop in `current` under currentMutex; the queue and the timers are guarded by the
 * loop's own mutex_. Where both locks are needed, currentMutex is taken first. Handlers and
 * synchronous calls run with neither lock held by the loop, so they may post, set timers or pump
 * again. Waiting code on the main thread uses WaitSynchronizing, which runs only synchronous
 * calls, or PumpUntil, which dispatches everything.
 */
#include "platform/loop/MessageLoop.h"

#include "platform/com/Errors.h"
#include "platform/loop/StandaloneBackend.h"
#include "platform/loop/Storm.h"
#include "platform/loop/TargetRegistry.h"
#include "platform/loop/UnhandledException.h"

#include <algorithm>
#include <vector>

namespace vx {

namespace {

// Worker threads reach the loop through `current` under this lock, so a loop
// cannot go away between finding it and queueing into it. The main thread's
// id is kept apart, so a worker tells whether it is the main thread without
// reading a loop that the main thread may be freeing.
std::mutex currentMutex;
std::atomic<MessageLoop*> current{nullptr};
std::atomic<std::thread::id> mainThread{};

// How many pumps for synchronous work run on the main thread now, over all
// loops: whatever they deliver runs inside a nested loop.
int pumpDepth = 0;

// Being a scope, it restores the depth also when a handler or a `done` check throws out of the
// pump.
struct PumpScope {
    PumpScope() noexcept { ++pumpDepth; }
    ~PumpScope() { --pumpDepth; }
    PumpScope(const PumpScope&) = delete;
    PumpScope& operator=(const PumpScope&) = delete;
};

// How many DispatchPending rounds run now on the main thread.
int dispatchDepth = 0;

struct DispatchScope {
    DispatchScope() noexcept { ++dispatchDepth; }
    ~DispatchScope() { --dispatchDepth; }
    DispatchScope(const DispatchScope&) = delete;
    DispatchScope& operator=(const DispatchScope&) = delete;
};

// Windows never fires a timer more often than this.
constexpr std::chrono::milliseconds minimumTimerInterval{10};

// Hands an exception from the procedure to HandleException here, so it does not unwind directly
// into the dispatch round.
void Deliver(const WindowProc& proc, UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (!proc)
        return;
    try {
        proc(msg, wParam, lParam);
    } catch (...) {
        HandleException(std::current_exception());
    }
}

} // namespace

MessageLoop::MessageLoop(const Clock& clock)
    : ownBackend_(std::make_unique<StandaloneBackend>()), backend_(ownBackend_.get()), clock_(clock)
{
    Install();
}

MessageLoop::MessageLoop(LoopBackend& backend, const Clock& clock)
    : backend_(&backend), clock_(clock)
{
    Install();
}

// Publishes the loop as the only one. When it throws, the constructor fails and the destructor
// does not run, so the loop that already exists stays published.
void MessageLoop::Install()
{
    {
        std::lock_guard lock(currentMutex);
        if (current)
            throw Exception("A message loop already exists");
        current = this;
        mainThread = std::this_thread::get_id();
    }
    backend_->Attach(*this);
}

MessageLoop::~MessageLoop()
{
    {
        // Nothing queues into the loop after this: every other thread
        // reaches it under this lock.
        std::lock_guard lock(currentMutex);
        current = nullptr;
        mainThread = std::thread::id();
    }
    // Detached before the queue is emptied, so the backend no longer drives a loop that is being
    // taken apart.
    backend_->Detach(*this);
    std::deque<Entry> left;
    {
        std::lock_guard lock(mutex_);
        // Moved out under the lock and handled after it, because a drop procedure may run
        // arbitrary code.
        left.swap(queue_);
        pendingSyncs_ = 0;
    }
    for (Entry& e : left) {
        if (e.sync) {
            // A worker may be blocked on this call's future; the exception releases it, where it
            // would otherwise wait for a call that cannot run any more.
            e.sync->done.set_exception(std::make_exception_ptr(Exception("The message loop has ended")));
            continue;
        }
        // A target that holds something for its message (the event bus, the
        // record of an event) lets go of it now, while the program is whole.
        if (const auto dropped = TargetRegistry::Instance().FindDropProcedure(e.target); dropped && *dropped)
            Guarded([&] { (*dropped)(e.msg, e.wParam, e.lParam); });
    }
}

// Reads the pointer without currentMutex. On another thread the loop could be destroyed right
// after, which is why the free functions below hold the lock while they use it.
MessageLoop* MessageLoop::Current() noexcept { return current; }

bool MessageLoop::IsMainThread() noexcept
{
    // A thread's id is never the empty id, which stands for "no loop".
    return mainThread.load() == std::this_thread::get_id();
}

void MessageLoop::RequireMainThread(const char* what) const
{
    if (!IsMainThread())
        throw Exception(std::string(what) + " off the main thread");
}

// Returns false for an unknown target. A target that disappears after this check is simply skipped
// when DispatchPending finds no procedure for it.
bool MessageLoop::Post(HWND target, UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (!TargetRegistry::Instance().Contains(target))
        return false;
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(Entry{nextSeq_++, target, msg, wParam, lParam, nullptr});
    }
    backend_->Wake();
    return true;
}

// Answers 0 when the target has no procedure. Capturing result by reference is possible because
// Synchronize returns only after the call has run or failed.
LRESULT MessageLoop::Send(HWND target, UINT msg, WPARAM wParam, LPARAM lParam)
{
    LRESULT result = 0;
    Synchronize([&] {
        if (const auto proc = TargetRegistry::Instance().Find(target); proc && *proc)
            result = (*proc)(msg, wParam, lParam);
    });
    return result;
}

// Puts the call in the same queue as the messages, so DispatchPending keeps it in order with them.
// pendingSyncs_ must equal the number of such entries, as WaitSynchronizing relies on it.
std::future<void> MessageLoop::QueueSync(std::function<void()> call)
{
    auto sync = std::make_shared<SyncCall>();
    sync->call = std::move(call);
    // Taken before the entry is queued: once the lock is released the main thread may already be
    // running the call, and sync has been moved away.
    std::future<void> done = sync->done.get_future();
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(Entry{nextSeq_++, 0, WM_NULL, 0, 0, std::move(sync)});
        ++pendingSyncs_;
    }
    // The main thread may be asleep in WaitSynchronizing or in the backend; each needs its own
    // wake-up.
    syncCv_.notify_all();
    backend_->Wake();
    return done;
}

// Runs at once on the main thread, since queueing there and waiting would block the very thread
// that has to run the call. An exception reaches the caller either way, from a worker through the
// future.
void MessageLoop::Synchronize(std::function<void()> call)
{
    if (IsMainThread()) {
        call();
        return;
    }
    QueueSync(std::move(call)).get();
}

void MessageLoop::RunSync(SyncCall& sync) noexcept
{
    try {
        sync.call();
        sync.done.set_value();
    } catch (...) {
        sync.done.set_exception(std::current_exception());
    }
}

// Needs mutex_ held. Takes the first synchronous call even from behind ordinary messages; the
// remaining entries keep their ascending seq, on which DispatchPending depends.
std::shared_ptr<MessageLoop::SyncCall> MessageLoop::TakeSyncLocked()
{
    const auto it = std::find_if(queue_.begin(), queue_.end(), [](const Entry& e) { return e.sync != nullptr; });
    if (it == queue_.end())
        return nullptr;
    auto sync = std::move(it->sync);
    queue_.erase(it);
    --pendingSyncs_;
    return sync;
}

// Also runs calls queued while it is working, so it returns only once it finds none left. Ordinary
// messages stay queued.
bool MessageLoop::CheckSynchronize()
{
    RequireMainThread("CheckSynchronize");
    const DispatchScope dispatching;
    bool ran = false;
    for (;;) {
        std::shared_ptr<SyncCall> sync;
        {
            std::lock_guard lock(mutex_);
            sync = TakeSyncLocked();
        }
        if (!sync)
            return ran;
        RunSync(*sync);
        ran = true;
    }
}

void MessageLoop::WaitSynchronizing(const std::function<bool()>& done)
{
    WaitSynchronizing(done, std::chrono::steady_clock::time_point::max());
}

// Blocks the main thread until done() holds, running synchronous calls meanwhile so that a worker
// waiting for one cannot deadlock with it. done() is evaluated with mutex_ held, so it must not
// post, set timers or otherwise lock the loop. Whoever makes it true must call NotifyWaiters.
bool MessageLoop::WaitSynchronizing(const std::function<bool()>& done, std::chrono::steady_clock::time_point deadline)
{
    RequireMainThread("WaitSynchronizing");
    const PumpScope pumping;
    for (;;) {
        std::shared_ptr<SyncCall> sync;
        {
            std::unique_lock lock(mutex_);
            const auto ready = [&] { return done() || pendingSyncs_ > 0; };
            // The largest time point means no deadline and takes the untimed wait.
            if (deadline == std::chrono::steady_clock::time_point::max())
                syncCv_.wait(lock, ready);
            else if (!syncCv_.wait_until(lock, deadline, ready))
                return false;
            // done() goes first: calls still pending then stay queued for a later round.
            if (done())
                return true;
            sync = TakeSyncLocked();
        }
        RunSync(*sync);
    }
}

void MessageLoop::NotifyWaiters()
{
    {
        // The empty locked block matters. A waiter checks done() and falls asleep under mutex_, so
        // passing through the lock keeps the notification from landing between its check and its
        // sleep, where it would be lost.
        std::lock_guard lock(mutex_);
    }
    syncCv_.notify_all();
}

void MessageLoop::NotifyCurrentWaiters()
{
    std::lock_guard lock(currentMutex);
    if (MessageLoop* loop = current)
        loop->NotifyWaiters();
}

// Setting an existing target and id restarts that timer with the new interval. An elapse of 1 is
// raised to 10 ms.
bool MessageLoop::SetTimer(HWND target, std::uint64_t id, std::uint32_t elapse)
{
    if (!TargetRegistry::Instance().Contains(target))
        return false;
    const Clock::Duration interval = std::max<Clock::Duration>(std::chrono::milliseconds(elapse), minimumTimerInterval);
    {
        std::lock_guard lock(mutex_);
        const TimerKey key{target, id};
        // timers_ and timerQueue_ describe the same timers, and the queue is found by the exact
        // due, seq and key. The old tuple must go before the entry is overwritten, or it could no
        // longer be located.
        if (const auto it = timers_.find(key); it != timers_.end())
            timerQueue_.erase({it->second.due, it->second.seq, key});
        // The fresh seq also marks the restart, so a FireDueTimers round that already collected
        // the old one skips it.
        const TimerEntry entry{interval, clock_.Now() + interval, ++timerSeq_};
        timers_[key] = entry;
        timerQueue_.insert({entry.due, entry.seq, key});
    }
    backend_->Wake(); // the next deadline may be earlier now
    return true;
}

bool MessageLoop::KillTimer(HWND target, std::uint64_t id)
{
    std::lock_guard lock(mutex_);
    const TimerKey key{target, id};
    const auto it = timers_.find(key);
    if (it == timers_.end())
        return false;
    timerQueue_.erase({it->second.due, it->second.seq, key});
    timers_.erase(it);
    return true;
}

void MessageLoop::KillTimers(HWND target)
{
    std::lock_guard lock(mutex_);
    // Relies on the keys being sorted by target and then id: starting at id 0, the timers of one
    // target lie side by side.
    auto it = timers_.lower_bound(TimerKey{target, 0});
    while (it != timers_.end() && it->first.target == target) {
        timerQueue_.erase({it->second.due, it->second.seq, it->first});
        it = timers_.erase(it);
    }
}

std::optional<std::chrono::milliseconds> MessageLoop::TimeToNextTimer() const
{
    std::lock_guard lock(mutex_);
    if (timerQueue_.empty())
        return std::nullopt;
    const Clock::Duration left = std::get<0>(*timerQueue_.begin()) - clock_.Now();
    if (left <= Clock::Duration::zero())
        return std::chrono::milliseconds(0);
    // Rounded up: with 0.4 ms left, a result of 0 would make the backend wake too early and spin
    // until the timer is due.
    return std::chrono::ceil<std::chrono::milliseconds>(left);
}

void MessageLoop::DispatchPending()
{
    const DispatchScope dispatching;
    // Only what was queued when this round began: a handler that posts again
    // does not keep the round going, and timers get their turn.
    std::uint64_t last;
    {
        std::lock_guard lock(mutex_);
        // If nextSeq_ is 8, this round ends with entry 7; a message posted by a handler gets 8 or
        // more and waits for the next round.
        last = nextSeq_ - 1;
    }
    for (;;) {
        Entry e;
        {
            std::lock_guard lock(mutex_);
            // The lock is free while a handler runs, so a nested pump may have taken the rest of
            // this round's entries. The front is therefore examined afresh each time.
            if (queue_.empty() || queue_.front().seq > last)
                break;
            e = std::move(queue_.front());
            queue_.pop_front();
            if (e.sync)
                --pendingSyncs_;
        }
        if (e.sync) {
            RunSync(*e.sync);
        } else if (const auto proc = TargetRegistry::Instance().Find(e.target)) {
            Deliver(*proc, e.msg, e.wParam, e.lParam);
        }
    }
    FireDueTimers();
}

// Collects the due timers first and fires them afterwards, since handlers may change timerQueue_.
// A timer fires at most once per pass.
void MessageLoop::FireDueTimers()
{
    std::vector<std::pair<TimerKey, std::uint64_t>> due;
    {
        std::lock_guard lock(mutex_);
        const Clock::TimePoint now = clock_.Now();
        for (const auto& [when, seq, key] : timerQueue_) {
            if (when > now)
                break;
            due.emplace_back(key, seq);
        }
    }
    for (const auto& [key, seq] : due) {
        {
            // Re-armed before the handler runs, so a nested pump inside the
            // handler sees it tick again, as on Windows.
            std::lock_guard lock(mutex_);
            const auto it = timers_.find(key);
            // A nested pump inside an earlier handler may also have fired this timer; that gave it
            // a new seq, so it is not fired twice.
            if (it == timers_.end() || it->second.seq != seq)
                continue; // killed or restarted by an earlier handler
            timerQueue_.erase({it->second.due, seq, key});
            // Counted from now, not from the missed deadline: a 10 ms timer due at 100 and handled
            // at 135 is next due at 145, and the ticks in between are not made up.
            it->second.due = clock_.Now() + it->second.interval;
            it->second.seq = ++timerSeq_;
            timerQueue_.insert({it->second.due, it->second.seq, key});
        }
        const auto proc = TargetRegistry::Instance().Find(key.target);
        if (!proc) {
            // The target is gone, so its timer would keep waking the loop for nothing.
            KillTimer(key.target, key.id);
            continue;
        }
        Deliver(*proc, WM_TIMER, key.id, 0);
    }
}

void MessageLoop::ProcessMessages()
{
    RequireMainThread("ProcessMessages");
    backend_->ProcessPending(std::chrono::milliseconds(0));
}

// Dispatches messages, calls and timers until done() holds or the timeout passes. If done() holds
// at the first look, nothing is dispatched.
bool MessageLoop::PumpUntil(const std::function<bool()>& done, Clock::Duration timeout)
{
    RequireMainThread("PumpUntil");
    const PumpScope pumping;
    // Runs before the start time is read, so the hook's own time does not count against the
    // timeout.
    if (const storm::PumpHook hook = storm::CurrentPumpHook())
        hook();
    const Clock::TimePoint start = clock_.Now();
    // The comparison avoids overflow: a timeout too large to add to start becomes the latest time
    // point.
    const Clock::TimePoint deadline =
        timeout >= Clock::TimePoint::max() - start ? Clock::TimePoint::max() : start + timeout;
    // What is already queued is handled at least once, even when the first
    // look at `done` alone outlasts the time-out (a slow check under a
    // sanitizer would otherwise starve the pump).
    bool pumped = false;
    while (!done()) {
        const Clock::TimePoint now = clock_.Now();
        if (now >= deadline && pumped)
            return false;
        // With a timeout of 0 and done() false, the first pass waits 0 ms and dispatches, then
        // done() is asked once more before false is returned.
        const Clock::Duration left = now >= deadline ? Clock::Duration::zero() : deadline - now;
        // Waits of a day or more are passed on as the maximum. Shorter ones are rounded up, so a
        // remainder below 1 ms does not become a wait of 0.
        const auto wait = left >= std::chrono::duration_cast<Clock::Duration>(std::chrono::hours(24))
                              ? std::chrono::milliseconds::max()
                              : std::chrono::ceil<std::chrono::milliseconds>(left);
        backend_->ProcessPending(wait);
        pumped = true;
    }
    return true;
}

int MessageLoop::PumpDepth() noexcept { return pumpDepth; }

int MessageLoop::DispatchDepth() noexcept { return dispatchDepth; }

namespace {
// Counts the DeliveryScope objects alive now; nested scopes add up.
int deliveryDepth = 0;
}

MessageLoop::DeliveryScope::DeliveryScope() noexcept { ++deliveryDepth; }
MessageLoop::DeliveryScope::~DeliveryScope() { --deliveryDepth; }
int MessageLoop::DeliveryDepth() noexcept { return deliveryDepth; }

void MessageLoop::Run()
{
    RequireMainThread("Run");
    backend_->Run();
}

void MessageLoop::Quit()
{
    terminated_ = true;
    backend_->Quit();
}

void MessageLoop::Wake() { backend_->Wake(); }

// Holds currentMutex until the message is queued, so the loop cannot be destroyed in between. The
// backend's Wake runs under this lock too, hence its rule not to block or call into the clients.
// Returns false without a loop.
bool PostMessage(HWND target, UINT msg, WPARAM wParam, LPARAM lParam)
{
    std::lock_guard lock(currentMutex);
    MessageLoop* loop = current;
    return loop && loop->Post(target, msg, wParam, lParam);
}

namespace {

LRESULT CallProcedure(HWND target, UINT msg, WPARAM wParam, LPARAM lParam)
{
    const auto proc = TargetRegistry::Instance().Find(target);
    return proc && *proc ? (*proc)(msg, wParam, lParam) : 0;
}

} // namespace

// On the main thread, or when there is no loop, the procedure runs directly on the calling thread.
// Otherwise the caller blocks until the main thread has run it, and rethrows what it threw.
LRESULT SendMessage(HWND target, UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (!MessageLoop::IsMainThread()) {
        LRESULT result = 0;
        std::future<void> done;
        {
            std::lock_guard lock(currentMutex);
            if (MessageLoop* loop = current)
                done = loop->QueueSync([&] { result = CallProcedure(target, msg, wParam, lParam); });
        }
        if (done.valid()) {
            // Waits after currentMutex is released. Holding it here would deadlock as soon as the
            // procedure, on the main thread, called PostMessage or SetTimer.
            done.get();
            return result;
        }
    }
    return CallProcedure(target, msg, wParam, lParam);
}

// Unlike SendMessage, this throws when a worker finds no loop, instead of running the call on the
// wrong thread.
void Synchronize(std::function<void()> call)
{
    if (MessageLoop::IsMainThread()) {
        call();
        return;
    }
    std::future<void> done;
    {
        std::lock_guard lock(currentMutex);
        MessageLoop* loop = current;
        if (!loop)
            throw Exception("Synchronize: no message loop");
        done = loop->QueueSync(std::move(call));
    }
    done.get();
}

// Does not wait, so whatever the call captures must stay valid until it runs. The future is
// dropped, and with it an exception from the call. True means queued, not run: a loop that ends
// first discards the call.
bool PostCall(std::function<void()> call)
{
    std::lock_guard lock(currentMutex);
    MessageLoop* loop = current;
    if (!loop)
        return false;
    (void)loop->QueueSync(std::move(call));
    return true;
}

bool SetTimer(HWND target, std::uint64_t id, std::uint32_t elapse)
{
    std::lock_guard lock(currentMutex);
    MessageLoop* loop = current;
    return loop && loop->SetTimer(target, id, elapse);
}

bool KillTimer(HWND target, std::uint64_t id)
{
    std::lock_guard lock(currentMutex);
    MessageLoop* loop = current;
    return loop && loop->KillTimer(target, id);
}

void KillTimers(HWND target)
{
    std::lock_guard lock(currentMutex);
    if (MessageLoop* loop = current)
        loop->KillTimers(target);
}

void ProcessMessages()
{
    // Only the main thread ends its loop, so it may use it unlocked.
    if (MessageLoop::IsMainThread()) {
        if (MessageLoop* loop = current)
            loop->ProcessMessages();
        return;
    }
    // Off the main thread this throws only if a loop exists; without one it does nothing.
    std::lock_guard lock(currentMutex);
    if (current)
        throw Exception("ProcessMessages off the main thread");
}

void WakeMainThread()
{
    std::lock_guard lock(currentMutex);
    if (MessageLoop* loop = current)
        loop->Wake();
}

} // namespace vx
