// Pinyin initials of Chinese characters and the legacy-code-page text
// comparison the trees sort and search by. Any thread.
#pragma once

#include "platform/text/WideString.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace vx::host {

// The legacy code page whose byte order gives the pinyin order of most Chinese names.
inline constexpr const char* kTreeCodePage = "GBK";

// The capital letter of the pinyin section of the first level of GB 2312
// that holds `code` (first byte * 256 + second byte); 0 outside all sections.
char PinyinInitial(std::uint16_t code);

// True when the character is a double-byte character of the legacy code page.
bool IsDoubleByteChar(char16_t c);

// Letters a to z without regard to case, every other byte by its value;
// negative, 0 or positive.
int CompareText(std::string_view a, std::string_view b);

// The text in the legacy code page with each double-byte character replaced
// by its pinyin initial (one byte per character).
std::string PinyinInitials(WideStringView text);

} // namespace vx::host
