/*
 * Writes date values as the legacy "yyyymmddThh:nn:ss" stamp, reads such stamps back, and cuts
 * text into pieces. The two stamp functions are not mirror images: the writer prints the value
 * without a zone change, while the reader takes the stamp as UTC and gives local time. The
 * splitter is independent of both.
 */
#include "REZAVoz/oxel/session/JabberUtils.h"

#include <cmath>
#include <cstdio>

namespace vx {

WideString DateTimeToJabber(TDateTime value)
{
    // Days since 1899-12-30 to a civil date (proleptic Gregorian).
    const double whole = std::floor(value);
    long long days = static_cast<long long>(whole) - 25569; // days since 1970-01-01
    long long secs = std::llround((value - whole) * 86400.0);
    // Rounding can reach a full day: a fraction of 0.999999 is 86399.9136 seconds, rounded to
    // 86400, which must become 00:00:00 of the next day.
    if (secs >= 86400) {
        secs -= 86400;
        ++days;
    }
    // Years are counted from 1 March here, so the leap day falls at a year's end. The value
    // 25569.5 has days 0, z 719468, era 4, yoe 369, doy 306 and mp 10: that is 1 January, and the
    // year 1969 moves up to 1970.
    const long long z = days + 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const long long doe = z - era * 146097;
    const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    long long y = yoe + era * 400;
    const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long long mp = (5 * doy + 2) / 153;
    const long long d = doy - (153 * mp + 2) / 5 + 1;
    const long long m = mp < 10 ? mp + 3 : mp - 9;
    if (m <= 2)
        ++y;
    char buf[128];
    std::snprintf(buf, sizeof buf, "%04lld%02lld%02lldT%02lld:%02lld:%02lld", y, m, d, secs / 3600, secs / 60 % 60,
                  secs % 60);
    return Utf8ToWide(buf);
}

TDateTime JabberUtils::JabberToDateTime(WideStringView text)
{
    // Fixed positions: year 1-4, month 5-6, day 7-8, time 10-17 ("hh:nn:ss").
    const auto number = [&](size_t from, size_t len) {
        if (from + len > text.size())
            throw EConvertError("'" + WideToUtf8(text) + "' is not a valid date and time");
        int v = 0;
        for (size_t i = from; i < from + len; ++i) {
            if (text[i] < u'0' || text[i] > u'9')
                throw EConvertError("'" + WideToUtf8(text) + "' is not a valid date and time");
            v = v * 10 + (text[i] - u'0');
        }
        return v;
    };
    const int year = number(0, 4);
    const int month = number(4, 2);
    const int day = number(6, 2);
    const int hour = number(9, 2);
    const int minute = number(12, 2);
    const int second = number(15, 2);
    // number(15, 2) has already required 17 characters, so both indexes exist.
    if (text[11] != u':' || text[14] != u':')
        throw EConvertError("'" + WideToUtf8(text) + "' is not a valid time");
    TDateTime utc = 0;
    if (!TryEncodeDateTime(year, month, day, hour, minute, second, 0, utc))
        return NowLocal();
    return UTCToLocalDateTime(utc);
}

// Blanks inside the text stay unless they are separators: " a, b " cut at a comma gives "a" and "
// b". The list is not emptied first.
void split(WideStringView text, std::vector<WideString>& list, WideStringView separators)
{
    const auto blank = [](char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    WideString piece;
    for (const char16_t c : text) {
        if (separators.find(c) != WideStringView::npos) {
            if (!piece.empty())
                list.push_back(std::move(piece));
            piece.clear();
        } else {
            piece += c;
        }
    }
    if (!piece.empty())
        list.push_back(std::move(piece));
}

} // namespace vx
