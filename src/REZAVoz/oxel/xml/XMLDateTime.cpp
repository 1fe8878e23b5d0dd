/*
 * Converts between day-count dates (doubles), calendar fields and text stamps, with whole
 * milliseconds since the Unix epoch as the common middle form. The two text readers build a UTC
 * value, then shift it to local time; the writer goes the other way and prints local fields with
 * their offset. Zone offsets come from the C library, so results depend on the process's time
 * zone. Text that cannot be read yields the current local time, not an error.
 */
#include "REZAVoz/oxel/xml/XMLDateTime.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>

namespace vx {

namespace {

constexpr double kUnixEpoch = 25569.0; // 1970-01-01 as an OLE date
constexpr double kMsPerDay = 86400000.0;

bool IsLeap(int y) noexcept
{
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int DaysInMonth(int y, int m) noexcept
{
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

// Days from 1970-01-01 (proleptic Gregorian).
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) noexcept
{
    // Years are counted from March, so January and February belong to the year before and a leap
    // day falls at the year's end. 1970-01-01 becomes year 1969: era 4, yoe 369, doy 306, doe
    // 135080, and 4 * 146097 + 135080 - 719468 = 0.
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // The -3 wraps as an unsigned value, and the sum wraps back to m - 3, so March counts as 0 and
    // February as 11.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// The inverse of DaysFromCivil, through the same March-based 400-year eras of 146097 days.
void CivilFromDays(std::int64_t z, int& y, int& m, int& d) noexcept
{
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // The leap days are taken out before dividing by 365. On an era's last day, doe 146096, this
    // gives 145999 / 365 = 399; without the last term it would be 400, a year too many.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = static_cast<int>(static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2));
}

// Milliseconds since the Unix epoch.
std::int64_t ToUnixMs(TDateTime dt) noexcept
{
    // Rounds, since a double seldom holds a millisecond exactly and truncating could lose one.
    return static_cast<std::int64_t>(std::llround((dt - kUnixEpoch) * kMsPerDay));
}

TDateTime FromUnixMs(std::int64_t ms) noexcept
{
    return kUnixEpoch + static_cast<double>(ms) / kMsPerDay;
}

struct Fields {
    int year, month, day, hour, minute, second, ms;
};

Fields Decode(TDateTime dt) noexcept
{
    const std::int64_t ms = ToUnixMs(dt);
    std::int64_t days = ms / 86400000;
    std::int64_t rest = ms % 86400000;
    // Division truncates toward zero, so times before 1970 need a borrowed day: ms = -1 becomes
    // day -1 with 86399999 left, which is 1969-12-31 23:59:59.999.
    if (rest < 0) {
        rest += 86400000;
        --days;
    }
    Fields f{};
    CivilFromDays(days, f.year, f.month, f.day);
    f.hour = static_cast<int>(rest / 3600000);
    f.minute = static_cast<int>(rest / 60000 % 60);
    f.second = static_cast<int>(rest / 1000 % 60);
    f.ms = static_cast<int>(rest % 1000);
    return f;
}

// The offset (seconds east of UTC) in force at a Unix time.
long OffsetAt(std::time_t t) noexcept
{
    std::tm tm{};
    if (!localtime_r(&t, &tm))
        return 0;
    return tm.tm_gmtoff;
}

// Division for a positive or negative `a` that rounds down: -1 by 1000 gives -1, where plain
// division gives 0.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) noexcept
{
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

// Consumes the whole run of digits, but stops the value at 1000000000 so that a long run cannot
// overflow; callers then refuse it by range. Without a digit, `i` stays where it was.
bool ReadDigits(std::string_view t, size_t& i, std::int64_t& value, size_t& count) noexcept
{
    const size_t start = i;
    value = 0;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') {
        if (value < 100000000)
            value = value * 10 + (t[i] - '0');
        else
            value = 1000000000; // too large for any field
        ++i;
    }
    count = i - start;
    return count > 0;
}

bool Expect(std::string_view t, size_t& i, char c) noexcept
{
    if (i < t.size() && t[i] == c) {
        ++i;
        return true;
    }
    return false;
}

struct Stamp {
    std::int64_t field[6]; // year, month, day, hour, minute, second
    int ms;
    bool zulu;
    int sign;
    std::int64_t offH, offM;
};

// The pattern ([\d]+)-([\d]+)-([\d]+)T([\d]+):([\d]+):([\d]+)\.?([\d]+)?((Z)|([+-])([\d]+):([\d]+)),
// searched from position `i`.
bool MatchAt(std::string_view t, size_t i, Stamp& s) noexcept
{
    static constexpr char kSeparators[] = {'-', '-', 'T', ':', ':'};
    size_t n;
    for (int k = 0; k < 6; ++k) {
        if (!ReadDigits(t, i, s.field[k], n))
            return false;
        if (k < 5 && !Expect(t, i, kSeparators[k]))
            return false;
    }
    s.ms = 0;
    const size_t beforeFraction = i;
    Expect(t, i, '.');
    const size_t fracStart = i;
    std::int64_t frac;
    if (ReadDigits(t, i, frac, n)) {
        // A decimal fraction of a second: ".5" is 500 ms; digits past the third are dropped.
        int ms = 0;
        // Missing places count as zero: for ".25", ms goes 2, 25, 250.
        for (size_t k = 0; k < 3; ++k)
            ms = ms * 10 + (k < n ? t[fracStart + k] - '0' : 0);
        s.ms = ms;
    } else {
        i = i == fracStart ? i : beforeFraction;
    }
    if (i < t.size() && (t[i] == 'Z' || t[i] == 'z')) {
        s.zulu = true;
        return true;
    }
    s.zulu = false;
    if (i >= t.size() || (t[i] != '+' && t[i] != '-'))
        return false;
    s.sign = t[i] == '+' ? 1 : -1;
    ++i;
    return ReadDigits(t, i, s.offH, n) && Expect(t, i, ':') && ReadDigits(t, i, s.offM, n);
}

} // namespace

// On false, `out` is left untouched. Second 60 is refused, so a leap second does not encode.
bool TryEncodeDateTime(int year, int month, int day, int hour, int minute, int second, int ms, TDateTime& out)
{
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) ||
        hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || ms < 0 || ms > 999)
        return false;
    const std::int64_t days = DaysFromCivil(year, unsigned(month), unsigned(day));
    const std::int64_t msOfDay = ((hour * 60 + minute) * 60 + second) * 1000LL + ms;
    out = FromUnixMs(days * 86400000 + msOfDay);
    return true;
}

TDateTime NowLocal()
{
    std::timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    const std::int64_t ms = std::int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
    return FromUnixMs(ms + std::int64_t(OffsetAt(ts.tv_sec)) * 1000);
}

int LocalZone()
{
    // tzset must run first, as it sets `timezone`. That counts seconds west of UTC without summer
    // time, so a zone two hours east gives -120.
    tzset();
    return static_cast<int>(timezone / 60);
}

TDateTime UTCToLocalDateTime(TDateTime utc)
{
    const std::int64_t ms = ToUnixMs(utc);
    // Rounded down so that a time before 1970 with a fraction looks up the second it lies in.
    const auto t = static_cast<std::time_t>(FloorDiv(ms, 1000));
    return FromUnixMs(ms + std::int64_t(OffsetAt(t)) * 1000);
}

TDateTime LoacalDateTimeToUTC(TDateTime localTime)
{
    const Fields f = Decode(localTime);
    std::tm tm{};
    tm.tm_year = f.year - 1900;
    tm.tm_mon = f.month - 1;
    tm.tm_mday = f.day;
    tm.tm_hour = f.hour;
    tm.tm_min = f.minute;
    tm.tm_sec = f.second;
    // Lets mktime decide whether summer time applies on that date.
    tm.tm_isdst = -1;
    const std::time_t t = mktime(&tm);
    if (t == static_cast<std::time_t>(-1))
        return localTime;
    // `tm` holds whole seconds only, so the milliseconds are added back here.
    return FromUnixMs(std::int64_t(t) * 1000 + f.ms);
}

TDateTime JabberToDateTime(WideStringView text)
{
    // The form is "20020910T23:08:25", 17 characters with fixed positions; what follows them is
    // ignored.
    if (text.size() < 17)
        return NowLocal();
    const auto num = [&](size_t from, size_t len, int& v) {
        v = 0;
        for (size_t i = from; i < from + len; ++i) {
            if (text[i] < u'0' || text[i] > u'9')
                return false;
            v = v * 10 + (text[i] - u'0');
        }
        return true;
    };
    int y, m, d, h, n, s;
    TDateTime utc;
    if (!num(0, 4, y) || !num(4, 2, m) || !num(6, 2, d) || !num(9, 2, h) || text[11] != u':' ||
        !num(12, 2, n) || text[14] != u':' || !num(15, 2, s) || !TryEncodeDateTime(y, m, d, h, n, s, 0, utc))
        return NowLocal();
    return UTCToLocalDateTime(utc);
}

std::string DateTimeToUTC(TDateTime localTime)
{
    const Fields f = Decode(localTime);
    const TDateTime utc = LoacalDateTimeToUTC(localTime);
    // The offset is recovered as the difference between the two times: local 14:30 and UTC 09:00
    // give 330, printed as +05:30. Rounding absorbs the error of the doubles.
    const long offset = std::lround((localTime - utc) * 1440.0); // minutes east of UTC
    // The sign is printed separately, so -210 must become 210 to give -03:30.
    const long a = offset < 0 ? -offset : offset;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03d%c%02ld:%02ld", f.year, f.month, f.day,
                  f.hour, f.minute, f.second, f.ms, offset < 0 ? '-' : '+', a / 60, a % 60);
    return buf;
}

