// A short-lived synchronous control connection to the sound server, for the
// introspection and volume calls of the caller's thread. Internal to the
// media units.
#pragma once

#include <pulse/context.h>
#include <pulse/introspect.h>
#include <pulse/mainloop.h>
#include <pulse/volume.h>

namespace vx::pulse_control {

class PulseControl {
public:
    PulseControl() : FLoop(pa_mainloop_new())
    {
        FContext = pa_context_new(pa_mainloop_get_api(FLoop), "kelvo");
        if (!FContext || pa_context_connect(FContext, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            return;
        for (;;) {
            const pa_context_state_t state = pa_context_get_state(FContext);
            if (state == PA_CONTEXT_READY) {
                FReady = true;
                return;
            }
            if (!PA_CONTEXT_IS_GOOD(state) || pa_mainloop_iterate(FLoop, 1, nullptr) < 0)
                return;
        }
    }
    ~PulseControl()
    {
        if (FContext) {
            pa_context_disconnect(FContext);
            pa_context_unref(FContext);
        }
        pa_mainloop_free(FLoop);
    }
    PulseControl(const PulseControl&) = delete;
    PulseControl& operator=(const PulseControl&) = delete;

    bool Ready() const noexcept { return FReady; }
    pa_context* Context() noexcept { return FContext; }
    void Wait(pa_operation* op)
    {
        if (!op)
            return;
        while (pa_operation_get_state(op) == PA_OPERATION_RUNNING)
            if (pa_mainloop_iterate(FLoop, 1, nullptr) < 0)
                break;
        pa_operation_unref(op);
    }

private:
    pa_mainloop* FLoop;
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
