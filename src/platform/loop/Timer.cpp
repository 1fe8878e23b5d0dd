/*
 * Turns WM_TIMER messages to a private target into handler calls; each setter goes through Update,
 * which decides whether the loop's timer runs.
 */
#include "platform/loop/Timer.h"

#include "platform/com/Errors.h"
#include "platform/loop/MessageLoop.h"

namespace vx {

Timer::Timer()
{
    target_.SetProcedure([this](UINT msg, WPARAM, LPARAM) -> LRESULT {
        if (msg == WM_TIMER && onTimer_) {
            // A copy: the handler may free this timer.
            const auto handler = onTimer_;
            handler();
        }
        return 0;
    });
}

void Timer::SetEnabled(bool enabled)
{
    enabled_ = enabled;
    Update();
}

void Timer::SetInterval(std::uint32_t ms)
{
    interval_ = ms;
    Update();
}

void Timer::SetOnTimer(std::function<void()> handler)
{
    onTimer_ = std::move(handler);
    Update();
}

void Timer::Update()
{
    // Killed first, so a disabled timer, a 0 interval or an empty handler ends the ticks, and
    // otherwise the count starts over.
    KillTimer(target_.Handle(), 1);
    if (enabled_ && interval_ != 0 && onTimer_ && !SetTimer(target_.Handle(), 1, interval_))
        throw Exception("Not enough timers available");
}

} // namespace vx
