// Loopback datagram helpers over plain POSIX sockets.
#include "LoopbackUdp.h"

#include "REZAVoz/jingle2/net/DSMessage.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <span>

namespace vxtest {

// Serves both datagram and stream sockets: the port is left at 0 in the address, so the system
// picks a free one, and getsockname reads back which.
std::uint16_t BindLoopback(int fd)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t l = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &l);
    return ntohs(a.sin_port);
}

// Relies on fd being declared before port: members are initialised in that order, and BindLoopback
// needs the open socket.
LoopbackUdp::LoopbackUdp() : fd(::socket(AF_INET, SOCK_DGRAM, 0)), port(BindLoopback(fd)) {}

LoopbackUdp::~LoopbackUdp()
{
    ::close(fd);
}

// The wait starts anew after each datagram, so the call lasts at least waitMs and longer while
// traffic keeps coming.
std::vector<std::string> LoopbackUdp::Drain(int waitMs)
{
    std::vector<std::string> got;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, waitMs) <= 0)
            return got;
        char buf[2048];
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        // An empty datagram is kept as an empty string, so it still counts as one.
        got.emplace_back(buf, std::size_t(n > 0 ? n : 0));
    }
}

StunResponder::StunResponder()
{
    thread_ = std::thread([this] {
        while (!stop_) {
            pollfd p{socket_.fd, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0)
                continue;
            std::uint8_t buf[600];
            sockaddr_in from{};
            socklen_t fl = sizeof from;
            const ssize_t n = ::recvfrom(socket_.fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fl);
            // A STUN header is 20 bytes long, so anything shorter cannot be a request.
            if (n < 20)
                continue;
            vx::TDSMessage answer;
            // The request is parsed into the message that becomes the answer; then its type is
            // changed to 0x0101, STUN's Binding success response.
            answer.Parser(std::span<const std::uint8_t>(buf, std::size_t(n)));
            answer.SetMessageType(0x0101);
            const std::uint16_t port = ntohs(from.sin_port);
            // The port goes in high byte first: 3479 is 0x0D97, so 0x0D and then 0x97. The address
            // can be fixed, as senders reach this socket over loopback.
            answer.FMappedAddress = vx::TDSIPAddress{0, 1, std::uint8_t(port >> 8), std::uint8_t(port), {127, 0, 0, 1}};
            const auto out = answer.Build();
            ::sendto(socket_.fd, out.data(), out.size(), 0, reinterpret_cast<sockaddr*>(&from), fl);
        }
    });
}

StunResponder::~StunResponder()
{
    stop_ = true;
    // The thread uses the socket and the flag of this object, so it must end before they are
    // destroyed; with a 20 ms poll that is soon.
    thread_.join();
}

UdpRelay::UdpRelay()
{
    thread_ = std::thread([this] {
        sockaddr_in peerA{}, peerB{}; // the last senders; port 0 while unknown
        std::vector<std::uint8_t> buf(65536);
        while (!stop_) {
            pollfd p[2] = {{a_.fd, POLLIN, 0}, {b_.fd, POLLIN, 0}};
            if (::poll(p, 2, 20) <= 0)
                continue;
            for (int side = 0; side < 2; ++side) {
                if (!(p[side].revents & POLLIN))
                    continue;
                const int in = side == 0 ? a_.fd : b_.fd;
                const int out = side == 0 ? b_.fd : a_.fd;
                // recvfrom writes the sender straight into the peer slot, so the newest sender on
                // a side replaces the one before it.
                sockaddr_in& from = side == 0 ? peerA : peerB;
                const sockaddr_in& to = side == 0 ? peerB : peerA;
                socklen_t fl = sizeof from;
                const ssize_t n = ::recvfrom(in, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &fl);
                // Until the other side has sent something its port is 0 and there is nowhere to
                // forward to, so the datagram is dropped. It still teaches the relay its sender's
                // address.
                if (n < 0 || to.sin_port == 0)
                    continue;
                // Only a datagram passed on whole is counted.
                if (::sendto(out, buf.data(), std::size_t(n), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) == n)
                    ++forwarded_;
            }
        }
    });
}

UdpRelay::~UdpRelay()
{
    stop_ = true;
    thread_.join();
}

} // namespace vxtest
