/*
 * Holds the procedures by handle behind one mutex and hands them out as shared pointers, so that a
 * caller can run one with the mutex free while Remove or SetProcedure takes it out of the table.
 */
#include "platform/loop/TargetRegistry.h"

namespace vx {

TargetRegistry& TargetRegistry::Instance()
{
    static TargetRegistry registry;
    return registry;
}

HWND TargetRegistry::Add(WindowProc proc, DropProc dropped)
{
    std::lock_guard lock(mutex_);
    // A removed number isn't put back, so a late message doesn't reach a newer target.
    const HWND h = next_++;
    targets_.emplace(h, std::make_shared<const WindowProc>(std::move(proc)));
    if (dropped)
        dropped_.emplace(h, std::make_shared<const DropProc>(std::move(dropped)));
    return h;
}

void TargetRegistry::Remove(HWND handle)
{
    // Released after the lock.
    std::shared_ptr<const WindowProc> gone;
    // Declared before the lock, thus destroyed after it: what a procedure captured may call back
    // into the registry as it goes, and the mutex isn't recursive.
    std::shared_ptr<const DropProc> goneDrop;
    std::lock_guard lock(mutex_);
    if (auto it = targets_.find(handle); it != targets_.end()) {
        gone = std::move(it->second);
        targets_.erase(it);
    }
    if (auto it = dropped_.find(handle); it != dropped_.end()) {
        goneDrop = std::move(it->second);
        dropped_.erase(it);
    }
}

void TargetRegistry::SetProcedure(HWND handle, WindowProc proc)
{
    auto p = std::make_shared<const WindowProc>(std::move(proc));
    std::lock_guard lock(mutex_);
    // The swap leaves the old procedure in p, which outlives the lock for the same reason as in
    // Remove.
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

std::shared_ptr<const DropProc> TargetRegistry::FindDropProcedure(HWND handle) const
{
    std::lock_guard lock(mutex_);
    auto it = dropped_.find(handle);
    return it == dropped_.end() ? nullptr : it->second;
}

} // namespace vx
