// Numbers as the file format and the configuration nodes read and write
// them: C-library integer reading with its base detection, and decimal
// numbers that read back exactly, whatever the process locale.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace sharbox {

// strtoll/strtoull with base 0: "0x" hexadecimal, a leading "0" octal, else
// decimal; leading blanks and a sign allowed, reading stops at the first
// character that does not fit; 0 when there is no number.
std::int64_t ParseCInteger(std::string_view text);
std::uint64_t ParseCUnsigned(std::string_view text);
// strtod in the C locale; 0 when there is no number.
double ParseCDouble(std::string_view text);
// True when the whole text (blanks aside) is one decimal number.
bool IsWholeNumber(std::string_view text);

// The shortest text that reads back as the same double.
std::string FormatRoundTrip(double value);
// The shortest text that reads back as the same single.
std::string FormatRoundTrip(float value);
// "%f": six decimals, a point whatever the locale.
std::string FormatFixed(double value);

} // namespace sharbox
