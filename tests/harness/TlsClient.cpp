/*
 * Runs the client side of TLS over a descriptor the caller has connected. The constructor prepares
 * the context and session, Handshake must succeed before data is sent or read, and both ReadUntil
 * forms share one loop. Failures in setup and sending throw with the drained OpenSSL error queue
 * as text; a failed handshake keeps that text for Error().
 */
#include "harness/TlsClient.h"

#include <openssl/err.h>

#include <stdexcept>

namespace vxtest {

namespace {

std::string OpenSslErrors()
{
    std::string text;
    // ERR_get_error removes what it returns, oldest first, so this empties the thread's queue.
    while (const unsigned long code = ERR_get_error()) {
        char buffer[256];
        ERR_error_string_n(code, buffer, sizeof buffer);
        text += std::string(text.empty() ? "" : "; ") + buffer;
    }
    return text;
}

} // namespace

TlsClient::TlsClient(int fd, const std::string& serverName, const std::filesystem::path& caFile)
    : context_(SSL_CTX_new(TLS_client_method()), &SSL_CTX_free), ssl_(nullptr, &SSL_free)
{
    if (!context_)
        throw std::runtime_error("SSL_CTX_new: " + OpenSslErrors());
    SSL_CTX_set_min_proto_version(context_.get(), TLS1_2_VERSION);
    // With no callback, a failed certificate check makes the handshake itself fail.
    SSL_CTX_set_verify(context_.get(), SSL_VERIFY_PEER, nullptr);
    if (!caFile.empty() && SSL_CTX_load_verify_locations(context_.get(), caFile.c_str(), nullptr) != 1)
        throw std::runtime_error("cannot load " + caFile.string() + ": " + OpenSslErrors());
    ssl_.reset(SSL_new(context_.get()));
    // SSL_set_fd does not take the descriptor over: the caller closes it, and must keep it open
    // while this session is in use.
    if (!ssl_ || SSL_set_fd(ssl_.get(), fd) != 1 || SSL_set_tlsext_host_name(ssl_.get(), serverName.c_str()) != 1 ||
        SSL_set1_host(ssl_.get(), serverName.c_str()) != 1)
        throw std::runtime_error("setting up the TLS session failed: " + OpenSslErrors());
}

bool TlsClient::Handshake()
{
    // Errors left by earlier calls would otherwise show up in this handshake's text.
    ERR_clear_error();
    const bool ok = SSL_connect(ssl_.get()) == 1;
    if (!ok)
        error_ = OpenSslErrors();
    return ok;
}

long TlsClient::VerifyResult() const
{
    // Means something only after a handshake: OpenSSL also reports X509_V_OK when no certificate
    // was presented.
    return SSL_get_verify_result(ssl_.get());
}

int TlsClient::Version() const
{
    return SSL_version(ssl_.get());
}

void TlsClient::Send(std::string_view data)
{
    size_t written = 0;
    if (SSL_write_ex(ssl_.get(), data.data(), data.size(), &written) != 1 || written != data.size())
        throw std::runtime_error("SSL_write: " + OpenSslErrors());
}

std::string TlsClient::ReadUntil(std::string_view marker)
{
    return ReadUntil([marker](std::string_view received) { return received.find(marker) != std::string_view::npos; });
}

std::string TlsClient::ReadUntil(const std::function<bool(std::string_view)>& done)
{
    std::string received;
    char buffer[4096];
    size_t got = 0;
    // The condition is asked before each read, so a read that might block is not started once it
    // holds. Bytes that came along behind the marker are returned too.
    while (!done(received) && SSL_read_ex(ssl_.get(), buffer, sizeof buffer, &got) == 1)
        received.append(buffer, got);
    return received;
}

} // namespace vxtest
