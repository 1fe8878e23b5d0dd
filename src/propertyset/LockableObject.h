// Base of the property and property-set objects: an owner tag, a locked flag
// and an internal unnamed mutex that serialises their file operations.
#pragma once

#include "platform/sys/NamedMutex.h"
#include "platform/sys/WaitLock.h"

#include <atomic>
#include <cstdint>

namespace sharbox {

using vx::NamedMutex;
using vx::WaitableHandle;
using vx::WaitLock;

class LockableObject {
public:
    static constexpr std::uint32_t kNoOwner = 0xF0F0F0F0;
    // How long the owner operations wait for the internal mutex.
    static constexpr std::chrono::milliseconds kInternalWait{500};

    LockableObject() = default;
    virtual ~LockableObject() = default;
    LockableObject(const LockableObject&) = delete;
    LockableObject& operator=(const LockableObject&) = delete;

    // False when another owner holds the lock.
    virtual bool AcquireLock(std::uint32_t owner);
    virtual bool ReleaseLock(std::uint32_t owner);
    virtual bool IsLockedByOther(std::uint32_t owner) const;

    NamedMutex& InternalMutex() { return internal_; }

private:
    std::atomic<std::uint32_t> owner_{kNoOwner};
    std::atomic<bool> locked_{false};
    NamedMutex internal_;
};

} // namespace sharbox
