/*
 * Checks names and character references against the characters XML 1.0 allows, and compares text
 * without regard to ASCII case. IsXmlName in the header settles pure ASCII names itself and passes
 * the rest here whole, so the name check starts again at the first character.
 */
#include "REZAVoz/oxel/xml/XmlChars.h"

#include <array>
#include <cstdint>

namespace vx {

namespace {

// Takes whole code points, so surrogate pairs must be joined before the call. The gaps are
// deliberate: 0xD7 and 0xF7, for instance, are signs, not letters.
bool IsNameStart5(char32_t c) noexcept
{
    if (c < 0x80)
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == ':' || c == '_';
    return (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) ||
           (c >= 0x370 && c <= 0x37D) || (c >= 0x37F && c <= 0x1FFF) || (c >= 0x200C && c <= 0x200D) ||
           (c >= 0x2070 && c <= 0x218F) || (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) ||
           (c >= 0xF900 && c <= 0xFDCF) || (c >= 0xFDF0 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0xEFFFF);
}

bool IsNameChar5(char32_t c) noexcept
{
    if (IsNameStart5(c))
        return true;
    return c == '-' || c == '.' || (c >= '0' && c <= '9') || c == 0xB7 || (c >= 0x300 && c <= 0x36F) ||
           (c >= 0x203F && c <= 0x2040);
}

constexpr char16_t LowerAscii16(char16_t c) noexcept
{
    return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c;
}

} // namespace

bool xmlchars::IsXmlNameBeyondAscii(WideStringView name) noexcept
{
    // The first character must also be one the scanner reads as a name start,
    // so that whatever we write reads back.
    if (name.empty() || !IsNameStartChar(name[0]))
        return false;
    for (size_t i = 0; i < name.size(); ++i) {
        // Noted before a surrogate pair moves i on to its second half.
        const bool first = i == 0;
        char32_t c = name[i];
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 >= name.size() || name[i + 1] < 0xDC00 || name[i + 1] > 0xDFFF)
                return false;
            // The pair D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. Its low half is then
            // skipped, or the next round would refuse it as unpaired.
            c = 0x10000 + ((c - 0xD800) << 10) + (name[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            return false;
        }
        if (first ? !IsNameStart5(c) : !IsNameChar5(c))
            return false;
    }
    return true;
}

bool SameTextAsciiWide(WideStringView a, WideStringView b) noexcept
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (LowerAscii16(a[i]) != LowerAscii16(b[i]))
            return false;
    return true;
}

bool StartsTextAsciiWide(WideStringView text, WideStringView prefix) noexcept
{
    // The length test comes first; an empty prefix fits every text.
    return text.size() >= prefix.size() && SameTextAsciiWide(text.substr(0, prefix.size()), prefix);
}

bool IsAllowedCharReference(WideStringView name) noexcept
{
    if (name.empty() || name[0] != u'#')
        return false;
    const bool hex = name.size() > 1 && name[1] == u'x';
    const WideStringView digits = name.substr(hex ? 2 : 1);
    if (digits.empty())
        return false;
    std::uint32_t v = 0;
    for (const char16_t d : digits) {
        const int value = d >= u'0' && d <= u'9'            ? d - u'0'
                          : hex && d >= u'a' && d <= u'f' ? d - u'a' + 10
                          : hex && d >= u'A' && d <= u'F' ? d - u'A' + 10
                                                           : -1;
        // Testing v before it grows keeps the product within 32 bits however many digits follow.
        // #x110000 passes this test at its last digit and is refused by the ranges below.
        if (value < 0 || v > 0x10FFFF)
            return false;
        v = v * (hex ? 16 : 10) + static_cast<std::uint32_t>(value);
    }
    // Zero, surrogates, U+FFFE and U+FFFF fall outside these ranges; #x41 gives 4 * 16 + 1 = 65
    // and is accepted.
    return v == 0x9 || v == 0xA || v == 0xD || (v >= 0x20 && v <= 0xD7FF) || (v >= 0xE000 && v <= 0xFFFD) ||
           (v >= 0x10000 && v <= 0x10FFFF);
}

} // namespace vx
