#include "platform/sys/Event.h"

namespace vx {

void Event::SetEvent()
{
    // Notified under the lock: a released waiter may destroy the event at once.
    std::lock_guard lock(mutex_);
    signaled_ = true;
    cv_.notify_one();
}

void Event::ResetEvent()
{
    std::lock_guard lock(mutex_);
    signaled_ = false;
}

void Event::WaitFor()
{
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [this] { return signaled_; });
    signaled_ = false;
}

bool Event::WaitFor(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(mutex_);
    if (!cv_.wait_for(lock, timeout, [this] { return signaled_; }))
        return false;
    signaled_ = false;
    return true;
}

} // namespace vx
