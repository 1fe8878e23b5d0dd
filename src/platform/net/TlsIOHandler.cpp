#include "platform/net/TlsIOHandler.h"

#include "platform/net/NetError.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <utility>

namespace vx {

namespace {

std::atomic<bool> g_available{true};

struct CtxFree {
    void operator()(SSL_CTX* p) const noexcept { SSL_CTX_free(p); }
};
struct SslFree {
    void operator()(SSL* p) const noexcept { SSL_free(p); }
};

std::string ErrorText()
{
    std::string out;
    while (const unsigned long e = ERR_get_error()) {
        char text[256];
        ERR_error_string_n(e, text, sizeof text);
        if (!out.empty())
            out += "; ";
        out += text;
    }
    return out.empty() ? "unknown error" : out;
}

bool FileHasEncryptedKey(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    return text.find("ENCRYPTED") != std::string::npos;
}

// Never asks for a key password: an encrypted key fails to load.
int NoPassword(char*, int, int, void*) { return 0; }

int VerifyCallback(int ok, X509_STORE_CTX* store);

// The system's authorities, as OpenSSL's default paths name them (also
// through SSL_CERT_FILE and SSL_CERT_DIR), but the folder of hashed names
// first and alone unless a file is named: a chain's issuers are then read
// when the check needs them, not the whole bundle of some 150 certificates
// for every connection (tens of milliseconds of each login).
void UseSystemStore(SSL_CTX* ctx)
{
    X509_STORE* store = SSL_CTX_get_cert_store(ctx);
    if (const char* file = std::getenv(X509_get_default_cert_file_env()))
        X509_STORE_load_file(store, file);
    const char* dir = std::getenv(X509_get_default_cert_dir_env());
    if (X509_LOOKUP* lookup = X509_STORE_add_lookup(store, X509_LOOKUP_hash_dir()))
        X509_LOOKUP_add_dir(lookup, dir ? dir : X509_get_default_cert_dir(), X509_FILETYPE_PEM);
    // A missing file or folder is no failure here: the check then finds no issuer.
    ERR_clear_error();
}

} // namespace

struct TlsIOHandler::Impl {
    std::unique_ptr<SSL_CTX, CtxFree> ctx;
    std::unique_ptr<SSL, SslFree> ssl;
    BIO* in = nullptr;   // owned by ssl
    BIO* out = nullptr;  // owned by ssl
    long chainError = X509_V_OK;
};

namespace {

int VerifyCallback(int ok, X509_STORE_CTX* store)
{
    if (ok)
        return 1;
    auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    auto* chainError = ssl ? static_cast<long*>(SSL_get_app_data(ssl)) : nullptr;
    const int err = X509_STORE_CTX_get_error(store);
    const int depth = X509_STORE_CTX_get_error_depth(store);
    // The server's own dates are reported by the certificate check itself.
    const bool ownDates = depth == 0 && (err == X509_V_ERR_CERT_NOT_YET_VALID || err == X509_V_ERR_CERT_HAS_EXPIRED);
    if (chainError && !ownDates && *chainError == X509_V_OK)
        *chainError = err;
    // Go on: a failed check is a verdict for the session, not a broken handshake.
    return 1;
}

} // namespace

bool TlsIOHandler::Available() noexcept { return g_available; }
void TlsIOHandler::SetAvailable(bool available) noexcept { g_available = available; }
void TlsIOHandler::StartLibrary() noexcept { (void)OPENSSL_init_ssl(0, nullptr); }

TlsIOHandler::TlsIOHandler(std::unique_ptr<IOHandler> inner, const TlsConfig& config)
    : inner_(std::move(inner)), impl_(std::make_unique<Impl>())
{
    if (!Available())
        throw ENetError("TLS is not available");
    ERR_clear_error();
    impl_->ctx.reset(SSL_CTX_new(TLS_client_method()));
    SSL_CTX* ctx = impl_->ctx.get();
    if (!ctx)
        throw ENetError("TLS setup failed: " + ErrorText());
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_set_options(ctx, SSL_OP_NO_RENEGOTIATION);
    SSL_CTX_set_default_passwd_cb(ctx, &NoPassword);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, &VerifyCallback);
    if (config.useSystemStore)
        UseSystemStore(ctx);
    if (!config.caFile.empty() && SSL_CTX_load_verify_locations(ctx, config.caFile.c_str(), nullptr) != 1)
        throw ENetError("Cannot load the CA file " + config.caFile + ": " + ErrorText());
    if (!config.clientCertFile.empty()) {
        const std::string& path = config.clientCertFile;
        if (SSL_CTX_use_certificate_chain_file(ctx, path.c_str()) != 1)
            throw ENetError("Cannot load the client certificate " + path + ": " + ErrorText());
        if (SSL_CTX_use_PrivateKey_file(ctx, path.c_str(), SSL_FILETYPE_PEM) != 1) {
            const std::string detail = ErrorText();
            if (FileHasEncryptedKey(path))
                throw ENetError("The key of the client certificate " + path +
                                " is protected by a password; a key without a password is needed");
            throw ENetError("Cannot load the key of the client certificate " + path + ": " + detail);
        }
        if (SSL_CTX_check_private_key(ctx) != 1)
            throw ENetError("The key does not belong to the client certificate " + path);
    }

