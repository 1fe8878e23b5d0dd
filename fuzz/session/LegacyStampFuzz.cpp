// The strict reader of legacy time stamps from peers' time answers: any text
// either reads as the same date-time the lenient reader gives, or raises the
// conversion error; nothing else escapes.
#include "REZAVoz/oxel/session/JabberUtils.h"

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
    if (size > 64)
        return 0;
    const vx::WideString text = vx::Utf8ToWide(std::string_view(reinterpret_cast<const char*>(data), size));
    double strict = 0;
    try {
        strict = vx::JabberUtils::JabberToDateTime(text);
    } catch (const vx::EConvertError&) {
        return 0;
    }
    const double lenient = vx::JabberToDateTime(text);
    if (!std::isfinite(strict) || std::fabs(strict - lenient) > 5.0 / 86400)
        std::abort();
    return 0;
}
