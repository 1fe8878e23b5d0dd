// Whole-file reads and writes that fail with the platform's file errors.
#pragma once

#include "platform/com/Errors.h"

#include <string>
#include <string_view>

namespace vx {

// The file's bytes; raises `Cannot open file "path". reason` when it cannot be read.
std::string ReadFileBytes(const std::string& path);
// Creates or overwrites the file; raises `Cannot create file "path". reason`.
void WriteFileBytes(const std::string& path, std::string_view bytes);

} // namespace vx
