// Text types and the one place where text changes encoding.
#pragma once

#include <string>
#include <string_view>

namespace vx {

// Wide text (COM interfaces, element trees, JIDs): UTF-16, lengths in code units.
using WideString = std::u16string;
using WideStringView = std::u16string_view;

// UTF-8 <-> UTF-16. Ill-formed input never throws: each bad sequence becomes U+FFFD.
WideString Utf8ToWide(std::string_view utf8);
std::string WideToUtf8(WideStringView wide);
// The same written at `out`, which has room for three bytes per unit of the
// text; the number of bytes written.
size_t WideToUtf8Into(WideStringView wide, char* out) noexcept;
// The length of the longest start of the bytes that is well-formed UTF-8.
size_t ValidUtf8Length(std::string_view utf8) noexcept;
// Appends the longest well-formed start of the bytes to `out`, decoded, and
// returns its length in bytes (what ValidUtf8Length returns).
size_t AppendUtf8AsWide(std::string_view utf8, WideString& out);

// The "system ANSI code page" is UTF-8 here.
inline WideString AnsiToWide(std::string_view s) { return Utf8ToWide(s); }
inline std::string WideToAnsi(WideStringView w) { return WideToUtf8(w); }

// Legacy code pages (e.g. "GBK") through iconv. Throws vx::Exception when the
// code page is unknown; characters it cannot express become '?'.
std::string WideToCodePage(WideStringView wide, const char* codePage);
WideString CodePageToWide(std::string_view bytes, const char* codePage);

// Case mapping and comparison without regard to case (simple Unicode mapping, BMP).
char16_t WideLowerChar(char16_t c);
char16_t WideUpperChar(char16_t c);
WideString WideLowerCase(WideStringView s);
WideString WideUpperCase(WideStringView s);
bool WideSameText(WideStringView a, WideStringView b);
int WideCompareText(WideStringView a, WideStringView b);

// ASCII-only helpers for 8-bit protocol texts.
bool SameTextAscii(std::string_view a, std::string_view b);
std::string LowerAscii(std::string_view s);

// Convenience for literals in code that builds wide text.
inline WideString W(std::string_view utf8) { return Utf8ToWide(utf8); }

} // namespace vx
