// TLS 1.2 or newer over any inner layer (plain socket, proxied socket), on
// OpenSSL through memory buffers, so the inner layer's cancellation holds.
// Read and Write may run on two threads at once.
#pragma once

#include "platform/net/IOHandler.h"
#include "platform/net/TlsConfig.h"
#include "platform/net/TlsVerdict.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vx {

class TlsIOHandler final : public IOHandler {
public:
    // Raises ENetError when the configuration cannot be loaded.
    TlsIOHandler(std::unique_ptr<IOHandler> inner, const TlsConfig& config);
    ~TlsIOHandler() override;

    // The client handshake, naming the server (SNI). Raises ENetError.
    void Handshake(const std::string& serverName);
    // The certificate check of the finished handshake, at the current time.
    TlsVerdict VerifyPeer(const std::string& serverName) const;
    // "TLSv1.3" and the like, once the handshake is done.
    std::string Protocol() const;

    std::size_t Read(char* buffer, std::size_t size) override;
    void Write(std::string_view data) override;
    // Closes the inner layer; no TLS close exchange.
    void Close() noexcept override;

    // True when the TLS library can be used (always, here; a setting may
    // switch TLS off for the "no TLS available" path).
    static bool Available() noexcept;
    static void SetAvailable(bool available) noexcept;
    // Starts the TLS library now if it has not started. Its clean-up at exit
    // is registered as it starts, so an at-exit handler registered after
    // this call runs first, while the library still serves the threads that
    // handler waits for.
    static void StartLibrary() noexcept;

private:
    struct Impl;
    // Feeds one read of the inner layer to TLS; false when the peer closed.
    bool FeedInput();
    void FlushOutput();
    void FlushOutputLocked();

    std::unique_ptr<IOHandler> inner_;
    std::unique_ptr<Impl> impl_;
    mutable std::mutex ssl_;
    std::mutex write_;
    // Received bytes on their way to TLS: used by the handshake, then by the
    // reader thread (never both at once).
    static constexpr std::size_t kFeedSize = 64 * 1024;
    std::vector<char> feed_;
    // Reader thread: a read failure held back behind records read before it.
    std::string pendingError_;
};

} // namespace vx
