// Any thread.
#include "Components/VxComponent/VxLocalDateTime.h"

#include <time.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>

namespace vx {

namespace {

constexpr std::int64_t kDayMs = 86400000;
constexpr std::int64_t kDaySeconds = 86400;
constexpr std::int64_t kUnixDay = 25569; // 1970-01-01 as a stored day number

// The number as milliseconds of wall-clock time from the stored day zero;
// false for a number that names no date.
bool WallMs(double dateTime, std::int64_t& ms)
{
    // About 2.7 million years either way: far past any date QDate keeps.
    if (!std::isfinite(dateTime) || std::fabs(dateTime) > 1e9)
        return false;
    ms = static_cast<std::int64_t>(std::llround(dateTime * static_cast<double>(kDayMs)));
    return true;
}

// glibc reads the zone (TZ, /etc/localtime) in tzset, and localtime_r uses
// what was read last: read it again at most once a second, so a change of
// the system's zone shows within a second without a read per conversion.
void ReadZone()
{
    static std::atomic<std::int64_t> last{-1};
    const std::int64_t now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
    std::int64_t seen = last.load(std::memory_order_relaxed);
    if (seen != now && last.compare_exchange_strong(seen, now, std::memory_order_relaxed))
        ::tzset();
}

// The zone's offset from UTC in seconds at the instant.
bool Offset(std::int64_t utc, std::int64_t& offset)
{
    const time_t t = static_cast<time_t>(utc);
    tm parts{};
    if (!::localtime_r(&t, &parts))
        return false;
    offset = parts.tm_gmtoff;
    return true;
}

// The instant (seconds from 1970 UTC) of the local wall-clock second `wall`
// (seconds from 1970 as if the zone were UTC). A time that comes twice when
// the clocks go back is its first; one skipped when they go forward is read
// with the offset before the change, so it lands after the change.
bool LocalToUtc(std::int64_t wall, std::int64_t& utc)
{
    // Every offset lies within a day: the offsets a day either side are the
    // ones before and after any change near the time.
    std::int64_t before = 0, after = 0;
    if (!Offset(wall - kDaySeconds, before) || !Offset(wall + kDaySeconds, after))
        return false;
    std::int64_t check = 0;
    if (!Offset(wall - before, check))
        return false;
    if (check == before || before == after) {
        utc = wall - (check == before ? before : check);
        return true;
    }
    if (!Offset(wall - after, check))
        return false;
    // Only the later offset holds (the clocks went back before the time),
    // or none does (the time was skipped): as said above.
    utc = check == after ? wall - after : wall - before;
    return true;
}

// The date and time of day the number names, by calendar arithmetic.
bool Fields(double dateTime, QDate& date, QTime& time)
{
    std::int64_t ms = 0;
    if (!WallMs(dateTime, ms))
        return false;
    std::int64_t days = ms / kDayMs;
    std::int64_t rest = ms % kDayMs;
    if (rest < 0) {
        rest += kDayMs;
        --days;
    }
    date = QDate(1899, 12, 30).addDays(days);
    time = QTime::fromMSecsSinceStartOfDay(static_cast<int>(rest));
    return date.isValid();
}

} // namespace

QDateTime LocalDateTime(double dateTime)
{
    QDate date;
    QTime time;
    if (!Fields(dateTime, date, time))
        return {};
    return QDateTime(date, time);
}

QString LocalDateTimeText(double dateTime, const QString& format)
{
    QDate date;
    QTime time;
    if (!Fields(dateTime, date, time))
        return {};
    // A zone without changes holds every wall-clock time: the fields are shown as they are.
    return QDateTime(date, time, Qt::UTC).toString(format);
}

QTime LocalTimeOfDay(double dateTime)
{
    QDate date;
    QTime time;
    return Fields(dateTime, date, time) ? time : QTime();
}

qint64 LocalMSecsSinceEpoch(double dateTime)
{
    std::int64_t ms = 0;
    // Years 1900 to 2199 by the zone's own table; anything else as Qt reads it.
    if (WallMs(dateTime, ms) && ms >= 2 * kDayMs && ms < 109575 * kDayMs) {
        const std::int64_t wallMs = ms - kUnixDay * kDayMs;
        const std::int64_t wallSeconds = wallMs >= 0 ? wallMs / 1000 : -((999 - wallMs) / 1000);
        ReadZone();
        std::int64_t utc = 0;
        if (LocalToUtc(wallSeconds, utc))
            return utc * 1000 + (wallMs - wallSeconds * 1000);
    }
    return LocalDateTime(dateTime).toMSecsSinceEpoch();
}

} // namespace vx
