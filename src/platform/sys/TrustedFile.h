// Whether a file that decides which code runs (a module, the class registry)
// may be trusted. Any thread.
#pragma once

#include <filesystem>
#include <string>

namespace vx {

// Empty when the file, links followed, is a regular file owned by this user
// or root that neither group nor others may write, in a folder of the same
// kind; else why not ("writable by others", ...). A missing file has a reason too.
std::string UntrustedReason(const std::filesystem::path& file);

// The same for a folder alone.
std::string UntrustedFolderReason(const std::filesystem::path& folder);

} // namespace vx
