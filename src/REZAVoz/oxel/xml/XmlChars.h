// Character classes and small text helpers shared by the XML code.
#pragma once

#include "platform/text/WideString.h"

namespace vx {

// Tab, line feed, carriage return, blank: the separators of markup.
constexpr bool IsXmlSpace(char16_t c) noexcept
{
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r';
}

// A character that may begin a name when attributes are read (XML 1.0 Appendix B letters).
bool IsNameStartChar(char16_t c) noexcept;

// True when the text is an XML 1.0 (fifth edition) Name that begins with a
// name-start character of the scanner; names are checked before they enter a
// tree so that serialisation cannot change the structure.
bool IsXmlName(WideStringView name) noexcept;

// Characters XML 1.0 does not allow in a document: C0 controls other than tab,
// line feed and carriage return, and U+FFFE, U+FFFF.
constexpr bool IsForbiddenXmlChar(char16_t c) noexcept
{
    return (c < 0x20 && c != u'\t' && c != u'\n' && c != u'\r') || c == 0xFFFE || c == 0xFFFF;
}

// Removes leading and trailing characters up to U+0020.
constexpr WideStringView TrimBlank(WideStringView s) noexcept
{
    size_t b = 0;
    size_t e = s.size();
    while (b < e && s[b] <= u' ')
        ++b;
    while (e > b && s[e - 1] <= u' ')
        --e;
    return s.substr(b, e - b);
}

// TrimBlank as a text of its own.
inline WideString Trimmed(WideStringView s) { return WideString(TrimBlank(s)); }

// Compares letters A..Z without regard to case; every other character exactly.
bool SameTextAsciiWide(WideStringView a, WideStringView b) noexcept;
bool StartsTextAsciiWide(WideStringView text, WideStringView prefix) noexcept;

} // namespace vx
