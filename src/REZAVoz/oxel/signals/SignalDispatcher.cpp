/*
 * Owns the signals in the order they were added and offers each event to them from the back,
 * leaving the choice of listeners to each signal's Invoke. A separate table, under its own lock,
 * maps listener numbers to signal and listener, so that a caller holding only a number can remove
 * one. Signals keep that table current through their Dispatcher pointer.
 */
#include "REZAVoz/oxel/signals/SignalDispatcher.h"

#include "REZAVoz/oxel/xml/XMLTag.h"

#include <mutex>

namespace vx {

TSignalDispatcher::~TSignalDispatcher()
{
    {
        std::lock_guard lock(FSync);
        _lid_info.clear();
    }
    // Signals go first to last; each frees its listeners.
    for (auto& entry : signals_)
        entry.second->Dispatcher = nullptr;
    // Every signal is detached before the first is freed, so none calls back into this object
    // during teardown.
    signals_.clear();
}

void TSignalDispatcher::AddSignalImpl(std::unique_ptr<TSignal> signal)
{
    signal->Dispatcher = this;
    std::string name = signal->Event();
    signals_.emplace_back(std::move(name), std::move(signal));
}

TSignal* TSignalDispatcher::FindSignal(const std::string& name) const
{
    for (const auto& entry : signals_)
        if (SameTextAscii(entry.first, name))
            return entry.second.get();
    return nullptr;
}

void TSignalDispatcher::DispatchSignal(const std::string& event, TXMLTag* tag)
{
    const std::string lowered = NormalizeEvent(event);
    // The list does not change while events run (signals are added at start).
    // A signal hears the events its name begins, in either case; compared
    // in place, as this runs for every element received.
    const auto begins = [&lowered](const std::string& name) {
        // No separator is asked for after the name: "/session" hears "/Session/dns", and it would
        // hear "/sessions" too.
        if (name.size() > lowered.size())
            return false;
        for (size_t k = 0; k < name.size(); ++k) {
            const char c = name[k] >= 'A' && name[k] <= 'Z' ? char(name[k] - 'A' + 'a') : name[k];
            if (c != lowered[k])
                return false;
        }
        return true;
    };
    // An exception that a signal lets through ends the loop, and the signals added earlier do not
    // hear the event.
    for (size_t i = signals_.size(); i-- > 0;) {
        if (begins(signals_[i].first))
            signals_[i].second->Invoke(event, tag);
    }
}

void TSignalDispatcher::AddListenerInfo(int lid, TSignal* sig, TSignalListener* l)
{
    std::lock_guard lock(FSync);
    _lid_info[lid] = TListenerInfo{lid, sig, l};
}

void TSignalDispatcher::DeleteListener(int lid)
{
    // Held through delListener, which may call RemoveListenerInfo on this same thread, so the lock
    // must allow re-entry.
    std::lock_guard lock(FSync);
    auto it = _lid_info.find(lid);
    if (it == _lid_info.end())
        return;
    // Copied because the erase destroys the entry. The number is gone even when a running signal
    // only queues the removal, so a second call with it does nothing.
    const TListenerInfo info = it->second;
    _lid_info.erase(it);
    info.sig->delListener(info.l);
}

void TSignalDispatcher::RemoveListenerInfo(int lid)
{
    std::lock_guard lock(FSync);
    _lid_info.erase(lid);
}

void TSignalDispatcher::handleException(const TSignal& sig, const std::exception& e, TXMLTag* tag,
                                        const std::string& event, const TSignalListener& l)
{
    // Without a handler the exception is dropped here, since Guarded has already caught it.
    if (!ExceptionHandler)
        return;
    std::vector<WideString> lines;
    lines.push_back(u"Exception: " + Utf8ToWide(e.what()));
    lines.push_back(u"Signal Class: " + Utf8ToWide(sig.ClassName()));
    lines.push_back(u"Event: " + Utf8ToWide(event));
    lines.push_back(u"Listener Classname: " + Utf8ToWide(l.classname));
    lines.push_back(u"Listener Methodname: " + Utf8ToWide(l.methodname));
    if (tag)
        lines.push_back(u"XML Packet: " + tag->XML());
    ExceptionHandler(lines);
}

} // namespace vx
