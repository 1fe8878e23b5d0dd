// A client-side TLS session (OpenSSL) over an already connected socket.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <openssl/ssl.h>

namespace vxtest {

class TlsClient {
public:
    // TLS 1.2 or newer, trusting only `caFile` (nothing at all when empty) and
    // checking the certificate against `serverName`, which also goes out as SNI.
    // Throws std::runtime_error when OpenSSL cannot be set up.
    TlsClient(int fd, const std::string& serverName, const std::filesystem::path& caFile);

    // True when the handshake and the certificate check passed; Error() says why not.
    bool Handshake();
    long VerifyResult() const;
    int Version() const;
    const std::string& Error() const { return error_; }

    // Throws std::runtime_error when the session fails.
    void Send(std::string_view data);
    // Reads until `marker` has arrived or the session ends; returns everything read.
    std::string ReadUntil(std::string_view marker);
    // Reads until `done` holds for what was read, or the session ends.
    std::string ReadUntil(const std::function<bool(std::string_view)>& done);

private:
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context_;
    std::unique_ptr<SSL, decltype(&SSL_free)> ssl_;
    std::string error_;
};

} // namespace vxtest
