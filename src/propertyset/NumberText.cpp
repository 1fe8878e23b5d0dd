/*
 * Wraps the C library's number readers and std::to_chars so that decimal points do not follow the
 * process locale. Each reader copies its view first, because the C functions need a terminating
 * NUL.
 */
#include "propertyset/NumberText.h"

#include <charconv>
#include <cstdlib>
#include <locale.h>

namespace sharbox {

namespace {

locale_t CLocale()
{
    // Made once, on first use, and kept until the process ends.
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", nullptr);
    return locale;
}

} // namespace

std::int64_t ParseCInteger(std::string_view text)
{
    const std::string s(text);
    return std::strtoll(s.c_str(), nullptr, 0);
}

std::uint64_t ParseCUnsigned(std::string_view text)
{
    const std::string s(text);
    return std::strtoull(s.c_str(), nullptr, 0);
}

double ParseCDouble(std::string_view text)
{
    const std::string s(text);
    return strtod_l(s.c_str(), nullptr, CLocale());
}

bool IsWholeNumber(std::string_view text)
{
    const std::string s(text);
    char* end = nullptr;
    strtod_l(s.c_str(), &end, CLocale());
    // An unmoved end pointer means no number was read, which a result of 0 alone could not tell.
    if (end == s.c_str())
        return false;
    while (*end == ' ' || *end == '\t')
        ++end;
    return *end == '\0';
}

std::string FormatRoundTrip(double value)
{
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

std::string FormatRoundTrip(float value)
{
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

std::string FormatFixed(double value)
{
    // The longest finite result has a sign, 309 digits, a point and six decimals: 317 characters.
    char buffer[400];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 6);
    if (result.ec != std::errc())
        return FormatRoundTrip(value);
    return std::string(buffer, result.ptr);
}

} // namespace sharbox
