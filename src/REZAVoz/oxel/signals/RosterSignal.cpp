/*
 * Turns the rest of a listener's path into a filter at registration and, for each event, runs the
 * listeners whose filter accepts the element, each guarded so that a std::exception from one does
 * not stop the next.
 */
#include "REZAVoz/oxel/signals/RosterSignal.h"

#include "REZAVoz/oxel/xml/XMLTag.h"
#include "platform/com/Errors.h"

namespace vx {

TRosterListener* TRosterSignal::addListener(const std::string& path, TSignalMethod<TRosterEvent> callback)
{
    if (path.compare(0, _my_event.size(), _my_event) != 0)
        throw Exception("A roster listener's path must begin with " + _my_event);
    auto l = std::make_unique<TRosterListener>();
    l->rosterCallback = std::move(callback.code);
    l->classname = std::move(callback.classname);
    l->methodname = std::move(callback.methodname);
    // "/roster/a" leaves "/a" to parse. The full path is also stored with the entry, but Invoke
    // never compares it with the event.
    l->xp->Parse(Utf8ToWide(path.substr(_my_event.size())));
    TRosterListener* raw = l.get();
    TSignal::addListener(path, std::move(l));
    return raw;
}

void TRosterSignal::Invoke(const std::string& event, TXMLTag* tag, TJabberRosterItem* item)
{
    InvokeScope scope(*this);
    for (const Snapshot& s : TakeSnapshot()) {
        if (s.l->removed)
            continue;
        auto* rl = static_cast<TRosterListener*>(s.l);
        // Without an element, only listeners with an empty filter are called.
        if (rl->xp->Count() != 0 && (!tag || !rl->xp->Compare(*tag)))
            continue;
        Guarded(*s.l, event, tag, [&] {
            if (rl->rosterCallback)
                rl->rosterCallback(event, tag, item);
        });
    }
}

} // namespace vx
