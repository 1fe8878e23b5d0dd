// TPresenceSignal: the session's "/presence" signal; its listeners also get
// the TJabberPres of the event.
#pragma once

#include "REZAVoz/oxel/signals/Signal.h"

namespace vx {

class TJabberPres;

using TPresenceEvent = std::function<void(const std::string& event, TXMLTag* tag, TJabberPres* pres)>;

class TPresenceListener : public TSignalListener {
public:
    TPresenceEvent presCallback;
};

class TPresenceSignal : public TSignal {
public:
    TPresenceSignal() : TSignal("/presence") {}
    using TSignal::addListener;
    const char* ClassName() const noexcept override { return "TPresenceSignal"; }

    // Every presence listener hears every presence event.
    TPresenceListener* addListener(TSignalMethod<TPresenceEvent> callback);
    void Invoke(const std::string& event, TXMLTag* tag, TJabberPres* pres);
    // The owner invokes this signal with its presence; the dispatcher does not.
    void Invoke(const std::string&, TXMLTag*) override {}
};

} // namespace vx
