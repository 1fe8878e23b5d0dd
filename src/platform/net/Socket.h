// A connected TCP socket (non-blocking underneath). Every wait polls the
// connection's Cancellation too, so a close from another thread ends it.
#pragma once

#include "platform/net/Cancellation.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace vx {

class Socket {
public:
    Socket() = default;
    explicit Socket(int fd) noexcept : fd_(fd) {}
    ~Socket();
    Socket(Socket&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    Socket& operator=(Socket&& other) noexcept;

    // Tries each address of the host in turn until one accepts.
    static Socket Connect(const std::string& host, std::uint16_t port, Cancellation::Deadline deadline,
                          const Cancellation& cancel);

    // Waits for data; 0 when the peer closed the connection.
    std::size_t ReadSome(char* buffer, std::size_t size, Cancellation::Deadline deadline,
                         const Cancellation& cancel);
    void WriteAll(const char* data, std::size_t size, Cancellation::Deadline deadline, const Cancellation& cancel);
    // Ends both directions; the descriptor stays open until destruction.
    void Shutdown() noexcept;
    void SetNoDelay(bool on);
    std::string LocalAddress() const;
    int Fd() const noexcept { return fd_; }
    bool Valid() const noexcept { return fd_ >= 0; }

private:
    int fd_ = -1;
};

} // namespace vx
