/*
 * Ties a registry entry to an object's lifetime, from registration to removal.
 */
#include "platform/loop/MessageTarget.h"

#include "platform/loop/MessageLoop.h"
#include "platform/loop/TargetRegistry.h"

namespace vx {

MessageTarget::MessageTarget(WindowProc proc, DropProc dropped)
    : handle_(TargetRegistry::Instance().Add(std::move(proc), std::move(dropped)))
{
}

MessageTarget::~MessageTarget()
{
    // Before KillTimers: an unknown handle gets no new timer, so none can slip in behind it.
    TargetRegistry::Instance().Remove(handle_);
    KillTimers(handle_);
}

void MessageTarget::SetProcedure(WindowProc proc) { TargetRegistry::Instance().SetProcedure(handle_, std::move(proc)); }

} // namespace vx
