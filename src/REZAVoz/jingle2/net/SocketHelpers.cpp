// Address look-ups over getaddrinfo/getservbyname, poll() for Select, and the
// trace routine writing through the framework's debug log.
#include "REZAVoz/jingle2/net/SocketHelpers.h"

#include "VxCommon/VxDebug.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace vx {

// Turns host and port texts into IPv4 socket addresses, waits on a single socket, and reports
// system errors and trace lines. GetSocketAddr joins the two look-ups: LookupHostAddr yields a
// dotted text, which is parsed into the address, and LookupPort yields the port in host order.
// Failed look-ups come back as values, not exceptions; only RaiseLastOSError throws.
void RaiseLastOSError(int code)
{
    throw EOSError(code, "System Error.  Code: " + std::to_string(code) + ".\n" + std::strerror(code));
}

std::string LookupHostAddr(const std::string& host)
{
    if (host.empty())
        return "0.0.0.0";
    // The first character alone decides the path, so a host name starting with a digit is not
    // looked up. The cast is needed because isdigit is undefined for negative char values.
    if (!std::isdigit(static_cast<unsigned char>(host[0]))) {
        addrinfo hints{};
        // Restricting the look-up to AF_INET is what makes the cast of ai_addr to sockaddr_in
        // valid below.
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_DGRAM;
        addrinfo* found = nullptr;
        if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found)
            return {};
        std::string text = SocketAddrText(*reinterpret_cast<const sockaddr_in*>(found->ai_addr));
        freeaddrinfo(found);
        return text;
    }
    in_addr parsed{};
    if (inet_pton(AF_INET, host.c_str(), &parsed) == 1)
        return host;
    return {};
}

std::uint16_t LookupPort(const std::string& port)
{
    if (port.empty())
        return 0;
    if (servent* service = getservbyname(port.c_str(), "udp"))
        return ntohs(static_cast<std::uint16_t>(service->s_port));
    // Stays 0 when the text does not start with a number. The cast keeps the low 16 bits: 70000
    // becomes 4464.
    std::uint32_t value = 0;
    std::from_chars(port.data(), port.data() + port.size(), value);
    return static_cast<std::uint16_t>(value);
}

sockaddr_in GetSocketAddr(const std::string& host, std::int32_t port)
{
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    const std::string dotted = LookupHostAddr(host);
    if (inet_pton(AF_INET, dotted.c_str(), &addr.sin_addr) != 1)
        addr.sin_addr.s_addr = htonl(INADDR_NONE);
    addr.sin_port = htons(LookupPort(std::to_string(port)));
    return addr;
}

std::string SocketAddrText(const sockaddr_in& addr)
{
    const auto* b = reinterpret_cast<const unsigned char*>(&addr.sin_addr);
    char text[16];
    std::snprintf(text, sizeof text, "%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
    return text;
}

bool Select(int handle, bool* readReady, bool* writeReady, std::int32_t milliseconds, bool* exceptReady)
{
    pollfd p{};
    p.fd = handle;
    if (readReady)
        p.events |= POLLIN;
    if (writeReady)
        p.events |= POLLOUT;
    if (exceptReady)
        p.events |= POLLPRI;
    int result;
    // A signal can interrupt poll without anything having happened on the socket, so the wait
    // starts over with the full time.
    do
        result = ::poll(&p, 1, milliseconds < 0 ? -1 : milliseconds);
    while (result < 0 && errno == EINTR);
    // The flags are written on a time-out or failure too, so the caller does not read stale
    // values.
    if (readReady)
        *readReady = result > 0 && (p.revents & POLLIN);
    if (writeReady)
        *writeReady = result > 0 && (p.revents & POLLOUT);
    if (exceptReady)
        *exceptReady = result > 0 && (p.revents & (POLLPRI | POLLERR));
    // POLLNVAL means the handle is not an open descriptor; poll counts that as a result above 0,
    // so it needs its own test.
    if (result <= 0 || (p.revents & POLLNVAL))
        return false;
    return (readReady && *readReady) || (writeReady && *writeReady) || (exceptReady && *exceptReady);
}

void NetTrace(const char* pattern, ...)
{
    // Longer lines are cut to 1023 characters plus the NUL.
    char line[1024];
    va_list args;
    va_start(args, pattern);
    std::vsnprintf(line, sizeof line, pattern, args);
    va_end(args);
    DebugMsg(line);
}

} // namespace vx
