// Class registration checks of the program: is a class registered, to which
// module file, and registering a module from its own folder. Any thread.
#pragma once

#include "platform/com/Types.h"

#include <filesystem>
#include <string>

namespace vx::host {

bool IsClassRegistered(const CLSID& clsid);
// The module file registered for the class; empty when it is not registered.
std::filesystem::path GetInprocServerPath(const CLSID& clsid);
// Loads the module and calls its DllRegisterServer; true when that succeeded.
bool RegisterComServer(const std::filesystem::path& module);

} // namespace vx::host
