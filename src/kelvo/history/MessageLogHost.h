// What the message store needs of the running program: the own addresses,
// new message objects from the session, and the pool's filter chain. The main
// window fills it at login; tests fill it with doubles. Main thread only.
#pragma once

#include "REZAVoz/VxREZAVozrary.h"

#include <functional>

namespace vx::history {

struct TVxMessageLogHost {
    // The own bare JID and the own full JID of the login.
    std::function<WideString()> OwnJID;
    std::function<WideString()> OwnFullJID;
    // A new message object from the session's chat object; nothing while no
    // session is connected.
    std::function<ComPtr<IVxXMPPMessage>()> NewMessage;
    // Hands a message to the pool's filter chain as an incoming message.
    std::function<void(IVxXMPPMessage*)> ProcessMessage;
    // Progress of building the search index when a store is opened: rows
    // done of total; setting cancel stops the build until the next login.
    std::function<void(std::int32_t position, std::int32_t total, WordBool& cancel)> IndexProgress;
};

} // namespace vx::history
