// A short-lived synchronous control connection to the sound server, for the
// introspection and volume calls of the caller's thread. Internal to the
// media units. The caller may be the main thread, so connecting and every
// wait end at a deadline: a sound server that stops answering fails the call
// instead of freezing the window.
#pragma once

#include <pulse/context.h>
#include <pulse/introspect.h>
#include <pulse/mainloop.h>
#include <pulse/operation.h>
#include <pulse/volume.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>

namespace vx::pulse_control {

// How long connecting, and each wait for an answer, may take.
inline constexpr std::chrono::milliseconds kPulseTimeout{2000};
// After a server let a call run into the deadline, it is not asked again for
// this long: the calls meanwhile fail at once, so a window that asks several
// things in a row does not wait the whole time for each.
inline constexpr std::chrono::milliseconds kPulseQuietTime{10000};

// When the server last ran into a deadline (steady clock ticks; none: minimum).
inline std::atomic<std::int64_t> gPulseLastStall{std::numeric_limits<std::int64_t>::min()};
inline void ForgetPulseStall() noexcept { gPulseLastStall = std::numeric_limits<std::int64_t>::min(); }

class PulseControl {
public:
    explicit PulseControl(std::chrono::milliseconds timeout = kPulseTimeout)
        : FLoop(pa_mainloop_new()), FTimeout(timeout)
    {
        if (!FLoop || RecentlyStalled())
            return;
        FContext = pa_context_new(pa_mainloop_get_api(FLoop), "kelvo");
        if (!FContext || pa_context_connect(FContext, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            return;
        const auto deadline = Clock::now() + FTimeout;
        for (;;) {
            const pa_context_state_t state = pa_context_get_state(FContext);
            if (state == PA_CONTEXT_READY) {
                FReady = true;
                return;
            }
            if (!PA_CONTEXT_IS_GOOD(state) || !Iterate(deadline))
                return;
        }
    }
    ~PulseControl()
    {
        if (FContext) {
            pa_context_disconnect(FContext);
            pa_context_unref(FContext);
        }
        if (FLoop)
            pa_mainloop_free(FLoop);
    }
    PulseControl(const PulseControl&) = delete;
    PulseControl& operator=(const PulseControl&) = delete;

    // Connected, and no wait has failed since.
    bool Ready() const noexcept { return FReady; }
    pa_context* Context() noexcept { return FContext; }

    // Runs the loop until the operation is done; true when it was. An
    // operation still running at the deadline is cancelled (its callback is
    // not called any more) and the connection counts as lost, so the waits
    // after it fail at once rather than each taking the whole time.
    bool Wait(pa_operation* op)
    {
        if (!op)
            return false;
        const auto deadline = Clock::now() + FTimeout;
        while (FReady && pa_operation_get_state(op) == PA_OPERATION_RUNNING)
            if (!Iterate(deadline))
                FReady = false;
        const bool done = pa_operation_get_state(op) == PA_OPERATION_DONE;
        if (!done)
            pa_operation_cancel(op);
        pa_operation_unref(op);
        if (!done)
            FReady = false;
        return done;
    }

private:
    using Clock = std::chrono::steady_clock;

    static bool RecentlyStalled() noexcept
    {
        const std::int64_t last = gPulseLastStall;
        return last != std::numeric_limits<std::int64_t>::min() &&
               Clock::now() - Clock::time_point(Clock::duration(last)) < kPulseQuietTime;
    }

    // One turn of the loop, sleeping at most until the deadline; false once
    // the deadline has passed (which is remembered) or the loop failed.
    bool Iterate(Clock::time_point deadline)
    {
        const auto now = Clock::now();
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - now);
        if (left.count() <= 0) {
            gPulseLastStall = now.time_since_epoch().count();
            return false;
        }
        const int timeout = static_cast<int>(std::min<std::int64_t>(left.count(), INT32_MAX));
        if (pa_mainloop_prepare(FLoop, timeout) < 0 || pa_mainloop_poll(FLoop) < 0 || pa_mainloop_dispatch(FLoop) < 0)
            return false;
        return true;
    }

    pa_mainloop* FLoop;
    std::chrono::milliseconds FTimeout;
    pa_context* FContext = nullptr;
    bool FReady = false;
};

struct SourceVolume {
    bool found = false;
    pa_cvolume volume{};
};

inline void OnSourceInfo(pa_context*, const pa_source_info* info, int eol, void* data)
{
    if (eol == 0 && info) {
        auto* out = static_cast<SourceVolume*>(data);
        out->found = true;
        out->volume = info->volume;
    }
}

inline void OnSuccess(pa_context*, int success, void* data) { *static_cast<bool*>(data) = success != 0; }

} // namespace vx::pulse_control
