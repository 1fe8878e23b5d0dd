// Time stamps from peers and servers (XEP-0082 and the legacy form): any text
// reads as a date-time or as now, never fails; a stamp written from a date
// reads back to the same millisecond.
#include "REZAVoz/oxel/xml/XMLDateTime.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <ctime>

// A zone without daylight saving, so every local time exists exactly once.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    setenv("TZ", "UTC", 1);
    tzset();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > 256)
        return 0;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const double modern = vx::UTCToDateTime(text);
    const double legacy = vx::JabberToDateTime(vx::Utf8ToWide(text));
    if (!std::isfinite(modern) || !std::isfinite(legacy))
        std::abort();
    // A read date written again reads back (to the millisecond).
    if (modern > 0 && modern < 2958465.0) {
        const double back = vx::UTCToDateTime(vx::DateTimeToUTC(modern));
        if (std::fabs(back - modern) > 1.5 / 86400000.0)
            std::abort();
    }
    return 0;
}
