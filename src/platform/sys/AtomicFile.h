// Whole-file writes that a crash cannot tear: the bytes go to a temporary
// file in the same folder, are flushed to the disk and renamed over the
// target, so the target holds the old bytes or the new ones. Any thread.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace vx {

// 0 on success, else the system error (errno); nothing is left behind on
// failure. A new file is readable by its owner only; a replaced file keeps
// its permissions.
int WriteFileAtomically(const std::filesystem::path& path, std::string_view data);

// True when `candidate` is the name of a temporary file that a write of the
// file named `name` makes (and leaves behind when the process dies first).
bool IsTemporaryOf(const std::string& candidate, const std::string& name);

// Removes the temporary files that writes of `path` left behind when the
// process died before its rename. Call only while no write of it is under way.
void RemoveStaleTemporaries(const std::filesystem::path& path);

} // namespace vx
