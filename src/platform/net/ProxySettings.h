// How a connection reaches its server: directly, through a SOCKS proxy or
// through an HTTP proxy by CONNECT.
#pragma once

#include <cstdint>
#include <string>

namespace vx {

struct ProxySettings {
    enum class Kind { None, Socks4, Socks4a, Socks5, Http };

    Kind kind = Kind::None;
    std::string host;
    std::uint16_t port = 0;
    bool authentication = false;
    std::string username;
    std::string password;
};

} // namespace vx
