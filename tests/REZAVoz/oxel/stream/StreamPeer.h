// The server half of the stream tests: reads and writes one accepted
// connection, plain at first, then through TLS and zlib as the client
// switches, the way an XMPP server would.
#pragma once

#include "platform/net/TestPki.h"

#include <openssl/types.h>
#include <zlib.h>

#include <memory>
#include <string>
#include <string_view>

namespace vxtest {

class StreamPeer {
public:
    explicit StreamPeer(int fd);
    ~StreamPeer();
    StreamPeer(const StreamPeer&) = delete;
    StreamPeer& operator=(const StreamPeer&) = delete;

    // Everything up to and including the marker; what came after it stays
    // for the next read. Throws std::runtime_error when the client closes first.
    std::string ReadUntil(std::string_view marker);
    void Write(std::string_view data);
    // TLS server handshake with the certificate; throws when it fails.
    void StartTls(const TestCert& cert);
    // Both directions compressed from now on.
    void StartCompression();
    // Waits until the client closes; true when it did (not a time-out).
    bool WaitForClose();
    // Everything the client writes until it closes (or the read times out).
    std::string ReadAll();

private:
    // Raw bytes from the layer under compression; 0 when closed.
    std::size_t ReadLayer(char* buffer, std::size_t size);
    void WriteLayer(std::string_view data);
    bool Fill();

    int fd_;
    SSL_CTX* ctx_ = nullptr;
    SSL* ssl_ = nullptr;
    bool zlib_ = false;
    z_stream in_{};
    z_stream out_{};
    std::string pending_;
};

} // namespace vxtest
