// An auto-reset event: SetEvent releases one waiter (or the next one to
// wait), and the release resets the event.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace vx {

class Event {
public:
    explicit Event(bool signaled = false) : signaled_(signaled) {}
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    void SetEvent();
    void ResetEvent();
    // Waits until signalled and consumes the signal.
    void WaitFor();
    // As above with a limit; false when the time ran out.
    bool WaitFor(std::chrono::milliseconds timeout);

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool signaled_;
};

} // namespace vx
