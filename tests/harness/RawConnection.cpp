/*
 * Opens a blocking TCP socket to a numeric address and moves raw bytes over it. The constructor
 * leaves a connected descriptor that sending and reading share and the destructor closes. Setup
 * and send failures throw, while a failed read ends the reading and hands back what came.
 */
#include "harness/RawConnection.h"

#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace vxtest {

namespace {

std::runtime_error SystemError(const std::string& what)
{
    return std::runtime_error(what + ": " + std::strerror(errno));
}

} // namespace

RawConnection::RawConnection(const std::string& host, std::uint16_t port, std::chrono::seconds bound)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (const int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &found); rc != 0)
        throw std::runtime_error("bad address " + host + ": " + gai_strerror(rc));
    const addrinfo& address = *found;
    fd_ = socket(address.ai_family, address.ai_socktype | SOCK_CLOEXEC, address.ai_protocol);
    if (fd_ < 0) {
        freeaddrinfo(found);
        throw SystemError("socket");
    }
    // Set before connect, because on Linux the send timeout also limits how long connect may
    // block.
    timeval limit{};
    limit.tv_sec = static_cast<time_t>(bound.count());
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    const int rc = connect(fd_, address.ai_addr, address.ai_addrlen);
    freeaddrinfo(found);
    if (rc != 0) {
        // The text is built before close, which may overwrite errno. The destructor does not run
        // when the constructor throws, so the descriptor is closed here.
        const auto error = SystemError("connect to " + host + ":" + service);
        close(fd_);
        throw error;
    }
}

RawConnection::~RawConnection()
{
    if (fd_ >= 0)
        close(fd_);
}

void RawConnection::Send(std::string_view data)
{
    while (!data.empty()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE that
        // would end the test program.
        const ssize_t sent = send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR)
                continue;
            throw SystemError("send");
        }
        // send may take only a part: of 10 bytes with 4 taken, the next round sends the other 6.
        data.remove_prefix(static_cast<size_t>(sent));
    }
}

std::string RawConnection::ReadUntil(std::string_view marker)
{
    std::string received;
    char buffer[4096];
    // The whole text is searched each time, since a marker may be split between two reads.
    while (received.find(marker) == std::string::npos) {
        const ssize_t got = recv(fd_, buffer, sizeof buffer, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        received.append(buffer, static_cast<size_t>(got));
    }
    return received;
}

} // namespace vxtest
