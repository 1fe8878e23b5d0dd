// The program's stored date-time numbers (days from 1899-12-30, the fraction
// the time of day) name a local wall-clock time. Any thread.
#pragma once

#include <QDateTime>

namespace vx {

// The local date and time the number names, by calendar arithmetic: the time
// zone's offsets (today's or 1899's) take no part in it. Invalid for a
// number that names no date.
QDateTime LocalDateTime(double dateTime);

// The local date and time the number names as text in `format` (no time zone
// letters), made from its fields: a time the clocks skipped in spring shows as
// stored, where LocalDateTime() is invalid. Empty for a number that names no date.
QString LocalDateTimeText(double dateTime, const QString& format);

// The time of day the number names, from its fields (valid in a skipped hour too).
QTime LocalTimeOfDay(double dateTime);

// The instant of that local date and time in milliseconds from 1970 UTC, as
// LocalDateTime(dateTime).toMSecsSinceEpoch() gives it, at a fraction of its
// cost (no read of the zone's file per call).
qint64 LocalMSecsSinceEpoch(double dateTime);

} // namespace vx
