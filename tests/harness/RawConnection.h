// A plain TCP connection for poking at the test server byte by byte.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace vxtest {

class RawConnection {
public:
    // Connects to a numeric host and port; throws std::runtime_error on failure.
    // Every read and write gives up after `bound` (a hung server must not hang the test).
    RawConnection(const std::string& host, std::uint16_t port,
        std::chrono::seconds bound = std::chrono::seconds(15));
    ~RawConnection();
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    int Fd() const { return fd_; }
    // Sends all of `data`; throws std::runtime_error on failure.
    void Send(std::string_view data);
    // Reads until `marker` has arrived, the peer closes, or the bound passes;
    // returns everything read (the caller checks for the marker).
    std::string ReadUntil(std::string_view marker);

private:
    int fd_ = -1;
};

} // namespace vxtest
