// Tolerant readers for attribute and preference values.
#pragma once

#include "platform/text/WideString.h"

#include <cstdint>

namespace vx {

// The trimmed text as a decimal 32-bit integer; 0 when it is not one.
std::int32_t SToInt(WideStringView text) noexcept;
// The text as it stands (not trimmed) as a decimal 32-bit integer; 0 when it is not one.
std::int32_t SafeInt(WideStringView text) noexcept;
// True for "yes", "true", "ok", "-1" and "1" (any case, blanks around ignored).
bool SafeBool(WideStringView text) noexcept;
// Equal code unit by code unit.
bool NameMatch(WideStringView a, WideStringView b) noexcept;

} // namespace vx
