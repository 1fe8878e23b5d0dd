// Forwarding of log lines to the optional debug-log library beside the program.
#pragma once

#include <cstdint>
#include <string_view>

namespace vx {

// File name of the debug-log library, looked for in the program's folder.
// KELVO_DEBUGLOG names another file (a bare name: in the program's folder).
// It loads as every module does, only when nobody but the user or the system
// can change it (ModuleLoader::Load); a refused one is named on the error
// output, as no log takes the line.
inline constexpr const char* kDebugLogLibrary = "vxdebuglog.so";

// Its exports, called with the standard calling convention.
using DebugMsgFn = void (*)(const char* text, std::uint8_t kind);
using DebugOptionFn = void (*)(std::uint8_t option, std::int32_t value);

// Writes one line; nothing happens when the library or its export is missing.
// Callable from any thread; adds no lock of its own.
void DebugLogWrite(std::string_view text, std::uint8_t kind);
// Hands an option and its value to the library; nothing when it or its export is missing.
void DebugLogOption(std::uint8_t option, std::int32_t value);
// True when the library and its "DebugMsg" export were found.
bool DebugLogLoaded();

} // namespace vx
