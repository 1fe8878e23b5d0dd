// XMPP time stamps (XEP-0082, legacy XEP-0091) and local date-times, kept as
// OLE dates: days since 1899-12-30, the fraction being the time of day.
#pragma once

#include "platform/text/WideString.h"

#include <string>
#include <string_view>

namespace vx {

using TDateTime = double;

// The legacy stamp "yyyymmddThh:nn:ss" (UTC) as local time; the current local
// time when it cannot be read.
TDateTime JabberToDateTime(WideStringView text);
// The local date-time as "yyyy-mm-ddThh:nn:ss.zzz" and the offset from UTC in
// force at that moment ("+08:00", "-05:00").
std::string DateTimeToUTC(TDateTime localTime);
// An XEP-0082 stamp (with "Z" or an offset) as local time; the current local
// time when the text holds no valid stamp.
TDateTime UTCToDateTime(std::string_view text);
// The zone's standard bias in minutes (UTC = local + bias).
int LocalZone();
// UTC <-> local time with the offset in force at that moment (daylight saving included).
TDateTime UTCToLocalDateTime(TDateTime utc);
TDateTime LoacalDateTimeToUTC(TDateTime localTime);

// The current local date-time.
TDateTime NowLocal();
// Date-time from its fields; false when they do not form a valid date-time.
bool TryEncodeDateTime(int year, int month, int day, int hour, int minute, int second, int ms, TDateTime& out);

} // namespace vx
