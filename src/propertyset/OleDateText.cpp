/*
 * Converts OLE dates to text and back by splitting them into a calendar day and a time of day.
 * Calendar dates pass through a count of days from 1970-01-01, which a fixed offset turns into OLE
 * days. Reading tries a date, then a time in what is left, and takes the text as a plain day
 * number only when neither form fits its start.
 */
#include "propertyset/OleDateText.h"

#include "propertyset/NumberText.h"

#include <cmath>
#include <cstdint>
#include <cstdio>

namespace sharbox {

namespace {

// Days between 1899-12-30 (OLE day 0) and 1970-01-01.
constexpr std::int64_t kUnixEpochOleDay = 25569;
constexpr double kMinOleDate = -657434.0; // 100-01-01
constexpr double kMaxOleDate = 2958466.0; // 10000-01-01

// Counts years from March, so that the leap day comes last, in eras of 400 years or 146097 days.
// 1970-01-01 becomes day 306 of year 369 in era 4: 584388 + 135080 - 719468 = 0.
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d)
{
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// The inverse of DaysFromCivil; the shift by 146096 makes the era round down for negative days
// too.
void CivilFromDays(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d)
{
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // Takes the leap days out before dividing. On an era's last day, 146096 - 100 + 4 - 1 = 145999
    // gives year 399, where a plain division by 365 would give 400.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    // Months 10 and 11 counted from March are January and February, which belong to the next
    // calendar year.
    m = mp < 10 ? mp + 3 : mp - 9;
    y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2);
}

// An OLE date holds the day in its integer part and the time of day in the
// magnitude of its fraction, also before day 0 (-1.25 is 1899-12-29 06:00).
double Compose(std::int64_t day, double dayFraction)
{
    return day >= 0 ? static_cast<double>(day) + dayFraction : static_cast<double>(day) - dayFraction;
}

// Takes digits off the front of the view, up to the limit, and leaves the rest for the caller; the
// limit also keeps the number from overflowing.
bool ReadUnsigned(std::string_view& t, unsigned& out, size_t maxDigits)
{
    size_t n = 0;
    out = 0;
    while (n < t.size() && n < maxDigits && t[n] >= '0' && t[n] <= '9')
        out = out * 10 + static_cast<unsigned>(t[n++] - '0');
    t.remove_prefix(n);
    return n > 0;
}

std::string_view Trim(std::string_view t)
{
    while (!t.empty() && (t.front() == ' ' || t.front() == '\t'))
        t.remove_prefix(1);
    while (!t.empty() && (t.back() == ' ' || t.back() == '\t'))
        t.remove_suffix(1);
    return t;
}

} // namespace

std::string OleDateToText(double date)
{
    // Written as a negated range test so that NaN is turned away too, before the cast to an
    // integer.
    if (!(date >= kMinOleDate && date < kMaxOleDate))
        return {}; // no calendar date: nothing a reader could take
    std::int64_t day = static_cast<std::int64_t>(std::trunc(date));
    std::int64_t seconds = std::llround(std::fabs(date - std::trunc(date)) * 86400.0);
    // A time that rounds up to midnight belongs to the next calendar day.
    std::int64_t calendar = day;
    // For 1.999999 the time rounds to 86400 seconds, so the text is that of day 2, 1900/1/1.
    if (seconds >= 86400) {
        seconds -= 86400;
        ++calendar;
    }
    std::int64_t y = 0;
    unsigned m = 0, d = 0;
    CivilFromDays(calendar - kUnixEpochOleDay, y, m, d);
    std::string text;
    // Day 0 at midnight still gets its date, 1899/12/30; otherwise its text would be empty, like
    // that of a value out of range.
    if (calendar != 0 || seconds == 0)
        text = std::to_string(y) + "/" + std::to_string(m) + "/" + std::to_string(d);
    if (seconds != 0) {
        char buffer[16];
        std::snprintf(buffer, sizeof buffer, "%d:%02d:%02d", static_cast<int>(seconds / 3600),
                      static_cast<int>(seconds / 60 % 60), static_cast<int>(seconds % 60));
        if (!text.empty())
            text += ' ';
        text += buffer;
    }
    return text;
}

std::optional<double> OleDateFromText(std::string_view text)
{
    text = Trim(text);
    if (text.empty())
        return std::nullopt;
    std::string_view t = text;
    std::int64_t day = 0;
    double fraction = 0;
    bool any = false;

    // Date part: Y/M/D or Y-M-D.
    {
        std::string_view probe = t;
        unsigned y = 0, m = 0, d = 0;
        // A separator after the first number commits the text to being a date: from here a mistake
        // ends the reading. "10:30" has none and goes on to the time part.
        if (ReadUnsigned(probe, y, 4) && !probe.empty() && (probe.front() == '/' || probe.front() == '-')) {
            const char separator = probe.front();
            probe.remove_prefix(1);
            if (!ReadUnsigned(probe, m, 2) || probe.empty() || probe.front() != separator)
                return std::nullopt;
            probe.remove_prefix(1);
            if (!ReadUnsigned(probe, d, 2) || y < 100 || m < 1 || m > 12 || d < 1)
                return std::nullopt;
            std::int64_t ny = 0;
            unsigned nm = 0, nd = 0;
            // Converting there and back exposes days the month does not have: 2023/2/30 comes back
            // as 3/2 and is refused.
            const std::int64_t days = DaysFromCivil(y, m, d);
            CivilFromDays(days, ny, nm, nd);
            if (nd != d || nm != m)
                return std::nullopt; // 2/30 and the like
            day = days + kUnixEpochOleDay;
            any = true;
            t = probe;
            if (!t.empty()) {
                if (t.front() != ' ' && t.front() != 'T')
                    return std::nullopt;
                t = Trim(t.substr(1));
            }
        }
    }
    // Time part: H:MM[:SS[.fff]].
    if (!t.empty()) {
        std::string_view probe = t;
        unsigned h = 0, mi = 0, s = 0;
        // "45306.5" has no colon after its first two digits and is read as a day number; after a
        // date the same text is refused.
        if (!ReadUnsigned(probe, h, 2) || probe.empty() || probe.front() != ':') {
            if (any || !IsWholeNumber(text))
                return std::nullopt;
            return ParseCDouble(text); // a plain day number
        }
        probe.remove_prefix(1);
        if (!ReadUnsigned(probe, mi, 2))
            return std::nullopt;
        double secondFraction = 0;
        if (!probe.empty() && probe.front() == ':') {
            probe.remove_prefix(1);
            if (!ReadUnsigned(probe, s, 2))
                return std::nullopt;
            if (!probe.empty() && probe.front() == '.') {
                size_t n = 1;
                while (n < probe.size() && probe[n] >= '0' && probe[n] <= '9')
                    ++n;
                // The added zero makes ".5" read as 0.5 and a lone point as 0.
                secondFraction = ParseCDouble("0" + std::string(probe.substr(0, n)));
                probe.remove_prefix(n);
            }
        }
        if (!probe.empty() || h > 23 || mi > 59 || s > 59)
            return std::nullopt;
        // 10:30:00 is 37800 seconds, or 0.4375 of a day.
        fraction = (h * 3600 + mi * 60 + s + secondFraction) / 86400.0;
        any = true;
    }
    if (!any)
        return std::nullopt;
    return Compose(day, fraction);
}

} // namespace sharbox
