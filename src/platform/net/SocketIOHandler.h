// The plain layer: reads and writes one TCP socket.
#pragma once

#include "platform/net/IOHandler.h"
#include "platform/net/Socket.h"

#include <chrono>
#include <memory>

namespace vx {

class SocketIOHandler final : public IOHandler {
public:
    SocketIOHandler(Socket socket, std::shared_ptr<Cancellation> cancel);

    std::size_t Read(char* buffer, std::size_t size) override;
    void Write(std::string_view data) override;
    void Close() noexcept override;

    // Reads fail with a time-out past this point (used while negotiating).
    void SetReadDeadline(Cancellation::Deadline deadline) { readDeadline_ = deadline; }
    // Limit of one Write's wait for the peer to take data; 0 waits forever.
    void SetWriteTimeout(std::chrono::milliseconds timeout) { writeTimeout_ = timeout; }
    Socket& GetSocket() noexcept { return socket_; }

private:
    Socket socket_;
    std::shared_ptr<Cancellation> cancel_;
    Cancellation::Deadline readDeadline_;
    std::chrono::milliseconds writeTimeout_{0};
};

} // namespace vx
