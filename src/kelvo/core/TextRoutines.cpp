// Texts of sizes, durations, versions, GUIDs and dates; the CRC-16 of user folders. Any thread.
#include "kelvo/core/TextRoutines.h"

#include "platform/com/Errors.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <sys/random.h>

namespace vx::host {

// Turns sizes, durations, version numbers, GUIDs and dates into short texts or numbers, and
// computes the CRC-16 that tags user folders. The date routines share one form: a day count from
// 1899-12-30 holding local wall-clock time, so what NowAsDateTime returns can be written by
// FormatDateTime and read back by ParseDateTime. Nothing here keeps state between calls; the only
// shared data is the CRC table, built at compile time.
std::string FormatFileSize(std::int64_t bytes)
{
    double d = static_cast<double>(bytes);
    int unit = 0;
    // The test is strict, so 1024 stays "1024.0B" while 1536 becomes "1.5K". Stopping at unit 3
    // keeps the index inside the four letters.
    while (d > 1024 && unit < 3) {
        d /= 1024;
        ++unit;
    }
    char text[64];
    std::snprintf(text, sizeof text, "%0.1f%c", d, "BKMG"[unit]);
    return text;
}

std::string FormatDuration(std::int64_t ms)
{
    char text[64];
    if (ms < 1000)
        std::snprintf(text, sizeof text, "%lld ms", static_cast<long long>(ms));
    else if (ms < 60000)
        std::snprintf(text, sizeof text, "%0.1f sec", static_cast<double>(ms) / 1000);
    else if (ms < 3600000)
        std::snprintf(text, sizeof text, "%0.1f min", static_cast<double>(ms) / 60000);
    else if (ms <= 86399999)
        std::snprintf(text, sizeof text, "%0.1f hour", static_cast<double>(ms) / 3600000);
    else
        std::snprintf(text, sizeof text, "%0.1f day", static_cast<double>(ms) / 86400000);
    return text;
}

std::int32_t ParseVersion(std::string_view version)
{
    std::uint32_t result = 0;
    for (int part = 0; part < 4 && !version.empty(); ++part) {
        const size_t dot = version.find('.');
        const std::string_view text = version.substr(0, dot);
        int value = 0;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
        // from_chars stops at the first character that is no digit, so the end is compared too:
        // "1a" raises instead of counting as 1.
        if (ec != std::errc() || end != text.data() + text.size() || text.empty())
            throw Exception("'" + std::string(text) + "' is not a valid integer value");
        result |= (static_cast<std::uint32_t>(value) & 0xFF) << (8 * part);
        if (dot == std::string_view::npos)
            break;
        version.remove_prefix(dot + 1);
    }
    return static_cast<std::int32_t>(result);
}

WideString SimpleGUID(const GUID& guid)
{
    const std::string text = guid.ToString(); // {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}
    std::string digits;
    for (const char c : text)
        if (c != '{' && c != '}' && c != '-')
            digits += c;
    return Utf8ToWide(digits);
}

WideString CreateSimpleGUID()
{
    GUID g;
    std::uint8_t bytes[16];
    size_t got = 0;
    // getrandom may deliver fewer bytes than asked for or be interrupted, so the call is repeated
    // for the rest until all 16 are there.
    while (got < sizeof bytes)
        if (const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0); n > 0)
            got += static_cast<size_t>(n);
    g.Data1 = (std::uint32_t(bytes[0]) << 24) | (std::uint32_t(bytes[1]) << 16) | (std::uint32_t(bytes[2]) << 8) |
              bytes[3];
    g.Data2 = static_cast<std::uint16_t>((bytes[4] << 8) | bytes[5]);
    // The top four bits become 4, the version of a random GUID: bytes AB CD give 0x4BCD. Data4[0]
    // below gets the variant bits 10 in the same way.
    g.Data3 = static_cast<std::uint16_t>((((bytes[6] << 8) | bytes[7]) & 0x0FFF) | 0x4000);
    for (int i = 0; i < 8; ++i)
        g.Data4[i] = bytes[8 + i];
    g.Data4[0] = static_cast<std::uint8_t>((g.Data4[0] & 0x3F) | 0x80);
    return SimpleGUID(g);
}

namespace {

constexpr std::array<std::uint16_t, 256> MakeCrcTable()
{
    std::array<std::uint16_t, 256> table{};
    for (unsigned n = 0; n < 256; ++n) {
        // Each entry is what a top byte n leaves after eight shifts. For n = 1, seven shifts bring
        // 0x0100 to 0x8000 and the eighth applies the polynomial, giving 0x1021. Bits pushed above
        // the sixteenth fall away in the cast.
        unsigned crc = n << 8;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000) ? ((crc << 1) ^ 0x1021) : (crc << 1);
        table[n] = static_cast<std::uint16_t>(crc);
    }
    return table;
}
constexpr auto kCrcTable = MakeCrcTable();
static_assert(kCrcTable[1] == 0x1021 && kCrcTable[2] == 0x2042);

constexpr double kUnixEpochDays = 25569.0; // 1970-01-01 as a day count from 1899-12-30

} // namespace

std::uint16_t Crc16(const void* bytes, std::size_t count)
{
    const auto* p = static_cast<const std::uint8_t*>(bytes);
    std::uint16_t crc = 0;
    // The byte enters below the shifted value, so the first two come through unchanged: "ab" gives
    // 0x6162. With a count of 0 the pointer is not read.
    for (std::size_t i = 0; i < count; ++i)
        crc = static_cast<std::uint16_t>(kCrcTable[crc >> 8] ^ ((crc & 0xFF) << 8) ^ p[i]);
    return crc;
}

std::uint16_t StrCrc16(std::string_view text) { return Crc16(text.data(), text.size()); }

double NowAsDateTime()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // Reading the local fields as if they were UTC puts the wall-clock time into the count,
    // without a zone offset; FormatDateTime undoes it with gmtime_r.
    const std::time_t asUtc = timegm(&local);
    return kUnixEpochDays + static_cast<double>(asUtc) / 86400.0;
}

std::string FormatDateTime(double dateTime)
{
    // A day fraction is seldom exact in a double, so the seconds are rounded; cutting them off
    // could show one second too few.
    const auto seconds = static_cast<std::time_t>(std::llround((dateTime - kUnixEpochDays) * 86400.0));
    std::tm t{};
    gmtime_r(&seconds, &t);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %d:%02d:%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                  t.tm_hour, t.tm_min, t.tm_sec);
    return text;
}

bool ParseDateTime(std::string_view text, double& dateTime)
{
    std::tm t{};
    int consumed = 0;
    const std::string s(text);
    // %n is stored only once all six numbers are read, and comparing it with the length refuses
    // trailing text. dateTime is written only on success.
    if (std::sscanf(s.c_str(), "%4d-%2d-%2d %2d:%2d:%2d%n", &t.tm_year, &t.tm_mon, &t.tm_mday, &t.tm_hour, &t.tm_min,
                    &t.tm_sec, &consumed) != 6 ||
        static_cast<size_t>(consumed) != s.size())
        return false;
    if (t.tm_mon < 1 || t.tm_mon > 12 || t.tm_mday < 1 || t.tm_mday > 31 || t.tm_hour > 23 || t.tm_min > 59 ||
        t.tm_sec > 59 || t.tm_hour < 0 || t.tm_min < 0 || t.tm_sec < 0)
        return false;
    t.tm_year -= 1900;
    t.tm_mon -= 1;
    dateTime = kUnixEpochDays + static_cast<double>(timegm(&t)) / 86400.0;
    return true;
}

} // namespace vx::host
