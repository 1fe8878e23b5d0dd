/*
 * Checks that registering a message name yields one stable number between 0xC000 and 0xFFFF, and
 * that different names get different numbers.
 */
#include "platform/loop/RegisteredMessage.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

using namespace vx;

TEST(RegisterWindowMessage, SameNameSameNumberInTheRegisteredRange)
{
    const UINT kelvo = RegisterWindowMessage("Kelvo");
    EXPECT_GE(kelvo, 0xC000u);
    EXPECT_LE(kelvo, 0xFFFFu);
    EXPECT_EQ(RegisterWindowMessage("Kelvo"), kelvo);
    EXPECT_EQ(RegisterWindowMessage("KELVO"), kelvo) << "letter case does not count";
    EXPECT_EQ(RegisterWindowMessage(""), 0u);
}

TEST(RegisterWindowMessage, DifferentNamesNeverShareANumber)
{
    std::set<UINT> numbers;
    for (int i = 0; i < 3000; ++i) {
        const UINT n = RegisterWindowMessage("message-" + std::to_string(i));
        EXPECT_GE(n, 0xC000u);
        // A failed insert means an earlier name already got this number; i tells which one
        // collided.
        EXPECT_TRUE(numbers.insert(n).second) << i;
    }
}
