#include "VxCommon/VxMutex.h"

#include <cerrno>

namespace vx {

TVxMutex::TVxMutex(const std::string& name) : name_(name), mutex_(NamedMutex::Name{name}) {}

int TVxMutex::WaitFor(std::uint32_t timeoutMs)
{
    errno = 0;
    if (mutex_.Wait(std::chrono::milliseconds(timeoutMs))) {
        ++held_;
        return 0;
    }
    // A lock file that cannot be made or locked is a failure, not a time-out.
    if (errno != 0 && errno != EWOULDBLOCK && errno != ETIMEDOUT) {
        lastError_ = static_cast<std::uint32_t>(errno);
        return 3;
    }
    return 1;
}

void TVxMutex::Release()
{
    // Releasing what this object does not hold does nothing, as ReleaseMutex fails.
    if (held_ == 0)
        return;
    --held_;
    mutex_.Release();
}

} // namespace vx
