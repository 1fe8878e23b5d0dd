/*
 * Reads integers and flags from text without raising: what does not fit the expected form becomes
 * 0 or false. SToInt and SafeBool trim blanks first, while SafeInt rejects them.
 */
#include "REZAVoz/oxel/xml/ValueReaders.h"

#include "REZAVoz/oxel/xml/XmlChars.h"

namespace vx {

std::int32_t SafeInt(WideStringView text) noexcept
{
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }
    if (i == text.size())
        return 0;
    std::int64_t v = 0;
    for (; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (c < u'0' || c > u'9')
            return 0;
        v = v * 10 + (c - u'0');
        // Checking after each digit keeps `v` from overflowing however long the text is.
        // 2147483648 passes here because "-2147483648" is valid; without the minus the range check
        // below refuses it.
        if (v > std::int64_t{1} << 31)
            return 0;
    }
    if (negative)
        v = -v;
    if (v > INT32_MAX || v < INT32_MIN)
        return 0;
    return static_cast<std::int32_t>(v);
}

std::int32_t SToInt(WideStringView text) noexcept
{
    return SafeInt(TrimBlank(text));
}

bool SafeBool(WideStringView text) noexcept
{
    const WideStringView t = TrimBlank(text);
    return SameTextAsciiWide(t, u"yes") || SameTextAsciiWide(t, u"true") || SameTextAsciiWide(t, u"ok") ||
           t == u"-1" || t == u"1";
}

bool NameMatch(WideStringView a, WideStringView b) noexcept
{
    return a == b;
}

} // namespace vx
