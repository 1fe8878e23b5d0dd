/*
 * Wraps a TCP descriptor whose blocking operations are built from non-blocking calls and
 * Cancellation::Wait. Connect, ReadSome and WriteAll share one pattern: try the system call, and
 * wait for readiness only when it cannot finish at once. That wait is where a deadline or a close
 * from another thread takes effect. The descriptor has a single owner and is closed by the
 * destructor or by a move assignment.
 */
#include "platform/net/Socket.h"

#include "platform/net/NetError.h"
#include "platform/net/Resolver.h"

#include <cerrno>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vx {

Socket::~Socket()
{
    if (fd_ >= 0)
        ::close(fd_);
}

Socket& Socket::operator=(Socket&& other) noexcept
{
    // Without this test a self-move would close the descriptor and then lose it.
    if (this != &other) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

Socket Socket::Connect(const std::string& host, std::uint16_t port, Cancellation::Deadline deadline,
                       const Cancellation& cancel)
{
    const auto addresses = ResolveHost(host, port, AF_UNSPEC, deadline, cancel);
    // Reported as it stands when the resolver returns an empty list; otherwise the last failed
    // address replaces it.
    int lastError = ECONNREFUSED;
    for (const auto& address : addresses) {
        // A fresh socket for each address; a failed one closes when the loop body ends.
        Socket s(::socket(address.family(), SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP));
        if (!s.Valid())
            RaiseNetError("socket", errno);
        if (::connect(s.fd_, reinterpret_cast<const sockaddr*>(&address.storage), address.length) == 0)
            return s;
        if (errno != EINPROGRESS) {
            lastError = errno;
            continue;
        }
        // The same deadline covers name resolution and every attempt. A time-out or cancel raises
        // out of the loop, so later addresses are not tried.
        cancel.Wait(s.fd_, POLLOUT, deadline, ("Connect to " + host).c_str());
        // Writable only means that the attempt has ended; SO_ERROR tells whether it succeeded.
        int err = 0;
        socklen_t len = sizeof err;
        ::getsockopt(s.fd_, SOL_SOCKET, SO_ERROR, &err, &len);
        if (err == 0)
            return s;
        lastError = err;
    }
    RaiseNetError("Connect to " + host + ":" + std::to_string(port), lastError);
}

std::size_t Socket::ReadSome(char* buffer, std::size_t size, Cancellation::Deadline deadline,
                             const Cancellation& cancel)
{
    for (;;) {
        cancel.Check();
        const ssize_t n = ::recv(fd_, buffer, size, MSG_DONTWAIT);
        if (n >= 0)
            return static_cast<std::size_t>(n);
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            // A local close also shuts the socket down, which can make the call fail. Checking
            // again reports that as cancelled and not as a system error.
            cancel.Check();
            RaiseNetError("recv", errno);
        }
        cancel.Wait(fd_, POLLIN, deadline, "recv");
    }
}

void Socket::WriteAll(const char* data, std::size_t size, Cancellation::Deadline deadline, const Cancellation& cancel)
{
    while (size > 0) {
        cancel.Check();
        // MSG_NOSIGNAL turns a write to a broken connection into an EPIPE error; without it
        // SIGPIPE could end the process.
        const ssize_t n = ::send(fd_, data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            // The kernel may take only part: if 4 of 10 bytes go out, the next round sends the
            // remaining 6.
            data += n;
            size -= static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            cancel.Check();
            RaiseNetError("send", errno);
        }
        cancel.Wait(fd_, POLLOUT, deadline, "send");
    }
}

void Socket::Shutdown() noexcept
{
    // Closing here would free the descriptor number while a reader or writer may still use it, and
    // a new file could then receive that number.
    if (fd_ >= 0)
        ::shutdown(fd_, SHUT_RDWR);
}

void Socket::SetNoDelay(bool on)
{
    const int flag = on ? 1 : 0;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &flag, sizeof flag);
}

std::string Socket::LocalAddress() const
{
    SocketAddress address;
    // getsockname takes the buffer's size in this field and stores the address's real length
    // there.
    address.length = sizeof address.storage;
    if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&address.storage), &address.length) != 0)
        return {};
    return AddressText(address);
}

} // namespace vx
