// One TCP connection to a server, directly or through a proxy, with its chain
// of I/O handlers: the socket at the bottom, then TLS, then compression.
// Connect blocks (the reader thread calls it) but ends at its time-out or as
// soon as Disconnect is called; Disconnect never blocks, from any thread.
#pragma once

#include "platform/net/Cancellation.h"
#include "platform/net/IOHandler.h"
#include "platform/net/ProxySettings.h"
#include "platform/net/TlsConfig.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace vx {

class SocketIOHandler;
class TlsIOHandler;

class TcpClient {
public:
    TcpClient(std::string host, std::uint16_t port);
    ~TcpClient();
    TcpClient(const TcpClient&) = delete;
    TcpClient& operator=(const TcpClient&) = delete;

    const std::string& Host() const noexcept { return host_; }
    std::uint16_t Port() const noexcept { return port_; }
    void SetProxy(const ProxySettings& proxy) { proxy_ = proxy; }
    const ProxySettings& Proxy() const noexcept { return proxy_; }
    // Limit of connecting, proxy negotiation and TLS handshakes; 0 for none.
    void SetConnectTimeout(std::chrono::milliseconds timeout) { connectTimeout_ = timeout; }
    // Limit of one write's wait for the peer; 0 for none.
    void SetWriteTimeout(std::chrono::milliseconds timeout) { writeTimeout_ = timeout; }

    // Connects and negotiates with the proxy. Raises ENetError (cancelled
    // when Disconnect came first). Once per client.
    void Connect();
    // Ends the connection or the attempt; wakes every blocked call.
    void Disconnect() noexcept;
    bool Connected() const noexcept { return connected_ && !cancel_->IsCancelled(); }
    bool Disconnected() const noexcept { return cancel_->IsCancelled(); }
    std::string LocalAddress() const;

    // Puts TLS on the connection and runs the handshake on the calling thread.
    TlsIOHandler& StartTls(const TlsConfig& config, const std::string& serverName);
    TlsIOHandler* Tls() const noexcept { return tls_; }
    // Puts compression on the connection; everything after is compressed.
    void StartCompression();
    bool Compressed() const noexcept { return compressed_; }

    // Ends our direction only: the peer reads all we wrote, then its end.
    void ShutdownWrite() noexcept;
    // Reads and drops what the peer still sends (raw, under TLS too) until
    // it closes, the limit passes or Disconnect is called.
    void DrainUntilClosed(std::chrono::milliseconds limit) noexcept;

    // The top of the chain. Read: 0 when the peer closed.
    std::size_t Read(char* buffer, std::size_t size);
    void Write(std::string_view data);

private:
    IOHandler& Top();

    std::string host_;
    std::uint16_t port_;
    ProxySettings proxy_;
    std::chrono::milliseconds connectTimeout_{30000};
    std::chrono::milliseconds writeTimeout_{60000};
    std::shared_ptr<Cancellation> cancel_;
    std::unique_ptr<IOHandler> top_;
    SocketIOHandler* socket_ = nullptr;
    TlsIOHandler* tls_ = nullptr;
    bool compressed_ = false;
    std::atomic<int> fd_{-1};
    std::atomic<bool> connected_{false};
};

} // namespace vx
