/*
 * Carries a byte stream over one connected socket, either handed in ready or opened through a
 * SOCKS5 host by ConnectSocks5. Reads, waits and writes all take the same shared cancellation
 * object, so cancelling it reaches each of them, and Close cancels it for everyone who holds it.
 * That object must not be null, since it is used without a check.
 */
#include "REZAVoz/transfer/StreamConnection.h"

#include "platform/net/NetError.h"
#include "platform/net/ProxySettings.h"
#include "platform/net/SocketIOHandler.h"
#include "platform/net/SocksConnect.h"

#include <algorithm>
#include <poll.h>
#include <sys/socket.h>

namespace vx {

namespace {

// Large socket buffers let a loopback or LAN transfer keep the pipe full.
void WidenBuffers(int fd) noexcept
{
    const int size = 1 << 20;
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
}

} // namespace

TStreamConnection::TStreamConnection(Socket socket, std::shared_ptr<Cancellation> cancel)
    : FSocket(std::move(socket)), FCancel(std::move(cancel))
{
    WidenBuffers(FSocket.Fd());
}

TStreamConnection::~TStreamConnection() { Close(); }

std::unique_ptr<TStreamConnection> TStreamConnection::ConnectSocks5(const std::string& host, std::uint16_t port,
                                                                    const std::string& hash,
                                                                    std::chrono::milliseconds timeout,
                                                                    std::shared_ptr<Cancellation> cancel)
{
    // One deadline spans both the connect and the SOCKS5 exchange, so a slow connect leaves less
    // time for the handshake.
    const auto deadline = Cancellation::After(timeout);
    Socket socket = Socket::Connect(host, port, deadline, *cancel);
    socket.SetNoDelay(true);
    SocketIOHandler handler(std::move(socket), cancel);
    handler.SetReadDeadline(deadline);
    handler.SetWriteTimeout(timeout);
    ProxySettings proxy;
    proxy.kind = ProxySettings::Kind::Socks5;
    proxy.host = host;
    proxy.port = port;
    // The hash goes in as the destination host, with port 0: it names the stream, not a machine to
    // reach.
    SocksConnect(handler, proxy, hash, 0, deadline, *cancel);
    return std::make_unique<TStreamConnection>(std::move(handler.GetSocket()), std::move(cancel));
}

void TStreamConnection::ReadExact(char* buffer, std::size_t size, std::chrono::milliseconds idle)
{
    while (size > 0) {
        // The limit starts anew with every read, so it bounds silence and not the whole transfer.
        const std::size_t n = FSocket.ReadSome(buffer, size, Cancellation::After(idle), *FCancel);
        if (n == 0)
            throw ENetError("Connection closed gracefully.");
        buffer += n;
        size -= n;
    }
}

// False means only that the time ran out. Any other network error counts as readable, which leaves
// it to the caller's next read to run into it.
bool TStreamConnection::WaitReadable(std::chrono::milliseconds limit)
{
    try {
        FCancel->Wait(FSocket.Fd(), POLLIN, Cancellation::After(limit), "read");
    } catch (const ENetError& e) {
        return !e.TimedOut();
    }
    return true;
}

void TStreamConnection::WriteAll(const char* data, std::size_t size)
{
    // Each piece has its own limit: a peer that takes nothing for that long
    // is gone, however long the whole write may rightly take.
    constexpr std::size_t kPiece = 64 * 1024;
    // 150000 bytes go out as 65536, 65536 and 18928; a size of 0 sends nothing.
    while (size > 0) {
        const std::size_t n = std::min(size, kPiece);
        FSocket.WriteAll(data, n, Cancellation::After(kWriteIdle), *FCancel);
        data += n;
        size -= n;
    }
}

void TStreamConnection::Close() noexcept
{
    // Cancelled first, so that an operation still waiting on the shared object is told to stop
    // before the socket is shut down. The destructor comes through here as well, so this can run a
    // second time after an explicit Close.
    FCancel->Cancel();
    FSocket.Shutdown();
}

} // namespace vx
