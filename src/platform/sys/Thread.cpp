#include "platform/sys/Thread.h"

#include "platform/com/Errors.h"
#include "platform/loop/MessageLoop.h"
#include "platform/loop/UnhandledException.h"

#include <signal.h>

#include <memory>

namespace vx {

namespace {
thread_local Thread* runningThread = nullptr;

// An alternate signal stack for the thread's life, so that a fatal signal's
// handler still runs after the thread overflowed its own stack.
class SignalStack {
public:
    SignalStack() : memory_(std::make_unique<char[]>(kSize))
    {
        stack_t stack{};
        stack.ss_sp = memory_.get();
        stack.ss_size = kSize;
        armed_ = sigaltstack(&stack, nullptr) == 0;
    }
    ~SignalStack()
    {
        if (!armed_)
            return;
        stack_t off{};
        off.ss_flags = SS_DISABLE;
        sigaltstack(&off, nullptr);
    }
    SignalStack(const SignalStack&) = delete;
    SignalStack& operator=(const SignalStack&) = delete;

private:
    static constexpr std::size_t kSize = std::size_t{1} << 16;
    std::unique_ptr<char[]> memory_;
    bool armed_ = false;
};
} // namespace

Thread::~Thread()
{
    if (thread_.joinable()) {
        // The last reference may be dropped by the thread itself.
        if (thread_.get_id() == std::this_thread::get_id())
            thread_.detach();
        else
            thread_.join();
    }
}

Thread* Thread::CurrentThread() noexcept { return runningThread; }

void Thread::Start()
{
    std::lock_guard lock(mutex_);
    if (started_)
        throw Exception("Thread already started");
    auto keep = self_.lock();
    if (!keep)
        throw Exception("Thread not made by Thread::Create");
    started_ = true;
    thread_ = std::thread([this, keep = std::move(keep)]() mutable {
        Body();
        keep.reset(); // may free this object; nothing touches it afterwards
    });
}

void Thread::Body()
{
    const SignalStack signalStack;
    runningThread = this;
    try {
        if (!terminated_)
            Execute();
    } catch (...) {
        fatal_ = std::current_exception();
        try {
            if (onException_)
                onException_(*this, fatal_);
            else
                HandleException(fatal_);
        } catch (...) {
            HandleException(std::current_exception());
        }
    }
    try {
        BodyEnded();
    } catch (...) {
        HandleException(std::current_exception());
    }
    runningThread = nullptr;
    {
        std::lock_guard lock(mutex_);
        finished_ = true;
    }
    cv_.notify_all();
    MessageLoop::NotifyCurrentWaiters();
}

void Thread::Execute()
{
    while (!Terminated())
        Run();
}

void Thread::Terminate()
{
    terminated_ = true;
    TerminatedSet();
}

void Thread::WaitFor()
{
    {
        std::lock_guard lock(mutex_);
        if (!started_)
            return;
    }
    if (runningThread == this)
        throw Exception("Thread cannot wait for itself");
    // Only the main thread may use the current loop unlocked: it alone ends it.
    if (MessageLoop::IsMainThread()) {
        if (MessageLoop* loop = MessageLoop::Current()) {
            loop->WaitSynchronizing([this] { return finished_.load(); });
            return;
        }
    }
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [this] { return finished_.load(); });
}

bool Thread::WaitFor(std::chrono::milliseconds limit)
{
    {
        std::lock_guard lock(mutex_);
        if (!started_)
            return true;
    }
    if (runningThread == this)
        throw Exception("Thread cannot wait for itself");
    const auto deadline = std::chrono::steady_clock::now() + limit;
    if (MessageLoop::IsMainThread())
        if (MessageLoop* loop = MessageLoop::Current())
            return loop->WaitSynchronizing([this] { return finished_.load(); }, deadline);
    std::unique_lock lock(mutex_);
    return cv_.wait_until(lock, deadline, [this] { return finished_.load(); });
}

void Thread::Synchronize(std::function<void()> call) { vx::Synchronize(std::move(call)); }

void Thread::Released() noexcept
{
    if (freeOnTerminate_)
        return;
    try {
        Terminate();
        if (runningThread != this) {
            WaitFor();
            // The body's own reference is gone once joined, so the object is
            // freed by the owner that let go, before its release returns.
            if (thread_.joinable())
                thread_.join();
        }
    } catch (...) {
        HandleException(std::current_exception());
    }
}

} // namespace vx
