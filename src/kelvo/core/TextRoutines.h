// Small text routines of the program: sizes and durations as text, version
// numbers, GUID texts and the 16-bit CRC that names user folders. Any thread.
#pragma once

#include "platform/com/Types.h"
#include "platform/text/WideString.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace vx::host {

// "500.0B", "1.5K", "3.0G": one decimal and a unit letter of "BKMG", dividing
// by 1024 while above 1024 (a size of 1024 GiB or more stays in "G").
std::string FormatFileSize(std::int64_t bytes);
// "999 ms", "1.0 sec", "1.0 min", "1.0 hour", "1.0 day"; negative: the ms form.
std::string FormatDuration(std::int64_t milliseconds);
// "a.b.c.d" as a in the lowest byte, then b, c, d; missing parts are 0.
// Raises vx::Exception for a part that is not a number.
std::int32_t ParseVersion(std::string_view version);

// The program's own base64 alphabet: remembered passwords and message-store
// table names depend on it, so it never changes. It names SQLite tables, whose
// names ignore ASCII letter case, so it holds one case of letters only, no
// quote and no "=".
inline constexpr std::string_view kProgramAlphabet = "k3m!x7q#b$9z%w(f)5*j+t,p-2.h/v:8;c<n>g?0@r[d\\s]1^y_l{4|e}6~uai&o";

// 32 capital hexadecimal digits without braces and dashes.
WideString SimpleGUID(const GUID& guid);
WideString CreateSimpleGUID();

// CRC-16 over polynomial 0x1021, most significant bit first, each byte added
// after the shift without a final pass of zero bytes ("abc" gives 0x1EE4).
std::uint16_t Crc16(const void* bytes, std::size_t count);
std::uint16_t StrCrc16(std::string_view text);

// Local date and time as a day count from 1899-12-30 (the fraction the time of day).
double NowAsDateTime();
// "yyyy-MM-dd H:mm:ss"; reading answers false for any other text.
std::string FormatDateTime(double dateTime);
bool ParseDateTime(std::string_view text, double& dateTime);

} // namespace vx::host
