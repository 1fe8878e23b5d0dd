/*
 * Checks conversion between date stamps and TDateTime, a count of days held as a floating-point
 * number. Results depend on the process's time zone, so tests that convert call UseZone first, and
 * the fixture puts the old zone back afterwards.
 */
#include "REZAVoz/oxel/xml/XMLDateTime.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>

namespace vx {
namespace {

// Runs each test in a fixed zone (POSIX rules, no zone database needed).
class ZoneTest : public ::testing::Test {
protected:
    void UseZone(const char* tz)
    {
        // The C library takes up a changed TZ reliably only after tzset.
        setenv("TZ", tz, 1);
        tzset();
    }
    void TearDown() override
    {
        if (saved_)
            setenv("TZ", saved_->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    void SetUp() override
    {
        // Copied into a string, since a later setenv may invalidate the pointer from getenv.
        if (const char* t = std::getenv("TZ"))
            saved_ = std::string(t);
    }
    std::optional<std::string> saved_;
};

// POSIX zone strings count hours west of UTC, so -8 means eight hours east.
constexpr const char* kChina = "CST-8";
constexpr const char* kBerlin = "CET-1CEST,M3.5.0,M10.5.0/3";

TDateTime At(int y, int mo, int d, int h, int mi, int s = 0, int ms = 0)
{
    TDateTime t = 0;
    EXPECT_TRUE(TryEncodeDateTime(y, mo, d, h, mi, s, ms, t));
    return t;
}

void ExpectSame(TDateTime a, TDateTime b)
{
    // Half a millisecond, expressed in days.
    EXPECT_NEAR(a, b, 0.5 / 86400000.0) << a << " vs " << b;
}

bool IsNow(TDateTime t)
{
    return std::fabs(t - NowLocal()) < 60.0 / 86400.0;
}

TEST_F(ZoneTest, EncodingMatchesOleDates)
{
    ExpectSame(At(1899, 12, 30, 0, 0), 0.0);
    // Noon is half a day, hence the .5.
    ExpectSame(At(2024, 3, 2, 12, 0), 45353.5);
    TDateTime t;
    EXPECT_FALSE(TryEncodeDateTime(2023, 2, 29, 0, 0, 0, 0, t));
    EXPECT_TRUE(TryEncodeDateTime(2024, 2, 29, 0, 0, 0, 0, t));
}

TEST_F(ZoneTest, ModernStamps)
{
    UseZone(kChina);
    // 2 March 01:30 +08:00 is 1 March 17:30 UTC, 2 March 01:30 in China.
    ExpectSame(UTCToDateTime("2024-03-02T01:30:00+08:00"), At(2024, 3, 2, 1, 30));
    // On the first day of a month the day before is reached correctly.
    ExpectSame(UTCToDateTime("2024-03-01T01:30:00+08:00"), At(2024, 3, 1, 1, 30));
    // 01:30 at -02:00 is 03:30 UTC, which is 11:30 in China.
    ExpectSame(UTCToDateTime("2024-03-01T01:30:00-02:00"), At(2024, 3, 1, 11, 30));
    ExpectSame(UTCToDateTime("2024-12-31T20:00:00Z"), At(2025, 1, 1, 4, 0));
    ExpectSame(UTCToDateTime("2024-03-01T00:00:00.5Z"), At(2024, 3, 1, 8, 0, 0, 500));
    ExpectSame(UTCToDateTime("2024-03-01T00:00:00.123456Z"), At(2024, 3, 1, 8, 0, 0, 123));
    ExpectSame(UTCToDateTime("stamp='2024-03-01T00:00:00Z'"), At(2024, 3, 1, 8, 0));

    // A stamp that cannot be read, or that lacks a zone, yields the current time; IsNow allows a
    // minute's difference.
    for (const char* bad : {"2024-03-02T01:30:00", "2024-02-30T00:00:00Z", "2024-03-02T24:00:00Z", "",
                            "2024-03-02T01:30:00+99:00", "99999-01-01T00:00:00Z", "x"})
        EXPECT_TRUE(IsNow(UTCToDateTime(bad))) << bad;
}

TEST_F(ZoneTest, DaylightSavingIsAppliedBothWays)
{
    UseZone(kBerlin);
    // Minutes west of UTC in standard time; the value must hold in summer too.
    EXPECT_EQ(LocalZone(), -60);
    // Summer: +02:00, winter: +01:00.
    ExpectSame(UTCToDateTime("2024-07-01T10:00:00Z"), At(2024, 7, 1, 12, 0));
    ExpectSame(UTCToDateTime("2024-01-01T10:00:00Z"), At(2024, 1, 1, 11, 0));
    // Keeps the local clock time and appends the offset for that date, whereas LoacalDateTimeToUTC
    // shifts the time itself.
    EXPECT_EQ(DateTimeToUTC(At(2024, 7, 1, 12, 0, 5, 7)), "2024-07-01T12:00:05.007+02:00");
    EXPECT_EQ(DateTimeToUTC(At(2024, 1, 1, 12, 0)), "2024-01-01T12:00:00.000+01:00");
    ExpectSame(LoacalDateTimeToUTC(At(2024, 7, 1, 12, 0)), At(2024, 7, 1, 10, 0));
    ExpectSame(UTCToLocalDateTime(At(2024, 1, 1, 10, 0)), At(2024, 1, 1, 11, 0));
}

TEST_F(ZoneTest, WestOfUtcAndUtcItself)
{
    UseZone("EST5");
    EXPECT_EQ(LocalZone(), 300);
    EXPECT_EQ(DateTimeToUTC(At(2024, 3, 1, 0, 0)), "2024-03-01T00:00:00.000-05:00");
    UseZone("UTC0");
    EXPECT_EQ(DateTimeToUTC(At(2024, 3, 1, 0, 0)), "2024-03-01T00:00:00.000+00:00");
}

TEST_F(ZoneTest, LegacyStamps)
{
    UseZone(kChina);
    // The legacy form carries no zone and is read as UTC, so 01:30 becomes 09:30.
    ExpectSame(JabberToDateTime(u"20240302T01:30:00"), At(2024, 3, 2, 9, 30));
    UseZone(kBerlin);
    ExpectSame(JabberToDateTime(u"20240701T10:00:00"), At(2024, 7, 1, 12, 0));
    for (const char16_t* bad : {u"2024030201:30:00", u"20241302T01:30:00", u"2024-03-02T01:30:00", u""})
        EXPECT_TRUE(IsNow(JabberToDateTime(bad))) << WideToUtf8(bad);
}

} // namespace
} // namespace vx
