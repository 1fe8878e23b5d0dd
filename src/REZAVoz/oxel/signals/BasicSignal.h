// TBasicSignal: listeners match by event text ("/session/error" hears
// "/session/error/auth"; the test is a substring test).
#pragma once

#include "REZAVoz/oxel/signals/Signal.h"

namespace vx {

class TBasicSignal : public TSignal {
public:
    using TSignal::TSignal;
    using TSignal::addListener;
    const char* ClassName() const noexcept override { return "TBasicSignal"; }

    // The new listener (owned by the signal); keep its cb_id.
    TSignalListener* addListener(const std::string& event, TSignalMethod<TSignalEvent> callback);
};

} // namespace vx
