// One layer of a connection: the plain socket at the bottom, TLS and zlib on
// top of it. Read runs on the reader thread, Write on the sending thread;
// Close may come from any thread and wakes both.
#pragma once

#include <cstddef>
#include <string_view>

namespace vx {

class IOHandler {
public:
    virtual ~IOHandler() = default;
    // Waits for at least one byte and returns how many were placed in the
    // buffer; 0 only when the peer closed the connection. Raises ENetError.
    virtual std::size_t Read(char* buffer, std::size_t size) = 0;
    // Writes all bytes or raises ENetError.
    virtual void Write(std::string_view data) = 0;
    // Ends the connection without blocking; later calls raise.
    virtual void Close() noexcept = 0;
};

} // namespace vx
