// The time source of timers and waits; tests inject a ManualClock.
#pragma once

#include <chrono>

namespace vx {

class Clock {
public:
    using Duration = std::chrono::steady_clock::duration;
    using TimePoint = std::chrono::steady_clock::time_point;

    // Monotonic time; never goes back.
    virtual TimePoint Now() const = 0;

    // The steady clock of the system.
    static const Clock& System();

protected:
    ~Clock() = default;
};

} // namespace vx
