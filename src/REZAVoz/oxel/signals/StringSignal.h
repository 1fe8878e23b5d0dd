// TStringSignal: every listener gets the raw stream text as a third value.
#pragma once

#include "REZAVoz/oxel/signals/Signal.h"

namespace vx {

class TStringSignal : public TSignal {
public:
    using TSignal::TSignal;
    using TSignal::addListener;
    const char* ClassName() const noexcept override { return "TStringSignal"; }

    TStringListener* addListener(TSignalMethod<TStringEvent> callback);
    // Calls every listener in order, each guarded; no matching.
    void Invoke(const std::string& event, TXMLTag* tag, const WideString& text);
    // The two-value form carries no text: the owner invokes this signal, the
    // dispatcher does not reach it.
    void Invoke(const std::string&, TXMLTag*) override {}
};

} // namespace vx
