#include "REZAVoz/oxel/xml/XmlChars.h"

#include <array>

namespace vx {

namespace {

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
        const bool first = i == 0;
        char32_t c = name[i];
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 >= name.size() || name[i + 1] < 0xDC00 || name[i + 1] > 0xDFFF)
                return false;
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
    return text.size() >= prefix.size() && SameTextAsciiWide(text.substr(0, prefix.size()), prefix);
}

} // namespace vx
