// A clock that moves only when told to; safe to read from any thread.
#pragma once

#include "platform/sys/Clock.h"

#include <atomic>

namespace vx {

class ManualClock final : public Clock {
public:
    ManualClock() = default;
    explicit ManualClock(TimePoint start) : now_(start.time_since_epoch().count()) {}

    TimePoint Now() const override { return TimePoint(Duration(now_.load())); }
    void Advance(Duration d) { now_ += d.count(); }

private:
    std::atomic<Duration::rep> now_{0};
};

} // namespace vx
