// Whole-file reads and writes of the set files. A write goes to a temporary
// file in the same folder, is flushed and renamed over the old file, so a
// crash leaves the old file or the new one, never a torn one.
#pragma once

#include "propertyset/ByteBuffer.h"

#include <filesystem>
#include <optional>
#include <string>

namespace sharbox {

// The largest set file read.
inline constexpr std::size_t kMaxSetFileSize = 64u << 20;

// 0 on success, else the system error (errno). A new file is readable by its
// owner only; a replaced file keeps its permissions.
int WriteFileAtomically(const std::filesystem::path& path, ByteView data);

// Removes the temporary files that writes of `path` left behind when the
// process died before its rename. Call only while holding the file's lock,
// so that no write of it is under way.
void RemoveStaleTemporaries(const std::filesystem::path& path);

// The bytes of a regular file of at most `limit` bytes; nothing (and the
// system error in `error`, EFBIG when too large) otherwise.
std::optional<std::string> ReadWholeFile(const std::filesystem::path& path, std::size_t limit, int& error);

} // namespace sharbox
