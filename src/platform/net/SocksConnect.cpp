/*
 * Negotiates a connection through a SOCKS proxy over a handler that is already connected to it.
 * SocksConnect picks the protocol by the proxy's kind; Socks4 covers versions 4 and 4a with one
 * request and one reply, while Socks5 first agrees on an authentication method. Replies are read
 * to their exact length, so after a plain return the next byte in the handler belongs to the
 * target's stream. Every refusal or malformed reply leaves as an ENetError.
 */
#include "platform/net/SocksConnect.h"

#include "platform/net/NetError.h"
#include "platform/net/Resolver.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <array>
#include <cstring>

namespace vx {

namespace {

// Read may return fewer bytes than asked, so this loops until the count is full. It asks only for
// what is missing and so never takes bytes past the reply.
std::string ReadExact(IOHandler& handler, std::size_t size)
{
    std::string out(size, '\0');
    std::size_t got = 0;
    while (got < size) {
        const std::size_t n = handler.Read(out.data() + got, size - got);
        if (n == 0)
            throw ENetError("SOCKS proxy closed the connection");
        got += n;
    }
    return out;
}

void AppendPort(std::string& out, std::uint16_t port)
{
    // High byte first, as the protocol wants: 8080 is 0x1F90 and goes out as 1F 90.
    out.push_back(static_cast<char>(port >> 8));
    out.push_back(static_cast<char>(port & 0xFF));
}

bool ParseIPv4(const std::string& host, in_addr& address) { return ::inet_pton(AF_INET, host.c_str(), &address) == 1; }

void Socks4(IOHandler& handler, const ProxySettings& proxy, const std::string& host, std::uint16_t port,
            bool remoteName, Cancellation::Deadline deadline, const Cancellation& cancel)
{
    in_addr address{};
    bool sendName = false;
    if (!ParseIPv4(host, address)) {
        if (remoteName) {
            // SOCKS 4a: 0.0.0.x tells the proxy that the name follows.
            address.s_addr = htonl(1);
            // The name itself is appended after the user name's NUL further down.
            sendName = true;
        } else {
            const auto found = ResolveHost(host, port, AF_INET, deadline, cancel);
            if (found.empty())
                throw ENetError("Cannot resolve " + host);
            // Version 4 has room for one address, so only the first one found is used.
            address = reinterpret_cast<const sockaddr_in*>(&found.front().storage)->sin_addr;
        }
    }
    // Version 4, command 1 (connect).
    std::string request{'\x04', '\x01'};
    AppendPort(request, port);
    // s_addr is already in network byte order, so its four bytes are copied unchanged.
    request.append(reinterpret_cast<const char*>(&address.s_addr), 4);
    if (proxy.authentication)
        request += proxy.username;
    // This NUL ends the user name field and is needed even when no name is sent.
    request.push_back('\0');
    if (sendName) {
        request += host;
        request.push_back('\0');
    }
    handler.Write(request);

    // The reply is always 8 bytes: a zero, the result code, then a port and an address that are
    // read but not used.
    const std::string reply = ReadExact(handler, 8);
    if (reply[0] != 0)
        throw ENetError("SOCKS proxy answered out of protocol");
    // 90 means granted. 91, the general rejection, takes the default branch along with unknown
    // codes.
    switch (static_cast<unsigned char>(reply[1])) {
    case 90: return;
    case 92: throw ENetError("SOCKS proxy refused the connection: the proxy cannot reach the client's identd");
    case 93: throw ENetError("SOCKS proxy refused the connection: identd reported another user");
    default: throw ENetError("SOCKS proxy refused the connection: request rejected or failed");
    }
}

const char* Socks5ReplyText(unsigned char code)
{
    static constexpr std::array<const char*, 9> texts = {
        "succeeded", "general failure", "connection not allowed by ruleset", "network unreachable",
        "host unreachable", "connection refused", "TTL expired", "command not supported",
        "address type not supported"};
    // The table covers codes 0 to 8; 9 and above get the fallback text.
    return code < texts.size() ? texts[code] : "unknown error";
}

void Socks5(IOHandler& handler, const ProxySettings& proxy, const std::string& host, std::uint16_t port)
{
    // The offer is the version, the number of methods and the methods: 0 for none, 2 for user name
    // and password. Lengths are given explicitly because the zero byte would otherwise end the
    // string early.
    if (proxy.authentication)
        handler.Write(std::string("\x05\x02\x00\x02", 4));
    else
        handler.Write(std::string("\x05\x01\x00", 3));
    const std::string choice = ReadExact(handler, 2);
    if (choice[0] != 5)
        throw ENetError("SOCKS proxy answered out of protocol");
    const auto method = static_cast<unsigned char>(choice[1]);
    // Method 2 counts only if it was offered. Any other non-zero choice, including 255 for "none
    // acceptable", ends in the error below.
    if (method == 2 && proxy.authentication) {
        // Each length travels in a single byte, so 255 is the largest that fits.
        if (proxy.username.size() > 255 || proxy.password.size() > 255)
            throw ENetError("SOCKS user name or password too long");
        std::string auth{'\x01', static_cast<char>(proxy.username.size())};
        auth += proxy.username;
        auth.push_back(static_cast<char>(proxy.password.size()));
        auth += proxy.password;
        handler.Write(auth);
        const std::string status = ReadExact(handler, 2);
        if (status[1] != 0)
            throw ENetError("SOCKS proxy refused the user name or password");
    } else if (method != 0) {
        throw ENetError("SOCKS proxy accepts none of the offered authentication methods");
    }

    std::string request{'\x05', '\x01', '\x00'};
    in_addr v4{};
    in6_addr v6{};
    // Literals go out in binary as type 1 (IPv4) or type 4 (IPv6). Anything else is sent as a
    // name, type 3, for the proxy to resolve.
    if (ParseIPv4(host, v4)) {
        request.push_back('\x01');
        request.append(reinterpret_cast<const char*>(&v4.s_addr), 4);
    } else if (::inet_pton(AF_INET6, host.c_str(), &v6) == 1) {
        request.push_back('\x04');
        request.append(reinterpret_cast<const char*>(v6.s6_addr), 16);
    } else {
        // The name's length is one byte too; an empty name is refused with the same message.
        if (host.empty() || host.size() > 255)
            throw ENetError("SOCKS host name too long");
        request.push_back('\x03');
        request.push_back(static_cast<char>(host.size()));
        request += host;
    }
    AppendPort(request, port);
    handler.Write(request);

    // Only the first four bytes have a fixed meaning; the fourth gives the type, and with it the
    // length, of the address that follows.
    const std::string head = ReadExact(handler, 4);
    if (head[0] != 5)
        throw ENetError("SOCKS proxy answered out of protocol");
    const auto code = static_cast<unsigned char>(head[1]);
    if (code != 0)
        throw ENetError(std::string("SOCKS proxy refused the connection: ") + Socks5ReplyText(code));
    std::size_t rest = 0;
    switch (head[3]) {
    case 1: rest = 4; break;
    case 4: rest = 16; break;
    // The length byte is read as unsigned, since 200 would turn negative where char is signed.
    case 3: rest = static_cast<unsigned char>(ReadExact(handler, 1)[0]); break;
    default: throw ENetError("SOCKS proxy answered out of protocol");
    }
    // The proxy's address and two port bytes are of no use here but must be drained, or they would
    // show up as the target's first data. An IPv4 address leaves 4 + 2 = 6 bytes, an 11-character
    // name 13.
    ReadExact(handler, rest + 2);
}

} // namespace

void SocksConnect(IOHandler& handler, const ProxySettings& proxy, const std::string& host, std::uint16_t port,
                  Cancellation::Deadline deadline, const Cancellation& cancel)
{
    // Deadline and cancellation go only to Socks4, which may resolve a name itself; waits for the
    // proxy are bounded by the handler.
    switch (proxy.kind) {
    case ProxySettings::Kind::Socks4: Socks4(handler, proxy, host, port, false, deadline, cancel); break;
    case ProxySettings::Kind::Socks4a: Socks4(handler, proxy, host, port, true, deadline, cancel); break;
    case ProxySettings::Kind::Socks5: Socks5(handler, proxy, host, port); break;
    default: throw ENetError("Not a SOCKS proxy");
    }
}

} // namespace vx