TDateTime UTCToDateTime(std::string_view text)
{
    // The pattern is searched, not anchored: try each run of digits in turn.
    for (size_t i = 0; i < text.size(); ++i) {
        // Only the first digit of a run may start a match, so a failed run is not tried again from
        // its middle.
        if (text[i] < '0' || text[i] > '9' || (i > 0 && text[i - 1] >= '0' && text[i - 1] <= '9'))
            continue;
        Stamp s{};
        if (!MatchAt(text, i, s))
            continue;
        // The first match decides.
        TDateTime utc;
        std::int64_t offsetMin = 0;
        if (!s.zulu) {
            if (s.offH > 23 || s.offM > 59)
                return NowLocal();
            // The sign covers hours and minutes together: "-03:30" is -210.
            offsetMin = s.sign * (s.offH * 60 + s.offM);
        }
        for (int k = 0; k < 6; ++k)
            if (s.field[k] > 9999)
                return NowLocal();
        if (!TryEncodeDateTime(int(s.field[0]), int(s.field[1]), int(s.field[2]), int(s.field[3]), int(s.field[4]),
                               int(s.field[5]), s.ms, utc))
            return NowLocal();
        // Local time is UTC plus the offset, so the offset is subtracted: 14:30+05:30 is 09:00
        // UTC, which is then shifted to this machine's zone.
        return UTCToLocalDateTime(utc - double(offsetMin) / 1440.0);
    }
    return NowLocal();
}

} // namespace vx
