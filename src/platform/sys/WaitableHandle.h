// Something a thread waits for with a time-out and releases afterwards.
#pragma once

#include <chrono>

namespace vx {

class WaitableHandle {
public:
    virtual ~WaitableHandle() = default;
    // True when the object was obtained within the time; a time-out is false.
    virtual bool Wait(std::chrono::milliseconds timeout) = 0;
    // Gives back what a successful Wait obtained.
    virtual void Release() = 0;
};

} // namespace vx
