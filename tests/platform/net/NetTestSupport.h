// Loopback fakes for the network tests: a listening socket, a one-connection
// server on a thread, blocking helpers on raw descriptors, and an in-memory
// I/O handler whose reads are scripted.
#pragma once

#include "platform/net/IOHandler.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace vxtest {

// A socket listening on 127.0.0.1 at a free port.
class LoopbackListener {
public:
    explicit LoopbackListener(int backlog = 16);
    ~LoopbackListener();
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    std::uint16_t Port() const noexcept { return port_; }
    int Fd() const noexcept { return fd_; }
    // Waits up to 10 s for one connection; -1 when none came.
    int Accept();

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

// Serves one connection with `script` on a thread of its own; the socket
// has a 10 s receive time-out so a broken test ends instead of hanging.
class FakeServer {
public:
    using Script = std::function<void(int fd)>;
    explicit FakeServer(Script script);
    ~FakeServer();
    std::uint16_t Port() const noexcept { return listener_.Port(); }
    // Waits for the script to end.
    void Join();

private:
    LoopbackListener listener_;
    std::thread thread_;
};

// Blocking helpers on a raw descriptor; they throw std::runtime_error.
std::string ReadExact(int fd, std::size_t size);
std::string ReadUntil(int fd, const std::string& terminator);
std::string ReadToEnd(int fd);
void WriteAll(int fd, const std::string& data);
// Echoes what arrives until the peer closes.
void Echo(int fd);

// Reads handed out one per call, in order; 0 once they are used up.
class ScriptedHandler final : public vx::IOHandler {
public:
    explicit ScriptedHandler(std::deque<std::string> reads = {}) : reads_(std::move(reads)) {}
    std::size_t Read(char* buffer, std::size_t size) override;
    void Write(std::string_view data) override;
    void Close() noexcept override { closed = true; }

    std::string written;
    std::size_t writes = 0;
    std::size_t readCalls = 0;
    bool closed = false;

private:
    std::deque<std::string> reads_;
};

} // namespace vxtest
