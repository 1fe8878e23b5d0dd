/*
 * Checks how text values become integers and booleans, and that names are compared by exact case.
 */
#include "REZAVoz/oxel/xml/ValueReaders.h"

#include <gtest/gtest.h>

namespace vx {
namespace {

TEST(ValueReaders, Integers)
{
    EXPECT_EQ(SToInt(u" 42 "), 42);
    EXPECT_EQ(SToInt(u"-7"), -7);
    EXPECT_EQ(SToInt(u"+7"), 7);
    EXPECT_EQ(SToInt(u"2147483647"), 2147483647);
    EXPECT_EQ(SToInt(u"-2147483648"), INT32_MIN);
    // One past the largest 32-bit value gives 0, as malformed text does, so a caller cannot tell
    // either from a real 0.
    EXPECT_EQ(SToInt(u"2147483648"), 0);
    EXPECT_EQ(SToInt(u"12a"), 0);
    EXPECT_EQ(SToInt(u""), 0);
    EXPECT_EQ(SToInt(u"-"), 0);
    EXPECT_EQ(SafeInt(u"5"), 5);
    EXPECT_EQ(SafeInt(u" 5"), 0); // not trimmed
}

TEST(ValueReaders, Booleans)
{
    // Case and outer blanks do not matter, but not every non-zero number is true: "2" is false.
    const std::pair<std::u16string_view, bool> cases[] = {
        {u" Yes ", true}, {u"TRUE", true}, {u"ok", true}, {u"-1", true}, {u"1", true},
        {u"2", false},    {u"on", false},  {u"", false},  {u"no", false}, {u"0", false}};
    for (const auto& [text, want] : cases)
        EXPECT_EQ(SafeBool(text), want) << WideToUtf8(text);
}

TEST(ValueReaders, NameMatchIsExact)
{
    EXPECT_TRUE(NameMatch(u"body", u"body"));
    EXPECT_FALSE(NameMatch(u"body", u"Body"));
}

} // namespace
} // namespace vx
