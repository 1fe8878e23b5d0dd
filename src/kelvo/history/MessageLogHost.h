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
};

} // namespace vx::history
