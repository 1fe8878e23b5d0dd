#include "platform/loop/TargetRegistry.h"

namespace vx {

TargetRegistry& TargetRegistry::Instance()
{
    static TargetRegistry registry;
    return registry;
}

HWND TargetRegistry::Add(WindowProc proc)
{
    std::lock_guard lock(mutex_);
    const HWND h = next_++;
    targets_.emplace(h, std::make_shared<const WindowProc>(std::move(proc)));
    return h;
}

void TargetRegistry::Remove(HWND handle)
{
    std::shared_ptr<const WindowProc> gone;
    std::lock_guard lock(mutex_);
    if (auto it = targets_.find(handle); it != targets_.end()) {
        gone = std::move(it->second); // released after the lock
        targets_.erase(it);
    }
}

void TargetRegistry::SetProcedure(HWND handle, WindowProc proc)
{
    auto p = std::make_shared<const WindowProc>(std::move(proc));
    std::lock_guard lock(mutex_);
    if (auto it = targets_.find(handle); it != targets_.end())
        std::swap(it->second, p);
}

bool TargetRegistry::Contains(HWND handle) const
{
    std::lock_guard lock(mutex_);
    return targets_.contains(handle);
}

std::shared_ptr<const WindowProc> TargetRegistry::Find(HWND handle) const
{
    std::lock_guard lock(mutex_);
    auto it = targets_.find(handle);
    return it == targets_.end() ? nullptr : it->second;
}

} // namespace vx