    impl_->ssl.reset(SSL_new(ctx));
    if (!impl_->ssl)
        throw ENetError("TLS setup failed: " + ErrorText());
    impl_->in = BIO_new(BIO_s_mem());
    impl_->out = BIO_new(BIO_s_mem());
    if (!impl_->in || !impl_->out) {
        BIO_free(impl_->in);
        BIO_free(impl_->out);
        throw ENetError("TLS setup failed: " + ErrorText());
    }
    // An empty memory buffer means "wait for more", not end of file.
    BIO_set_mem_eof_return(impl_->in, -1);
    SSL_set_bio(impl_->ssl.get(), impl_->in, impl_->out);
    SSL_set_app_data(impl_->ssl.get(), &impl_->chainError);
    SSL_set_connect_state(impl_->ssl.get());
}

TlsIOHandler::~TlsIOHandler() = default;

bool TlsIOHandler::FeedInput()
{
    // Several records per read of the inner layer where they have arrived.
    if (feed_.empty())
        feed_.resize(kFeedSize);
    const std::size_t n = inner_->Read(feed_.data(), feed_.size());
    if (n == 0)
        return false;
    std::lock_guard lock(ssl_);
    BIO_write(impl_->in, feed_.data(), static_cast<int>(n));
    return true;
}

void TlsIOHandler::FlushOutput()
{
    std::lock_guard lock(write_);
    FlushOutputLocked();
}

// With write_ held, so records leave in the order TLS made them.
void TlsIOHandler::FlushOutputLocked()
{
    for (;;) {
        std::string chunk;
        {
            std::lock_guard lock(ssl_);
            const std::size_t pending = BIO_ctrl_pending(impl_->out);
            if (pending == 0)
                return;
            chunk.resize(pending);
            const int n = BIO_read(impl_->out, chunk.data(), static_cast<int>(pending));
            chunk.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        }
        inner_->Write(chunk);
    }
}

void TlsIOHandler::Handshake(const std::string& serverName)
{
    {
        std::lock_guard lock(ssl_);
        if (!serverName.empty())
            SSL_set_tlsext_host_name(impl_->ssl.get(), serverName.c_str());
    }
    for (;;) {
        int r = 0;
        int err = 0;
        std::string detail;
        {
            std::lock_guard lock(ssl_);
            ERR_clear_error();
            r = SSL_do_handshake(impl_->ssl.get());
            err = SSL_get_error(impl_->ssl.get(), r);
            if (r != 1 && err != SSL_ERROR_WANT_READ)
                detail = ErrorText();
        }
        FlushOutput();
        if (r == 1)
            return;
        if (err != SSL_ERROR_WANT_READ)
            throw ENetError("TLS handshake failed: " + detail);
        bool more = false;
        try {
            more = FeedInput();
        } catch (const ENetError& e) {
            if (e.ErrorKind() != ENetError::Kind::Failure)
                throw;
            throw ENetError(std::string("TLS handshake failed: ") + e.what());
        }
        if (!more)
            throw ENetError("TLS handshake failed: the server closed the connection");
    }
}

TlsVerdict TlsIOHandler::VerifyPeer(const std::string& serverName) const
{
    std::lock_guard lock(ssl_);
    X509* peer = SSL_get0_peer_certificate(impl_->ssl.get());
    return CheckCertificate(peer, impl_->chainError, serverName, std::time(nullptr));
}

std::string TlsIOHandler::Protocol() const
{
    std::lock_guard lock(ssl_);
    return SSL_get_version(impl_->ssl.get());
}

std::size_t TlsIOHandler::Read(char* buffer, std::size_t size)
{
    // A failure met after some records were read waits for the next call,
    // so that what came before it is handed out first.
    if (!pendingError_.empty())
        throw ENetError("TLS read failed: " + std::exchange(pendingError_, std::string()));
    // Every record already received goes out in one call: the caller then
    // handles one large piece instead of one piece per record.
    std::size_t got = 0;
    for (;;) {
        const int want = static_cast<int>(std::min<std::size_t>(size - got, INT_MAX));
        int n = 0;
        int err = 0;
        bool output = false;
        std::string detail;
        {
            std::lock_guard lock(ssl_);
            ERR_clear_error();
            n = SSL_read(impl_->ssl.get(), buffer + got, want);
            err = n > 0 ? SSL_ERROR_NONE : SSL_get_error(impl_->ssl.get(), n);
            output = BIO_ctrl_pending(impl_->out) > 0;
            if (n <= 0 && err != SSL_ERROR_WANT_READ && err != SSL_ERROR_ZERO_RETURN)
                detail = ErrorText();
        }
        if (output)
            FlushOutput();
        if (n > 0) {
            got += static_cast<std::size_t>(n);
            if (got == size)
                return got;
            continue;
        }
        // The peer's close or a failure after records: those records first.
        if (err == SSL_ERROR_ZERO_RETURN)
            return got;
        if (err != SSL_ERROR_WANT_READ) {
            if (got == 0)
                throw ENetError("TLS read failed: " + detail);
            pendingError_ = detail;
            return got;
        }
        // Nothing more is buffered: what was read goes out, or the wait begins.
        if (got > 0)
            return got;
        if (!FeedInput())
            return 0;
    }
}

void TlsIOHandler::Write(std::string_view data)
{
    std::lock_guard lock(write_);
    while (!data.empty()) {
        const int chunk = static_cast<int>(std::min<std::size_t>(data.size(), INT_MAX));
        std::string detail;
        int n = 0;
        {
            std::lock_guard sslLock(ssl_);
            ERR_clear_error();
            n = SSL_write(impl_->ssl.get(), data.data(), chunk);
            if (n <= 0)
                detail = ErrorText();
        }
        if (n <= 0)
            throw ENetError("TLS write failed: " + detail);
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    FlushOutputLocked();
}

void TlsIOHandler::Close() noexcept { inner_->Close(); }

} // namespace vx
