// Character classes and small text helpers shared by the XML code.
#pragma once

#include "platform/text/WideString.h"

#include <array>

namespace vx {

// Tab, line feed, carriage return, blank: the separators of markup.
constexpr bool IsXmlSpace(char16_t c) noexcept
{
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r';
}

// A character that may begin a name when attributes are read (XML 1.0 Appendix B letters).
bool IsNameStartChar(char16_t c) noexcept;

// A character that may begin an attribute's name (ASCII without a call). The
// stream cutter and the tag scanner both refuse a start tag where anything
// else stands where an attribute would begin.
inline bool StartsAttrName(char16_t c) noexcept
{
    if (c < 0x80)
        return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u':' || c == u'_';
    return IsNameStartChar(c);
}

namespace xmlchars {

// ASCII name characters by table: 1 = may start a name, 2 = may follow.
inline constexpr auto kAsciiName = [] {
    std::array<unsigned char, 128> t{};
    for (int c = 0; c < 128; ++c) {
        const bool start = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == ':' || c == '_';
        const bool follow = start || c == '-' || c == '.' || (c >= '0' && c <= '9');
        t[size_t(c)] = static_cast<unsigned char>((start ? 1 : 0) | (follow ? 2 : 0));
    }
    return t;
}();

// IsXmlName for names with characters beyond ASCII.
bool IsXmlNameBeyondAscii(WideStringView name) noexcept;

} // namespace xmlchars

// True when the text is an XML 1.0 (fifth edition) Name that begins with a
// name-start character of the scanner; names are checked before they enter a
// tree so that serialisation cannot change the structure. ASCII names, the
// common case, are checked here without a call.
inline bool IsXmlName(WideStringView name) noexcept
{
    const size_t n = name.size();
    if (n != 0 && name[0] < 0x80) {
        if (!(xmlchars::kAsciiName[name[0]] & 1))
            return false;
        size_t i = 1;
        for (; i < n && name[i] < 0x80; ++i)
            if (!(xmlchars::kAsciiName[name[i]] & 2))
                return false;
        if (i == n)
            return true;
    }
    return xmlchars::IsXmlNameBeyondAscii(name);
}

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

// A character reference's text between "&" and ";" ("#" and decimal digits,
// or "#x" and hexadecimal ones) names a character a document may hold.
bool IsAllowedCharReference(WideStringView name) noexcept;

// Compares letters A..Z without regard to case; every other character exactly.
bool SameTextAsciiWide(WideStringView a, WideStringView b) noexcept;
bool StartsTextAsciiWide(WideStringView text, WideStringView prefix) noexcept;

} // namespace vx
