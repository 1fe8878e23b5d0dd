// The session's UDP socket over a POSIX datagram socket.
#include "REZAVoz/jingle2/net/UdpSocket.h"

#include "REZAVoz/jingle2/net/SocketHelpers.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <random>

namespace vx {

// Provides a session's UDP socket: opening, binding, timed receives and sends. SetActive leads to
// Open, which binds the set port or lets BindFreePort choose one and then applies the stored
// options. RecvBuffer records the sender that ReplyBuffer answers, while SendBuffer takes its own
// target. FSocket is -1 whenever no descriptor is held, and the methods that use the descriptor
// check for that.
std::int32_t BindFreePort(int socket, const std::string& localAddress, std::int32_t lowest, std::int32_t highest)
{
    std::mt19937 random(static_cast<std::uint32_t>(
        std::chrono::high_resolution_clock::now().time_since_epoch().count()));
    // With 3, 50 and 7 drawn, the offset is 157, so the default range starts at port 10157. The
    // largest offset is 4 * 99 + 9 = 405. In a range of 10 ports, 157 becomes 7.
    const std::int32_t a = std::uniform_int_distribution<std::int32_t>(0, 4)(random);
    const std::int32_t b = std::uniform_int_distribution<std::int32_t>(0, 99)(random);
    const std::int32_t c = std::uniform_int_distribution<std::int32_t>(0, 9)(random);
    // Checked before the modulo below, whose divisor would be 0 for a highest just one under
    // lowest.
    if (highest < lowest)
        return -1;
    // A narrow range (tests) keeps the first port inside it.
    const std::int32_t start = lowest + (a * b + c) % (highest - lowest + 1);
    // Any bind error, not only a port in use, moves on to the next port.
    for (std::int32_t port = start; port <= highest; ++port) {
        const sockaddr_in addr = GetSocketAddr(localAddress, port);
        if (::bind(socket, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0)
            return port;
    }
    return -1;
}

// The descriptor is closed here, before the members are destroyed, so an attached companion is let
// go only after the port is free.
TDRtpUdpSocket::~TDRtpUdpSocket()
{
    Close();
}

void TDRtpUdpSocket::SetActive(bool value)
{
    if (value == FActive)
        return;
    // Set before Open, which puts it back to false on each failure before raising, so a failed
    // opening can be tried again.
    FActive = value;
    if (value)
        Open();
    else
        Close();
}

void TDRtpUdpSocket::Open()
{
    FSocket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (FSocket < 0) {
        // errno is saved at once, because the calls that follow may change it.
        const int err = errno;
        FActive = false;
        RaiseLastOSError(err);
    }
    // A set port is tried alone; there is no fallback to the walk.
    if (FLocalPort != 0) {
        const sockaddr_in addr = GetSocketAddr(FLocalIP, FLocalPort);
        if (::bind(FSocket, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
            const int err = errno;
            NetTrace("bind error: %s", std::strerror(err));
            Close();
            FActive = false;
            RaiseLastOSError(err);
        }
    } else {
        const std::int32_t port = BindFreePort(FSocket, FLocalIP, FLowestPort, FHighestPort);
        if (port < 0) {
            NetTrace("bind error: %s", std::strerror(EADDRINUSE));
            Close();
            FActive = false;
            RaiseLastOSError(EADDRINUSE);
        }
        // The port found is kept, so GetLocalPort reports it and a later reopening asks for this
        // same port instead of walking again.
        FLocalPort = port;
    }
    ApplyOptions();
}

void TDRtpUdpSocket::Close()
{
    if (FSocket < 0)
        return;
    ::shutdown(FSocket, SHUT_RDWR);
    ::close(FSocket);
    // Makes a second Close harmless: the system may already have given the old number to another
    // file.
    FSocket = -1;
}

void TDRtpUdpSocket::ApplyOptions()
{
    if (FSocket < 0)
        return;
    // 1500 ms becomes 1 s and 500000 us. A time-out of 0 means to the system that a receive waits
    // without limit.
    timeval tv{};
    tv.tv_sec = FTimeOut / 1000;
    tv.tv_usec = (FTimeOut % 1000) * 1000;
    ::setsockopt(FSocket, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    const int size = FBufferSize;
    ::setsockopt(FSocket, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
}

void TDRtpUdpSocket::SetTimeout(std::int32_t value)
{
    // Stored even while closed; Open applies it later.
    FTimeOut = value;
    ApplyOptions();
}

void TDRtpUdpSocket::SetBufferSize(std::int32_t value)
{
    FBufferSize = value;
    ApplyOptions();
}

// Takes effect at the next opening, and only if no local port is set by then.
void TDRtpUdpSocket::SetPortRange(std::int32_t lowest, std::int32_t highest)
{
    FLowestPort = lowest;
    FHighestPort = highest;
}

std::string TDRtpUdpSocket::GetLastRecvAddr()
{
    return SocketAddrText(FLastRecvAddress);
}

std::int32_t TDRtpUdpSocket::GetLastRecvPort()
{
    return ntohs(FLastRecvAddress.sin_port);
}

std::int32_t TDRtpUdpSocket::RecvBuffer(void* buffer, std::int32_t size)
{
    if (FSocket < 0)
        return 0;
    // Cleared first, so that the source of an earlier datagram is not taken for that of a failed
    // receive. An empty datagram returns 0, as a closed socket does.
    FLastRecvAddress = sockaddr_in{};
    socklen_t length = sizeof FLastRecvAddress;
    FLastRecvAddressLen = static_cast<std::int32_t>(length);
    const ssize_t got = ::recvfrom(FSocket, buffer, size > 0 ? static_cast<std::size_t>(size) : 0, 0,
                                   reinterpret_cast<sockaddr*>(&FLastRecvAddress), &length);
    if (got < 0) {
        FLastRecvAddress = sockaddr_in{};
        return -1;
    }
    return static_cast<std::int32_t>(got);
}

std::int32_t TDRtpUdpSocket::ReplyBuffer(const void* buffer, std::int32_t size)
{
    if (FSocket < 0 || FLastRecvAddressLen == 0)
        return -1;
    const ssize_t sent = ::sendto(FSocket, buffer, size > 0 ? static_cast<std::size_t>(size) : 0, MSG_NOSIGNAL,
                                  reinterpret_cast<const sockaddr*>(&FLastRecvAddress), sizeof FLastRecvAddress);
    return sent < 0 ? -1 : static_cast<std::int32_t>(sent);
}

std::int32_t TDRtpUdpSocket::SendBuffer(const void* buffer, std::int32_t size, std::int32_t port,
                                        const std::string& address)
{
    if (FSocket < 0)
        return -1;
    const sockaddr_in to = GetSocketAddr(address, port);
    const ssize_t sent = ::sendto(FSocket, buffer, size > 0 ? static_cast<std::size_t>(size) : 0, MSG_NOSIGNAL,
                                  reinterpret_cast<const sockaddr*>(&to), sizeof to);
    if (sent < 0) {
        const int err = errno;
        NetTrace("send error [%s:%d] %s", address.c_str(), port, std::strerror(err));
        return -1;
    }
    return static_cast<std::int32_t>(sent);
}

bool TDRtpUdpSocket::WaitForData(std::int32_t milliseconds)
{
    if (FSocket < 0)
        return false;
    bool readable = false, failed = false;
    Select(FSocket, &readable, nullptr, milliseconds, &failed);
    return readable && !failed;
}

// With FActive false, a later SetActive(false) does nothing and SetActive(true) opens a new
// socket. The local port and the attached companions stay.
int TDRtpUdpSocket::ReleaseHandle()
{
    const int handle = FSocket;
    FSocket = -1;
    FActive = false;
    return handle;
}

} // namespace vx
