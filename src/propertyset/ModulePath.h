// Where the library file lives (no length limit on the path).
#pragma once

#include <string>

namespace sharbox {

// Path of the loaded file that contains `address` (this library when none is
// given); empty when it cannot be found.
std::string GetModulePath(const void* address = nullptr);
// The module's path up to and including its last "/".
std::string GetModuleFolder(const void* address = nullptr);

} // namespace sharbox
