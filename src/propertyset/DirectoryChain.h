// Creates a folder together with its missing parents.
#pragma once

#include <string_view>

namespace sharbox {

// 0 when the folder exists afterwards (or something of that name already
// did); otherwise the system error (errno). An empty path, or one whose
// missing parent cannot be named, gives EINVAL.
int CreateDirectoryChain(std::string_view path);

} // namespace sharbox
