// TPacketSignal: listeners filter stanzas with a path; a stanza that no
// listener took goes on to the next signal of the chain.
#pragma once

#include "REZAVoz/oxel/signals/Signal.h"

namespace vx {

class TPacketSignal : public TSignal {
public:
    TPacketSignal(std::string name, std::string next);
    using TSignal::addListener;
    const char* ClassName() const noexcept override { return "TPacketSignal"; }

    // The path begins with the signal's name; the rest is the filter (none
    // matches every stanza). The new listener is owned by the signal.
    TPacketListener* addListener(const std::string& path, TSignalMethod<TSignalEvent> callback);
    void Invoke(const std::string& event, TXMLTag* tag) override;

    const std::string& Next() const noexcept { return _next; }

private:
    std::string _next;
    size_t _len_event;
};

} // namespace vx
