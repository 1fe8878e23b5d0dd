/*
 * Parses GUID text with and without braces, prints it braced in capitals and refuses malformed
 * text.
 */
#include "platform/com/Types.h"

#include <gtest/gtest.h>

using namespace vx;

TEST(Guid, ParsesAndPrintsInCapitals)
{
    constexpr GUID g = "{dc13822d-1e0a-4e0d-8490-e529716cdd9b}"_guid;
    EXPECT_EQ(g.ToString(), "{DC13822D-1E0A-4E0D-8490-E529716CDD9B}");
    EXPECT_EQ(GUID::Parse("DC13822D-1E0A-4E0D-8490-E529716CDD9B"), g);
    EXPECT_EQ(g.Data1, 0xDC13822Du);
    EXPECT_EQ(g.Data4[7], 0x9B);
}

TEST(Guid, RefusesMalformedText)
{
    // The fifth text has the right length of 36 but lacks a hyphen; the last opens a brace without
    // closing it.
    for (const char* bad : {"", "{}", "{DC13822D-1E0A-4E0D-8490-E529716CDD9}", "{DC13822D-1E0A-4E0D-8490-E529716CDD9G}",
                            "DC13822D1E0A-4E0D-8490-E529716CDD9B0", "{DC13822D-1E0A-4E0D-8490-E529716CDD9B"})
        EXPECT_FALSE(GUID::Parse(bad).has_value()) << bad;
}
