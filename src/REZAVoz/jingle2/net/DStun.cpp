// The binding request loop over a POSIX datagram socket.
#include "REZAVoz/jingle2/net/DStun.h"

#include "REZAVoz/jingle2/net/SocketHelpers.h"

#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
#include <chrono>

namespace vx {

// Asks a STUN server which address and port it sees for this client's datagram socket. BindRequest
// binds the socket, builds one request and passes it to SendCommand, which sends it again and
// again until an answer repeats its transaction identifier or FTimeOut has passed. Port and
// time-out are read during BindRequest, so they must be set before it; afterwards FLocalPort and
// FLocalIP hold what the system really bound.
TDStunClient::TDStunClient() : FUdpSocket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0))
{
    if (FUdpSocket.Get() < 0)
        RaiseLastOSError(errno);
}

void TDStunClient::BindSocket()
{
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    addr.sin_port = htons(static_cast<std::uint16_t>(FLocalPort));
    if (::bind(FUdpSocket.Get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0)
        throw Exception("Bind Request faild!");
    // The milliseconds are split into seconds and microseconds: 2500 becomes 2 s and 500000 us.
    timeval tv{};
    tv.tv_sec = FTimeOut / 1000;
    tv.tv_usec = (FTimeOut % 1000) * 1000;
    ::setsockopt(FUdpSocket.Get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    // With FLocalPort 0 the kernel picks the port at bind, so the real one has to be read back
    // here.
    socklen_t length = sizeof FBindAddr;
    ::getsockname(FUdpSocket.Get(), reinterpret_cast<sockaddr*>(&FBindAddr), &length);
    FLocalIP = SocketAddrText(FBindAddr);
    FLocalPort = ntohs(FBindAddr.sin_port);
}

bool TDStunClient::SendCommand(const TDSMessage& request, const sockaddr_in& server, TDSMessage& answer)
{
    // Built once, so each resend carries the same transaction identifier and a late answer to an
    // earlier send still matches.
    const std::vector<std::uint8_t> bytes = request.Build();
    const auto start = std::chrono::steady_clock::now();
    const auto limit = std::chrono::milliseconds(FTimeOut);
    while (std::chrono::steady_clock::now() - start < limit) {
        ::sendto(FUdpSocket.Get(), bytes.data(), bytes.size(), MSG_NOSIGNAL,
                 reinterpret_cast<const sockaddr*>(&server), sizeof server);
        bool readable = false;
        // The 100 ms wait paces the resends: with the default 3000 ms and a silent server, about
        // 30 datagrams go out.
        if (!Select(FUdpSocket.Get(), &readable, nullptr, 100, nullptr) || !readable)
            continue;
        std::uint8_t buffer[513];
        const ssize_t got = ::recvfrom(FUdpSocket.Get(), buffer, sizeof buffer, 0, nullptr, nullptr);
        if (got <= 0)
            continue;
        TDSMessage received;
        received.Parser(std::span<const std::uint8_t>(buffer, static_cast<std::size_t>(got)));
        if (SameGUID(received.GetTransactionID(), request.GetTransactionID())) {
            answer = std::move(received);
            return true;
        }
    }
    return false;
}

TDSIPAddress TDStunClient::BindRequest(const std::string& server, std::int32_t port)
{
    BindSocket();
    TDSIPAddress result{};
    TDSMessage request;
    request.SetMessageType(stun::kBindingRequest);
    TDSMessage answer;
    if (SendCommand(request, GetSocketAddr(server, port), answer) && answer.FMappedAddress)
        result = *answer.FMappedAddress;
    return result;
}

} // namespace vx
