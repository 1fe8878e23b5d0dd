// Class registration checks over the per-user class registry. Any thread.
#include "kelvo/core/ComServer.h"

#include "VxCommon/VxDebug.h"
#include "platform/com/ClassRegistry.h"
#include "platform/com/ComCreate.h"

namespace vx::host {

// Looks a class up in the per-user registry afresh at each call, keeping no state here, and
// registers a module file, turning a failed or raising registration into false.
bool IsClassRegistered(const CLSID& clsid) { return ClassRegistry::Instance().FindClass(clsid).has_value(); }

std::filesystem::path GetInprocServerPath(const CLSID& clsid)
{
    const auto entry = ClassRegistry::Instance().FindClass(clsid);
    return entry ? entry->module : std::filesystem::path();
}

bool RegisterComServer(const std::filesystem::path& module)
{
    DebugMsg(module.string());
    std::error_code ec;
    // The error_code form answers false for a missing path instead of raising.
    if (!std::filesystem::is_regular_file(module, ec))
        return false;
    try {
        return Succeeded(RegisterServer(module));
    } catch (...) {
        return false;
    }
}

} // namespace vx::host
