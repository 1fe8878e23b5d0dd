// The SOCKS 4, 4a and 5 negotiation on an open connection to the proxy.
#pragma once

#include "platform/net/Cancellation.h"
#include "platform/net/IOHandler.h"
#include "platform/net/ProxySettings.h"

#include <cstdint>
#include <string>

namespace vx {

// Asks the proxy for a connection to host:port. SOCKS 4 needs an IPv4
// address and resolves a name here; 4a and 5 pass the name to the proxy.
// Raises ENetError when the proxy refuses or answers out of protocol.
void SocksConnect(IOHandler& handler, const ProxySettings& proxy, const std::string& host, std::uint16_t port,
                  Cancellation::Deadline deadline, const Cancellation& cancel);

} // namespace vx
