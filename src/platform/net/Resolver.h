// Host name to socket addresses. Address literals are converted at once;
// names are looked up by the system resolver on a helper thread, so the wait
// honours the deadline and the cancellation (an abandoned look-up finishes
// on its own and is thrown away).
#pragma once

#include "platform/net/Cancellation.h"

#include <cstdint>
#include <string>
#include <sys/socket.h>
#include <vector>

namespace vx {

struct SocketAddress {
    sockaddr_storage storage{};
    socklen_t length = 0;
    int family() const { return storage.ss_family; }
};

// Raises ENetError when the name does not resolve, on time-out or cancel.
std::vector<SocketAddress> ResolveHost(const std::string& host, std::uint16_t port, int family,
                                       Cancellation::Deadline deadline, const Cancellation& cancel);

// The numeric text of an address ("127.0.0.1", "::1").
std::string AddressText(const SocketAddress& address);

} // namespace vx
