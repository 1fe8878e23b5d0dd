/*
 * Opens a TCP connection, directly or through an HTTP or SOCKS proxy, and adds TLS and compression
 * by moving the current top handler into a new one. Reads and writes enter at the top and pass
 * down to the socket. Connect has to succeed first, and TLS has to start before compression.
 * Disconnect touches just the cancellation object and the atomic descriptor, which is how it
 * reaches a call blocked on another thread.
 */
#include "platform/net/TcpClient.h"

#include "platform/net/HttpProxyConnect.h"
#include "platform/net/NetError.h"
#include "platform/net/SocketIOHandler.h"
#include "platform/net/SocksConnect.h"
#include "platform/net/TlsIOHandler.h"
#include "platform/net/ZlibIOHandler.h"

#include <sys/socket.h>

namespace vx {

TcpClient::TcpClient(std::string host, std::uint16_t port)
    : host_(std::move(host)), port_(port), cancel_(std::make_shared<Cancellation>())
{
}

TcpClient::~TcpClient() { Disconnect(); }

void TcpClient::Connect()
{
    if (top_)
        throw ENetError("Already connected");
    // One deadline spans the TCP connect and the proxy negotiation: with a limit of 30 s, a
    // connect that took 20 s leaves the proxy 10 s.
    const auto deadline = Cancellation::After(connectTimeout_);
    const bool direct = proxy_.kind == ProxySettings::Kind::None;
    Socket socket = direct ? Socket::Connect(host_, port_, deadline, *cancel_)
                           : Socket::Connect(proxy_.host, proxy_.port, deadline, *cancel_);
    socket.SetNoDelay(true);
    fd_ = socket.Fd();
    // A Disconnect that raced with the store of the descriptor still ends it.
    if (cancel_->IsCancelled())
        socket.Shutdown();
    auto handler = std::make_unique<SocketIOHandler>(std::move(socket), cancel_);
    handler->SetWriteTimeout(writeTimeout_);
    handler->SetReadDeadline(deadline);
    // Moving the owning pointer does not move the handler, so this pointer stays good as layers
    // are put on top.
    socket_ = handler.get();
    try {
        if (proxy_.kind == ProxySettings::Kind::Http)
            HttpProxyConnect(*handler, host_, port_, proxy_);
        else if (!direct)
            SocksConnect(*handler, proxy_, host_, port_, deadline, *cancel_);
    } catch (...) {
        // The handler is destroyed as the exception leaves. A descriptor kept in `fd_` could by
        // then belong to another connection, which Disconnect would shut down.
        socket_ = nullptr;
        fd_ = -1;
        throw;
    }
    handler->SetReadDeadline(std::nullopt);
    top_ = std::move(handler);
    connected_ = true;
}

void TcpClient::Disconnect() noexcept
{
    // Cancel comes before the load of `fd_`, while Connect stores `fd_` before it tests for
    // cancellation. Whichever thread is first, one of them shuts the socket down.
    cancel_->Cancel();
    const int fd = fd_;
    if (fd >= 0)
        ::shutdown(fd, SHUT_RDWR);
}

void TcpClient::ShutdownWrite() noexcept
{
    const int fd = fd_;
    if (fd >= 0)
        ::shutdown(fd, SHUT_WR);
}

void TcpClient::DrainUntilClosed(std::chrono::milliseconds limit) noexcept
{
    if (!socket_)
        return;
    // Fixed once for the whole loop, so a peer that keeps sending cannot extend the drain.
    const auto deadline = Cancellation::After(limit);
    char buffer[16 * 1024];
    try {
        while (socket_->GetSocket().ReadSome(buffer, sizeof buffer, deadline, *cancel_) > 0) {
        }
    } catch (const std::exception&) {
        // Reset, time-out or Disconnect: the drain is over either way.
    }
}

std::string TcpClient::LocalAddress() const { return socket_ ? socket_->GetSocket().LocalAddress() : std::string(); }

IOHandler& TcpClient::Top()
{
    // Checked first, so that use after Disconnect is reported as a cancellation and not as a
    // missing connection.
    cancel_->Check();
    if (!top_)
        throw ENetError("Not connected");
    return *top_;
}

TlsIOHandler& TcpClient::StartTls(const TlsConfig& config, const std::string& serverName)
{
    Top();
    if (tls_)
        throw ENetError("TLS is already on");
    if (compressed_)
        throw ENetError("TLS cannot start under compression");
    auto tls = std::make_unique<TlsIOHandler>(std::move(top_), config);
    TlsIOHandler& ref = *tls;
    top_ = std::move(tls);
    tls_ = &ref;
    // The handshake gets a fresh time limit, lifted again on success and failure so that it does
    // not cut off later reads.
    socket_->SetReadDeadline(Cancellation::After(connectTimeout_));
    try {
        ref.Handshake(serverName);
    } catch (...) {
        socket_->SetReadDeadline(std::nullopt);
        throw;
    }
    socket_->SetReadDeadline(std::nullopt);
    return ref;
}

void TcpClient::StartCompression()
{
    Top();
    // A repeated call changes nothing; a second layer would compress the data twice.
    if (compressed_)
        return;
    top_ = std::make_unique<TZlibIOHandler>(std::move(top_));
    compressed_ = true;
}

std::size_t TcpClient::Read(char* buffer, std::size_t size) { return Top().Read(buffer, size); }

void TcpClient::Write(std::string_view data) { Top().Write(data); }

} // namespace vx
