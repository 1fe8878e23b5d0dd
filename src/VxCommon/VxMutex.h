// A named mutex shared by the user's threads and processes.
#pragma once

#include "platform/sys/NamedMutex.h"

#include <cstdint>
#include <string>

namespace vx {

// Callers wait with WaitFor, then Acquire, do their work and Release.
class TVxMutex {
public:
    explicit TVxMutex(const std::string& name);

    // 0: owned now; 1: timed out; 3: the wait failed (LastError says why).
    // A holder that died has released it, so 2 (abandoned) is never seen.
    int WaitFor(std::uint32_t timeoutMs);
    // Ownership is taken by WaitFor; the handle is kept as it is.
    void Acquire() {}
    void Release();

    const std::string& Name() const { return name_; }
    std::uint32_t LastError() const { return lastError_; }

private:
    std::string name_;
    NamedMutex mutex_;
    std::uint32_t lastError_ = 0;
    int held_ = 0;
};

} // namespace vx
