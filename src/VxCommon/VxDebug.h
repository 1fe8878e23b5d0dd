// Diagnostics and small utilities every part of the framework leans on.
#pragma once

#include "platform/com/Errors.h"
#include "platform/com/Variant.h"

#include <cstdarg>
#include <cstdint>
#include <filesystem>
#include <string_view>

namespace vx {

// Kinds of log lines the framework writes.
inline constexpr std::uint8_t kDebugNormal = 0;
inline constexpr std::uint8_t kDebugError = 2;
inline constexpr std::uint8_t kDebugEventBus = 27;

// Writes one line to the optional debug-log library; nothing when it is absent.
void DebugMsg(std::string_view text, std::uint8_t kind = kDebugNormal);
// printf-style pattern; %s takes an 8-bit text.
void DebugMsg(std::uint8_t kind, const char* pattern, ...) __attribute__((format(printf, 2, 3)));
// Hands an option and its value to the debug-log library; nothing when it is absent.
void DebugOption(std::uint8_t option, std::int32_t value);

// The framework's exception: a plain exception with a message.
class TVxException : public Exception {
public:
    using Exception::Exception;
};

// Raises TVxException with the text (through a COM member: 0x8000FFFF with the text).
[[noreturn]] void RaiseVxError(const WideString& text);

// 0x80049C40 plus the XMPP error code taken as an unsigned 16-bit number.
constexpr HRESULT OxelErrorCodeToHResult(std::int32_t code)
{
    return static_cast<HRESULT>(0x80049C40u + static_cast<std::uint16_t>(code));
}

// Null or Empty.
inline bool VarIsNothing(const Variant& v) { return v.IsNothing(); }

inline bool SameGUID(const GUID& a, const GUID& b) { return a == b; }

// Size of a file opened for reading without blocking other readers or writers;
// raises EOleSysError when the file cannot be opened.
std::int64_t QueryFileSize(const std::filesystem::path& path);

// Decimal, or hexadecimal with a leading "$" or "0x"; `def` when it is not a 32-bit integer.
std::int32_t VxTryStrToInt(WideStringView text, std::int32_t def);

} // namespace vx
