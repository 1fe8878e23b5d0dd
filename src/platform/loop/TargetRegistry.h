// The module's table of live message targets. The loop resolves a handle here
// at delivery time, so a message to a destroyed target finds nothing.
#pragma once

#include "platform/loop/Message.h"

#include <memory>
#include <mutex>
#include <unordered_map>

namespace vx {

class TargetRegistry {
public:
    static TargetRegistry& Instance();

    HWND Add(WindowProc proc, DropProc dropped = {});
    void Remove(HWND handle);
    void SetProcedure(HWND handle, WindowProc proc);
    bool Contains(HWND handle) const;
    // The procedure, kept alive for the caller even if the target goes
    // during the call; none for an unknown handle.
    std::shared_ptr<const WindowProc> Find(HWND handle) const;
    // The target's drop procedure, kept alive the same way; none for an
    // unknown handle or a target without one.
    std::shared_ptr<const DropProc> FindDropProcedure(HWND handle) const;

private:
    mutable std::mutex mutex_;
    std::unordered_map<HWND, std::shared_ptr<const WindowProc>> targets_;
    std::unordered_map<HWND, std::shared_ptr<const DropProc>> dropped_;
    HWND next_ = 1;
};

} // namespace vx
