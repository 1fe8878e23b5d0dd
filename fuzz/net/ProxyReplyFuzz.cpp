// SOCKS 4, 4a and 5 and HTTP CONNECT with a proxy that answers anything: the
// negotiation ends in success or ENetError, never reads past what it is
// owed, and an HTTP reply header is read up to its empty line only.
#include "ScriptedHandler.h"

#include "platform/net/HttpProxyConnect.h"
#include "platform/net/SocksConnect.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;
    using Kind = vx::ProxySettings::Kind;
    static constexpr Kind kKinds[] = {Kind::Socks4, Kind::Socks4a, Kind::Socks5, Kind::Http};
    vx::ProxySettings proxy;
    proxy.kind = kKinds[data[0] & 3];
    proxy.host = "proxy.test";
    proxy.port = 1080;
    proxy.authentication = (data[0] & 4) != 0;
    proxy.username = "user";
    proxy.password = "secret";
    const std::size_t piece = 1 + (data[1] & 15);
    vxfuzz::ScriptedHandler handler(std::string(reinterpret_cast<const char*>(data) + 2, size - 2), piece);
    // SOCKS 4 resolves the name itself: an address keeps the name service out.
    const std::string host = proxy.kind == Kind::Socks4 ? "127.0.0.1" : "im.kelvo.test";
    try {
        if (proxy.kind == Kind::Http) {
            vx::HttpProxyConnect(handler, host, 5222, proxy);
            const std::string& read = handler.Script();
            const std::size_t used = handler.Consumed();
            if (used == 0 || read[used - 1] != '\n')
                std::abort(); // a header ends with a line end
        } else {
            vx::Cancellation cancel;
            vx::SocksConnect(handler, proxy, host, 5222, vx::Cancellation::After(std::chrono::seconds(5)), cancel);
        }
    } catch (const vx::ENetError&) {
    }
    return 0;
}
