/*
 * Supplies one shared clock object, built on first use, that reads the steady clock.
 */
#include "platform/sys/Clock.h"

namespace vx {

namespace {

class SystemClock final : public Clock {
public:
    TimePoint Now() const override { return std::chrono::steady_clock::now(); }
};

} // namespace

const Clock& Clock::System()
{
    static const SystemClock clock;
    return clock;
}

} // namespace vx
