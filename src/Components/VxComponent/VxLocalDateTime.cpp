// Any thread.
#include "Components/VxComponent/VxLocalDateTime.h"

#include <cmath>
#include <cstdint>

namespace vx {

QDateTime LocalDateTime(double dateTime)
{
    constexpr std::int64_t kDayMs = 86400000;
    // About 2.7 million years either way: far past any date QDate keeps.
    if (!std::isfinite(dateTime) || std::fabs(dateTime) > 1e9)
        return {};
    const auto ms = static_cast<std::int64_t>(std::llround(dateTime * static_cast<double>(kDayMs)));
    std::int64_t days = ms / kDayMs;
    std::int64_t rest = ms % kDayMs;
    if (rest < 0) {
        rest += kDayMs;
        --days;
    }
    const QDate date = QDate(1899, 12, 30).addDays(days);
    return QDateTime(date, QTime::fromMSecsSinceStartOfDay(static_cast<int>(rest)));
}

} // namespace vx
