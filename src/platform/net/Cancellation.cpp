/*
 * Lets one thread end another's waits on a descriptor: Cancel sets a flag and writes an eventfd
 * that Wait polls beside the caller's descriptor. Errors, time-outs and cancellation leave Wait as
 * exceptions; a return means the descriptor has events.
 */
#include "platform/net/Cancellation.h"

#include "platform/net/NetError.h"

#include <algorithm>
#include <cerrno>
#include <string>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace vx {

Cancellation::Cancellation() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
    if (fd_ < 0)
        RaiseNetError("eventfd", errno);
}

Cancellation::~Cancellation() { ::close(fd_); }

void Cancellation::Cancel() noexcept
{
    if (cancelled_.exchange(true))
        return;
    // The counter is never read, so it stays readable for every later wait.
    const std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(fd_, &one, sizeof one);
}

void Cancellation::Check() const
{
    if (cancelled_)
        RaiseCancelled();
}

Cancellation::Deadline Cancellation::After(std::chrono::milliseconds timeout)
{
    if (timeout.count() <= 0)
        return std::nullopt;
    return std::chrono::steady_clock::now() + timeout;
}

short Cancellation::Wait(int fd, short events, Deadline deadline, const char* what) const
{
    for (;;) {
        Check();
        int ms = -1;
        if (deadline) {
            // Worked out anew each round, so an EINTR doesn't lengthen the wait. Rounded up: 0.4
            // ms left polls for 1, not 0, which would spin.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                throw ENetError(std::string(what) + ": timed out", ENetError::Kind::TimedOut);
            // Capped to fit poll's int; a longer wait takes further rounds.
            ms = static_cast<int>(std::min<long long>(left.count(), 1 << 30));
        }
        pollfd fds[2] = {{fd, events, 0}, {fd_, POLLIN, 0}};
        const int r = ::poll(fds, 2, ms);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            RaiseNetError(what, errno);
        }
        // Looked at first, so cancellation wins when both are ready.
        if (fds[1].revents != 0)
            RaiseCancelled();
        // May hold POLLERR or POLLHUP, which poll reports unasked.
        if (fds[0].revents != 0)
            return fds[0].revents;
    }
}

} // namespace vx
