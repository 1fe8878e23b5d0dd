// The texts of the file format: type names, booleans, numbers and dates.
#include "propertyset/NumberText.h"
#include "propertyset/OleDateText.h"
#include "propertyset/XmlTypeNames.h"

#include <gtest/gtest.h>

#include <clocale>
#include <limits>

namespace sharbox {
namespace {

// Checks the converters between values and the texts a set file holds, mostly as small tables of
// pairs. Type names are written in one spelling but read without regard to case, and an unknown
// name gives a default instead of an error. Numbers must parse and print alike whatever the
// process locale is, and dates have one written form but a looser reader. The tests share nothing
// but the process-wide locale, which the number test changes and puts back.
TEST(FileTextTest, TypeNamesBothWays)
{
    EXPECT_EQ(VariantTypeName(vtI4), "VT_I4");
    EXPECT_EQ(VariantTypeName(vtUI1ARRAY), "VT_UI1ARRAY");
    EXPECT_EQ(VariantTypeName(vtARRAY), "VT_");
    EXPECT_EQ(VariantTypeName(99), "VT_");
    EXPECT_EQ(ValueTypeName(vtIPropertySet), "vtIPropertySet");
    EXPECT_EQ(ValueTypeName(77), "vtEMPTY");
    EXPECT_EQ(ParseVariantTypeName("vt_ui4"), vtUI4);
    EXPECT_EQ(ParseVariantTypeName("VT_BOGUS"), 0);
    // Parse gives 0 for an unknown name and for VT_EMPTY alike; only Find, whose result is then
    // empty, tells the two apart.
    EXPECT_FALSE(FindVariantTypeName("VT_BOGUS"));
    EXPECT_EQ(FindVariantTypeName("VT_EMPTY"), 0);
    EXPECT_EQ(ParseValueTypeName("vtLong"), 0); // aliases are not written names
    EXPECT_EQ(ParseValueTypeName("VTIPROPERTYSET"), vtIPropertySet);
    EXPECT_EQ(ParseVariantTypeName("VTIPROPERTYSET"), 0);
    EXPECT_EQ(ParseValueTypeName("vtUI4ARRAY"), vtUI4ARRAY);
}

TEST(FileTextTest, BooleansOfFlagsAndOfValues)
{
    // The two readers differ on a numeric zero: "0" and "0x0" are true as a flag and false as a
    // value.
    struct Case { const char* text; bool flag; bool value; };
    const Case cases[] = {
        {"True", true, true},   {"false", false, false}, {"variant_false", false, false}, {"", true, true},
        {"no", true, true},     {"0", true, false},      {"-1", true, true},              {"0x0", true, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ParseBooleanText(c.text), c.flag) << c.text;
        EXPECT_EQ(ParseBooleanValue(c.text), c.value) << c.text;
    }
}

TEST(FileTextTest, NumbersReadLikeTheCLibraryInAnyLocale)
{
    EXPECT_EQ(ParseCInteger("010"), 8);
    EXPECT_EQ(ParseCInteger("0x10"), 16);
    EXPECT_EQ(ParseCInteger(" -12abc"), -12);
    EXPECT_EQ(ParseCInteger(""), 0);
    EXPECT_EQ(ParseCUnsigned("4294967295"), 4294967295u);
    // A locale with a decimal comma must not change the file format.
    const char* previous = std::setlocale(LC_NUMERIC, nullptr);
    // A later setlocale call may overwrite the returned text, so it is copied first.
    const std::string saved = previous ? previous : "C";
    // Where this locale is not installed the call changes nothing, and the checks run in the
    // current one.
    std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    EXPECT_EQ(ParseCDouble("1.5"), 1.5);
    EXPECT_EQ(FormatFixed(2.5), "2.500000");
    EXPECT_EQ(FormatRoundTrip(0.1), "0.1");
    std::setlocale(LC_NUMERIC, saved.c_str());
    for (const double d : {1.0 / 3.0, 1e300, -5e-324, std::numeric_limits<double>::max()})
        EXPECT_EQ(ParseCDouble(FormatRoundTrip(d)), d);
}

TEST(FileTextTest, DatesInTheChineseLocaleForm)
{
    struct Case { double date; const char* text; };
    // In -1.25 the whole part counts back one day from 1899/12/30 and the fraction still counts
    // forward, giving 6:00 on the 29th.
    const Case cases[] = {
        {45306.4375, "2024/1/15 10:30:00"},
        {45306.0, "2024/1/15"},
        {0.5, "12:00:00"},
        {0.0, "1899/12/30"},
        {-1.25, "1899/12/29 6:00:00"},
        {2.0, "1900/1/1"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(OleDateToText(c.date), c.text) << c.date;
        EXPECT_EQ(OleDateFromText(c.text), c.date) << c.text;
    }
    // Fractions of a second are rounded away: the locale form is always written,
    // and a day number from an older file still reads.
    EXPECT_EQ(OleDateToText(45306.123456789), "2024/1/15 2:57:47");
    // This is about a millisecond short of midnight, so rounding carries into the next day.
    EXPECT_EQ(OleDateToText(45306.99999999), "2024/1/16");
    EXPECT_EQ(OleDateFromText("45306.123456789"), 45306.123456789);
    EXPECT_EQ(OleDateToText(1e9), "");
    EXPECT_EQ(OleDateFromText("2024-01-15 10:30"), 45306.4375);
    for (const char* bad : {"", "2024/2/30", "25:00:00", "2024/1/15x", "soon"})
        EXPECT_FALSE(OleDateFromText(bad)) << bad;
}

} // namespace
} // namespace sharbox
