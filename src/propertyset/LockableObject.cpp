#include "propertyset/LockableObject.h"

#include "platform/sys/WaitLock.h"

namespace sharbox {

bool LockableObject::AcquireLock(std::uint32_t owner)
{
    // Goes on even when the internal mutex cannot be had in time.
    WaitLock guard(internal_, kInternalWait);
    if (IsLockedByOther(owner))
        return false;
    owner_ = owner;
    locked_ = true;
    return true;
}

bool LockableObject::ReleaseLock(std::uint32_t owner)
{
    if (IsLockedByOther(owner))
        return false;
    locked_ = false;
    return true;
}

bool LockableObject::IsLockedByOther(std::uint32_t owner) const
{
    return locked_ && owner_ != owner;
}

} // namespace sharbox
