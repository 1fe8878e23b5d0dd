/*
 * Turns a host and port into socket addresses, first as a literal on the calling thread and then,
 * if that fails, through getaddrinfo on a detached thread. Caller and helper share a Lookup: the
 * helper stores its result there and signals an eventfd, on which the caller waits together with
 * the deadline and the cancellation. AddressText goes the other way, from a socket address to its
 * numeric text.
 */
#include "platform/net/Resolver.h"

#include "platform/net/NetError.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <netdb.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>

namespace vx {

namespace {

// Owned jointly by the caller and the helper thread through a shared_ptr. The descriptor closes
// with the last owner, so a helper that outlives its caller still writes to a valid one.
struct Lookup {
    std::string host;
    std::string service;
    int family = AF_UNSPEC;
    std::mutex mutex;
    int result = 0;
    std::vector<SocketAddress> addresses;
    int doneFd = -1;
    ~Lookup()
    {
        if (doneFd >= 0)
            ::close(doneFd);
    }
};

int Run(const std::string& host, const std::string& service, int family, int flags,
        std::vector<SocketAddress>& out)
{
    addrinfo hints{};
    hints.ai_family = family;
    // Fixing the socket type keeps getaddrinfo from listing the same address once for each type.
    hints.ai_socktype = SOCK_STREAM;
    // The service is a decimal port number, so no service name needs looking up.
    hints.ai_flags = flags | AI_NUMERICSERV;
    addrinfo* list = nullptr;
    const int r = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
    if (r != 0)
        return r;
    for (addrinfo* a = list; a; a = a->ai_next) {
        SocketAddress s;
        std::memcpy(&s.storage, a->ai_addr, a->ai_addrlen);
        s.length = a->ai_addrlen;
        out.push_back(s);
    }
    ::freeaddrinfo(list);
    return 0;
}

[[noreturn]] void Fail(const std::string& host, int r)
{
    throw ENetError("Cannot resolve " + host + ": " + ::gai_strerror(r));
}

} // namespace

std::vector<SocketAddress> ResolveHost(const std::string& host, std::uint16_t port, int family,
                                       Cancellation::Deadline deadline, const Cancellation& cancel)
{
    cancel.Check();
    const std::string service = std::to_string(port);
    std::vector<SocketAddress> out;
    // AI_NUMERICHOST forbids any name look-up, so this call does not wait for the network and
    // needs no helper thread.
    const int numeric = Run(host, service, family, AI_NUMERICHOST, out);
    if (numeric == 0)
        return out;

    auto lookup = std::make_shared<Lookup>();
    lookup->host = host;
    lookup->service = service;
    lookup->family = family;
    lookup->doneFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (lookup->doneFd < 0)
        RaiseNetError("eventfd", errno);
    std::thread([lookup] {
        std::vector<SocketAddress> found;
        // AI_ADDRCONFIG leaves out address families for which this machine has no address
        // configured.
        const int r = Run(lookup->host, lookup->service, lookup->family, AI_ADDRCONFIG, found);
        // The signal is written with the lock still held, so a caller woken by it waits at the
        // mutex until the helper is done with the shared fields.
        std::lock_guard lock(lookup->mutex);
        lookup->result = r;
        lookup->addresses = std::move(found);
        const std::uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(lookup->doneFd, &one, sizeof one);
    }).detach();

    // A time-out or cancel leaves by exception here; the helper's own shared_ptr then keeps the
    // Lookup alive until getaddrinfo returns.
    cancel.Wait(lookup->doneFd, POLLIN, deadline, ("Resolving " + host).c_str());
    std::lock_guard lock(lookup->mutex);
    if (lookup->result != 0)
        Fail(host, lookup->result);
    return std::move(lookup->addresses);
}

std::string AddressText(const SocketAddress& address)
{
    // Stays empty for a family other than IPv4 and IPv6, which gives an empty result.
    char text[INET6_ADDRSTRLEN] = {};
    if (address.family() == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(&address.storage);
        ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
    } else if (address.family() == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&address.storage);
        ::inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
    }
    return text;
}

} // namespace vx
