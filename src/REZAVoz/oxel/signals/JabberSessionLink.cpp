/*
 * Finds the signal that a listener path belongs to and registers the call-back there.
 */
#include "REZAVoz/oxel/signals/JabberSessionLink.h"

#include "REZAVoz/oxel/signals/BasicSignal.h"
#include "REZAVoz/oxel/signals/PacketSignal.h"
#include "REZAVoz/oxel/signals/SignalDispatcher.h"

namespace vx {

int RegisterSignalPath(TSignalDispatcher& dispatcher, const std::string& path, TSignalMethod<TSignalEvent> callback)
{
    size_t end = path.find('/', 1);
    const size_t bracket = path.find('[', 1);
    // The name ends at the next slash or bracket, whichever is first: "/packet/iq" gives
    // "/packet". With neither, end is npos and the whole path is the name.
    if (bracket < end)
        end = bracket;
    TSignal* sig = dispatcher.FindSignal(path.substr(0, end));
    if (auto* packet = dynamic_cast<TPacketSignal*>(sig))
        return packet->addListener(path, std::move(callback))->cb_id;
    if (auto* basic = dynamic_cast<TBasicSignal*>(sig))
        return basic->addListener(path, std::move(callback))->cb_id;
    return -1;
}

} // namespace vx
