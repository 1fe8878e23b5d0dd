// A timer component: calls OnTimer on the main thread every Interval ms while
// Enabled. As with the class library's timer it is enabled with 1000 ms at
// creation and ticks only once it has a handler. Needs a message loop.
#pragma once

#include "platform/loop/MessageTarget.h"

#include <cstdint>
#include <functional>

namespace vx {

class Timer {
public:
    Timer();
    ~Timer() = default;
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

    bool Enabled() const noexcept { return enabled_; }
    // Switching on (again) restarts the count.
    void SetEnabled(bool enabled);
    std::uint32_t Interval() const noexcept { return interval_; }
    // Restarts the count; 0 stops the ticks.
    void SetInterval(std::uint32_t ms);
    void SetOnTimer(std::function<void()> handler);

private:
    void Update();

    MessageTarget target_;
    std::function<void()> onTimer_;
    std::uint32_t interval_ = 1000;
    bool enabled_ = true;
};

} // namespace vx
