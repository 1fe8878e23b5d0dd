// A c-ares channel, its library initialised once per process.
#pragma once

#include <ares.h>

#include <chrono>

namespace vx {

class AresChannel {
public:
    // Reads the system's configuration; with a time-out, one try per server.
    explicit AresChannel(std::chrono::milliseconds timeout = std::chrono::milliseconds(0));
    ~AresChannel();
    AresChannel(const AresChannel&) = delete;
    AresChannel& operator=(const AresChannel&) = delete;

    ares_channel Get() const noexcept { return channel_; }

private:
    ares_channel channel_ = nullptr;
};

} // namespace vx
