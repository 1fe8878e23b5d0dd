/*
 * Files each listener under an empty event text and calls them in order with the extra pres value,
 * using the base class's snapshot and guard so that one listener's std::exception does not stop
 * those after it.
 */
#include "REZAVoz/oxel/signals/PresenceSignal.h"

namespace vx {

TPresenceListener* TPresenceSignal::addListener(TSignalMethod<TPresenceEvent> callback)
{
    auto l = std::make_unique<TPresenceListener>();
    l->presCallback = std::move(callback.code);
    l->classname = std::move(callback.classname);
    l->methodname = std::move(callback.methodname);
    TPresenceListener* raw = l.get();
    TSignal::addListener(std::string(), std::move(l));
    return raw;
}

void TPresenceSignal::Invoke(const std::string& event, TXMLTag* tag, TJabberPres* pres)
{
    const std::string lowered = NormalizeEvent(event);
    InvokeScope scope(*this);
    for (const Snapshot& s : TakeSnapshot()) {
        if (s.l->removed || !(s.event.empty() || lowered.find(s.event) != std::string::npos))
            continue;
        // The cast is unchecked, so a listener of another kind must not enter through the
        // inherited addListener.
        auto* pl = static_cast<TPresenceListener*>(s.l);
        Guarded(*s.l, event, tag, [&] {
            if (pl->presCallback)
                pl->presCallback(event, tag, pres);
        });
    }
}

} // namespace vx
