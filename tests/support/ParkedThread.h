// Whether a thread of this process is blocked on a lock, for tests that hold
// one thread and must know another waits behind it. Any thread.
#pragma once

#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

namespace vxtest {

// The calling thread's id, as /proc names it.
inline pid_t CurrentTid() noexcept { return static_cast<pid_t>(::syscall(SYS_gettid)); }

// Waits (at most 20 s) until the thread `tid` names has either set `done` or
// is parked on a lock (in a futex wait). A thread blocked on a mutex sends no
// event, so its state is read from /proc every millisecond; what the caller
// concludes never depends on how long anything took.
inline bool WaitParkedOrDone(const std::atomic<pid_t>& tid, const std::atomic<bool>& done)
{
    const auto parked = [&] {
        const pid_t t = tid.load();
        if (t == 0)
            return false;
        std::ifstream in("/proc/self/task/" + std::to_string(t) + "/syscall");
        long nr = -1;
        unsigned long futexArg = 0, op = 0;
        if (!(in >> nr >> std::hex >> futexArg >> op))
            return false;
        constexpr unsigned long kWait = 0, kWaitBitset = 9, kPrivate = 128;
        return nr == SYS_futex && ((op & ~kPrivate) == kWait || (op & ~kPrivate) == kWaitBitset);
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done && !parked()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace vxtest
