// A one-way switch that wakes every wait of a connection: once Cancel has
// been called (from any thread), blocked and later waits end at once.
#pragma once

#include "platform/sys/Clock.h"

#include <atomic>
#include <cstdint>
#include <chrono>
#include <optional>

namespace vx {

class Cancellation {
public:
    Cancellation();
    ~Cancellation();
    Cancellation(const Cancellation&) = delete;
    Cancellation& operator=(const Cancellation&) = delete;

    // Any thread; never blocks.
    void Cancel() noexcept;
    bool IsCancelled() const noexcept { return cancelled_; }
    // Readable once cancelled; for waits that poll several descriptors.
    int Fd() const noexcept { return fd_; }
    // Raises the cancelled error when cancelled.
    void Check() const;

    using Deadline = std::optional<std::chrono::steady_clock::time_point>;
    // Waits until `fd` is ready for `events` (poll flags). Raises the
    // cancelled error when cancelled first, a time-out error when the
    // deadline passes first. Returns the poll's revents.
    short Wait(int fd, short events, Deadline deadline, const char* what) const;

    static Deadline After(std::chrono::milliseconds timeout);

private:
    int fd_;
    std::atomic<bool> cancelled_{false};
};

} // namespace vx
