// Scoped wait on a WaitableHandle: released at the end of the scope only when
// the wait succeeded.
#pragma once

#include "platform/sys/WaitableHandle.h"

namespace vx {

class WaitLock {
public:
    WaitLock(WaitableHandle& handle, std::chrono::milliseconds timeout)
        : handle_(handle), failed_(!handle.Wait(timeout)) {}
    ~WaitLock()
    {
        if (!failed_)
            handle_.Release();
    }
    WaitLock(const WaitLock&) = delete;
    WaitLock& operator=(const WaitLock&) = delete;

    bool Failed() const { return failed_; }

private:
    WaitableHandle& handle_;
    bool failed_;
};

} // namespace vx
