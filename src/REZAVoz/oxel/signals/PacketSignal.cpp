#include "REZAVoz/oxel/signals/PacketSignal.h"

#include "REZAVoz/oxel/signals/SignalDispatcher.h"

namespace vx {

TPacketSignal::TPacketSignal(std::string name, std::string next)
    : TSignal(std::move(name)), _next(std::move(next)), _len_event(_my_event.size())
{
}

TPacketListener* TPacketSignal::addListener(const std::string& path, TSignalMethod<TSignalEvent> callback)
{
    auto l = std::make_unique<TPacketListener>();
    l->callback = std::move(callback.code);
    l->classname = std::move(callback.classname);
    l->methodname = std::move(callback.methodname);
    // The path begins with the signal's name (not checked); the rest filters.
    const std::string filter = path.size() > _len_event ? path.substr(_len_event) : std::string();
    l->xp->Parse(Utf8ToWide(filter));
    TPacketListener* raw = l.get();
    TSignal::addListener(path, std::move(l));
    return raw;
}

void TPacketSignal::Invoke(const std::string& /*event*/, TXMLTag* tag)
{
    // An event without a stanza (a "/pre..." prefix of another path) has
    // nothing to route.
    if (!tag)
        return;
    bool handled = false;
    {
        InvokeScope scope(*this);
        for (const Snapshot& s : TakeSnapshot()) {
            if (s.l->removed)
                continue;
            auto* pl = static_cast<TPacketListener*>(s.l);
            const bool matches = pl->xp->Count() == 0 || pl->xp->Compare(*tag);
            if (!matches)
                continue;
            if (Guarded(*s.l, "xml", tag, [&] {
                    if (s.l->callback)
                        s.l->callback("xml", tag);
                }))
                handled = true;
        }
        if (!handled && !_next.empty() && Dispatcher) {
            // Queued changes wait until the stanza has gone down the chain.
            Dispatcher->DispatchSignal(_next, tag);
        }
    }
}

} // namespace vx
