// A worker thread in the style of the class library's. It is created
// suspended and started with Start; Execute runs on the thread and by default
// calls Run over and over until Terminated. An exception escaping Execute ends
// the thread and goes to its exception handler (without one, to the
// unhandled-exception handler).
//
// Threads are held through the shared references that Create makes. When the
// last one goes, a thread that frees itself on termination runs on to its end
// and is freed then (the running thread keeps it alive); any other thread is
// terminated and waited for, as destroying it would.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>

namespace vx {

class Thread {
public:
    template <class T, class... Args>
    static std::shared_ptr<T> Create(Args&&... args);

    virtual ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // Starts the thread; once only.
    void Start();
    // Asks the thread to end; it ends when Execute returns.
    void Terminate();
    bool Terminated() const noexcept { return terminated_; }
    // Execute has returned.
    bool Finished() const noexcept { return finished_; }
    // Waits until Execute has returned. On the main thread it runs the
    // synchronised calls of other threads meanwhile, so a thread waiting in
    // Synchronize cannot deadlock its waiter. Returns at once when not started.
    void WaitFor();
    // The same for at most `limit` of real time; true when Execute has returned.
    bool WaitFor(std::chrono::milliseconds limit);

    bool FreeOnTerminate() const noexcept { return freeOnTerminate_; }
    void SetFreeOnTerminate(bool value) noexcept { freeOnTerminate_ = value; }

    using ExceptionHandler = std::function<void(Thread& thread, std::exception_ptr e)>;
    // Set before Start; called on the thread itself.
    void SetOnException(ExceptionHandler handler) { onException_ = std::move(handler); }
    // The exception that ended the thread, if one did; read after WaitFor.
    std::exception_ptr FatalException() const { return fatal_; }

    // The Thread whose Execute runs on the calling thread, or none.
    static Thread* CurrentThread() noexcept;

protected:
    Thread() = default;

    virtual void Execute();
    // One round of the default Execute.
    virtual void Run() {}
    // Called by Terminate after the flag is set (on the terminating thread),
    // so a subclass can wake a blocked Execute.
    virtual void TerminatedSet() {}
    // Called on the thread once its body is over: after Execute returned, or
    // in its place when the thread was told to stop before it began (Execute
    // never runs then). What the thread took for its body (a reference) goes
    // back here, so it goes back either way. An exception goes to the
    // unhandled-exception handler.
    virtual void BodyEnded() {}
    // Runs the call on the main thread and waits for it.
    static void Synchronize(std::function<void()> call);

private:
    void Body();
    void Released() noexcept;

    std::weak_ptr<Thread> self_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::thread thread_;
    bool started_ = false;
    std::atomic<bool> terminated_{false};
    std::atomic<bool> finished_{false};
    std::atomic<bool> freeOnTerminate_{false};
    ExceptionHandler onException_;
    std::exception_ptr fatal_;
};

template <class T, class... Args>
std::shared_ptr<T> Thread::Create(Args&&... args)
{
    static_assert(std::is_base_of_v<Thread, T>);
    auto inner = std::make_shared<T>(std::forward<Args>(args)...);
    inner->self_ = inner;
    // The owners' reference: when the last owner lets go, Released decides
    // whether to stop the thread; the object itself goes with `inner`.
    T* p = inner.get();
    return std::shared_ptr<T>(p, [inner = std::move(inner)](T*) mutable { inner->Released(); inner.reset(); });
}

} // namespace vx
