// TRosterSignal: the session's "/roster" signal. Each listener filters the
// element of an event with a path (the part after "/roster") and also gets
// the roster item of the event.
#pragma once

#include "REZAVoz/oxel/signals/Signal.h"

namespace vx {

class TJabberRosterItem;

using TRosterEvent = std::function<void(const std::string& event, TXMLTag* tag, TJabberRosterItem* item)>;

class TRosterListener : public TPacketListener {
public:
    TRosterEvent rosterCallback;
};

class TRosterSignal : public TSignal {
public:
    TRosterSignal() : TSignal("/roster") {}
    using TSignal::addListener;
    const char* ClassName() const noexcept override { return "TRosterSignal"; }

    // The path begins with "/roster"; "/roster" alone hears every event.
    TRosterListener* addListener(const std::string& path, TSignalMethod<TRosterEvent> callback);
    // Calls every listener whose filter matches the element, whatever the event.
    void Invoke(const std::string& event, TXMLTag* tag, TJabberRosterItem* item);
    // The owner invokes this signal with its item; the dispatcher does not.
    void Invoke(const std::string&, TXMLTag*) override {}
};

} // namespace vx
