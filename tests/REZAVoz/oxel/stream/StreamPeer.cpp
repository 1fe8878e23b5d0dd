/*
 * Bytes pass through up to three layers: the socket, then TLS once ssl_ is set, then zlib once
 * zlib_ is set. Reading goes up through ReadLayer into Fill, which inflates if needed and appends
 * to pending_, the buffer that ReadUntil and ReadAll take from. Writing goes down through deflate
 * and WriteLayer. A switch affects only later bytes and leaves pending_ as it is, so the last
 * plain data should be consumed before StartTls or StartCompression.
 */
#include "REZAVoz/oxel/stream/StreamPeer.h"

#include <openssl/ssl.h>

#include <sys/socket.h>

#include <cerrno>
#include <stdexcept>
#include <utility>

namespace vxtest {

StreamPeer::StreamPeer(int fd) : fd_(fd) {}

StreamPeer::~StreamPeer()
{
    // The zlib streams are initialised only in StartCompression, so they are ended only after it
    // ran. The two OpenSSL calls accept null and need no check. fd_ stays open here.
    if (zlib_) {
        inflateEnd(&in_);
        deflateEnd(&out_);
    }
    SSL_free(ssl_);
    SSL_CTX_free(ctx_);
}

std::size_t StreamPeer::ReadLayer(char* buffer, std::size_t size)
{
    if (ssl_) {
        const int n = SSL_read(ssl_, buffer, static_cast<int>(size));
        return n > 0 ? static_cast<std::size_t>(n) : 0;
    }
    const ssize_t n = ::recv(fd_, buffer, size, 0);
    return n > 0 ? static_cast<std::size_t>(n) : 0;
}

void StreamPeer::WriteLayer(std::string_view data)
{
    while (!data.empty()) {
        // Either call may take only part of the data, hence the loop. MSG_NOSIGNAL makes a send to
        // a closed client fail with an error instead of raising SIGPIPE, which would end the test
        // process.
        const ssize_t n = ssl_ ? SSL_write(ssl_, data.data(), static_cast<int>(data.size()))
                               : ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
        if (n <= 0)
            throw std::runtime_error("peer write failed");
        data.remove_prefix(static_cast<std::size_t>(n));
    }
}

bool StreamPeer::Fill()
{
    char raw[16384];
    const std::size_t n = ReadLayer(raw, sizeof raw);
    if (n == 0)
        return false;
    if (!zlib_) {
        pending_.append(raw, n);
        return true;
    }
    in_.next_in = reinterpret_cast<Bytef*>(raw);
    in_.avail_in = static_cast<uInt>(n);
    while (in_.avail_in > 0) {
        char out[16384];
        in_.next_out = reinterpret_cast<Bytef*>(out);
        in_.avail_out = sizeof out;
        const int r = inflate(&in_, Z_SYNC_FLUSH);
        // Z_BUF_ERROR only says that no progress was possible, so the loop stops with what it has.
        // Other codes throw, the end of the zlib stream included.
        if (r != Z_OK && r != Z_BUF_ERROR)
            throw std::runtime_error("peer inflate failed");
        pending_.append(out, sizeof out - in_.avail_out);
        if (r == Z_BUF_ERROR)
            break;
    }
    return true;
}

std::string StreamPeer::ReadUntil(std::string_view marker)
{
    std::size_t at;
    // The whole buffer is searched again after each Fill, so a marker split across two reads is
    // still found. With "ab</x>cd" pending and "</x>" as marker, the match is at 2, six characters
    // are returned and "cd" stays.
    while ((at = pending_.find(marker)) == std::string::npos)
        if (!Fill())
            throw std::runtime_error("closed before " + std::string(marker));
    std::string out = pending_.substr(0, at + marker.size());
    pending_.erase(0, at + marker.size());
    return out;
}

void StreamPeer::Write(std::string_view data)
{
    if (!zlib_) {
        WriteLayer(data);
        return;
    }
    out_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    out_.avail_in = static_cast<uInt>(data.size());
    // A completely filled buffer may mean that deflate has more to give, so it is called again
    // until room is left over. The sync flush brings out everything written so far, letting the
    // client decode it without waiting for later data.
    do {
        char out[16384];
        out_.next_out = reinterpret_cast<Bytef*>(out);
        out_.avail_out = sizeof out;
        deflate(&out_, Z_SYNC_FLUSH);
        WriteLayer(std::string_view(out, sizeof out - out_.avail_out));
    } while (out_.avail_out == 0);
}

void StreamPeer::StartTls(const TestCert& cert)
{
    ctx_ = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate(ctx_, cert.cert.get());
    SSL_CTX_use_PrivateKey(ctx_, cert.key.get());
    ssl_ = SSL_new(ctx_);
    SSL_set_fd(ssl_, fd_);
    if (SSL_accept(ssl_) != 1)
        throw std::runtime_error("peer TLS handshake failed");
}

void StreamPeer::StartCompression()
{
    deflateInit(&out_, Z_DEFAULT_COMPRESSION);
    inflateInit(&in_);
    zlib_ = true;
}

std::string StreamPeer::ReadAll()
{
    while (Fill()) {
    }
    return std::exchange(pending_, {});
}

bool StreamPeer::WaitForClose()
{
    char raw[4096];
    for (;;) {
        if (ssl_) {
            const int n = SSL_read(ssl_, raw, sizeof raw);
            if (n > 0)
                continue;
            return SSL_get_error(ssl_, n) != SSL_ERROR_SYSCALL || errno != EAGAIN;
        }
        const ssize_t n = ::recv(fd_, raw, sizeof raw, 0);
        if (n > 0)
            continue;
        // Zero is an orderly close, and an error such as a reset also counts as closed. EAGAIN,
        // which a receive time-out gives, means the client is still connected.
        return n == 0 || errno != EAGAIN;
    }
}

} // namespace vxtest
