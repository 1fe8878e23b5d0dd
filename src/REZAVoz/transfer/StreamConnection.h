// The data connection of a bytestream: one TCP socket, either handed over by
// the local stream host or opened through a stream host as a SOCKS5 client.
// Reads and writes run on the owner's worker thread; Close may come from any
// thread and wakes them at once.
#pragma once

#include "platform/net/Cancellation.h"
#include "platform/net/Socket.h"

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

namespace vx {

class TStreamConnection {
public:
    TStreamConnection(Socket socket, std::shared_ptr<Cancellation> cancel);
    ~TStreamConnection();
    TStreamConnection(const TStreamConnection&) = delete;
    TStreamConnection& operator=(const TStreamConnection&) = delete;

    // Connects to the stream host host:port as a SOCKS5 client without
    // authentication and asks for the domain `hash`, port 0. The connect and
    // the negotiation end by `timeout`, or at once when `cancel` fires.
    // Raises ENetError.
    static std::unique_ptr<TStreamConnection> ConnectSocks5(const std::string& host, std::uint16_t port,
                                                            const std::string& hash,
                                                            std::chrono::milliseconds timeout,
                                                            std::shared_ptr<Cancellation> cancel);

    // Reads exactly `size` bytes. Raises ENetError when no byte comes for
    // `idle`, or when the peer closes first.
    void ReadExact(char* buffer, std::size_t size, std::chrono::milliseconds idle);
    // Waits at most `limit` for a byte to read: false when none came, true when
    // one can be read or the connection ended (the next read says which).
    bool WaitReadable(std::chrono::milliseconds limit);
    // Writes every byte; raises ENetError when the connection is gone or
    // takes nothing for kWriteIdle.
    void WriteAll(const char* data, std::size_t size);
    static constexpr std::chrono::milliseconds kWriteIdle{60000};
    // Ends the connection; blocked and later calls fail. Any thread.
    void Close() noexcept;
    bool Closed() const noexcept { return FCancel->IsCancelled(); }

private:
    Socket FSocket;
    std::shared_ptr<Cancellation> FCancel;
};

} // namespace vx
