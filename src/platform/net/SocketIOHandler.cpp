/*
 * Joins a socket with the connection's shared cancellation; reads use the stored deadline, while
 * each write gets its own from the time-out.
 */
#include "platform/net/SocketIOHandler.h"

namespace vx {

SocketIOHandler::SocketIOHandler(Socket socket, std::shared_ptr<Cancellation> cancel)
    : socket_(std::move(socket)), cancel_(std::move(cancel))
{
}

std::size_t SocketIOHandler::Read(char* buffer, std::size_t size)
{
    return socket_.ReadSome(buffer, size, readDeadline_, *cancel_);
}

void SocketIOHandler::Write(std::string_view data)
{
    socket_.WriteAll(data.data(), data.size(), Cancellation::After(writeTimeout_), *cancel_);
}

void SocketIOHandler::Close() noexcept
{
    // Cancelled first, so a thread that the shutdown wakes already finds the switch set.
    cancel_->Cancel();
    socket_.Shutdown();
}

} // namespace vx
