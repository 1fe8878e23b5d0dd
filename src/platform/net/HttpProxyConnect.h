// The CONNECT exchange with an HTTP proxy on an open connection to it.
#pragma once

#include "platform/net/IOHandler.h"
#include "platform/net/ProxySettings.h"

#include <cstdint>
#include <string>

namespace vx {

// Asks the proxy for a tunnel to host:port and reads its reply header byte
// by byte (nothing past it). Raises ENetError unless the status is 2xx.
void HttpProxyConnect(IOHandler& handler, const std::string& host, std::uint16_t port, const ProxySettings& proxy);

// The request text, for tests and the data log.
std::string HttpProxyRequest(const std::string& host, std::uint16_t port, const ProxySettings& proxy);

} // namespace vx
