// Pinyin initials of the legacy code page and the text comparison of trees.
#include "kelvo/base/Pinyin.h"

#include <gtest/gtest.h>

using namespace vx;
using namespace vx::host;

// Checks the mapping from double-byte codes to pinyin initials, then the initials of whole strings
// and the tree's text comparison built for Latin letters. The sections adjoin, so testing both
// ends of each one fixes the borders exactly: 0xB0C4 still gives 'A' and 0xB0C5 already 'B'. Codes
// just outside, 0xB0A0 and 0xD7FA, give a null character.
TEST(PinyinTest, EveryEdgeOfEverySection)
{
    const struct {
        std::uint16_t first;
        std::uint16_t last;
        char letter;
    } sections[] = {
        {0xB0A1, 0xB0C4, 'A'}, {0xB0C5, 0xB2C0, 'B'}, {0xB2C1, 0xB4ED, 'C'}, {0xB4EE, 0xB6E9, 'D'},
        {0xB6EA, 0xB7A1, 'E'}, {0xB7A2, 0xB8C0, 'F'}, {0xB8C1, 0xB9FD, 'G'}, {0xB9FE, 0xBBF6, 'H'},
        {0xBBF7, 0xBFA5, 'J'}, {0xBFA6, 0xC0AB, 'K'}, {0xC0AC, 0xC2E7, 'L'}, {0xC2E8, 0xC4C2, 'M'},
        {0xC4C3, 0xC5B5, 'N'}, {0xC5B6, 0xC5BD, 'O'}, {0xC5BE, 0xC6D9, 'P'}, {0xC6DA, 0xC8BA, 'Q'},
        {0xC8BB, 0xC8F5, 'R'}, {0xC8F6, 0xCBF9, 'S'}, {0xCBFA, 0xCDD9, 'T'}, {0xCDDA, 0xCEF3, 'W'},
        {0xCEF4, 0xD1B8, 'X'}, {0xD1B9, 0xD4D0, 'Y'}, {0xD4D1, 0xD7F9, 'Z'},
    };
    for (const auto& s : sections) {
        EXPECT_EQ(PinyinInitial(s.first), s.letter) << std::hex << s.first;
        EXPECT_EQ(PinyinInitial(s.last), s.letter) << std::hex << s.last;
    }
    EXPECT_EQ(PinyinInitial(0xD1A7), 'X'); // xue, study
    for (const std::uint16_t outside : {0x0000, 0x4141, 0xB0A0, 0xD7FA, 0xF7FE})
        EXPECT_EQ(PinyinInitial(outside), '\0') << std::hex << outside;
}

TEST(PinyinTest, InitialsAndDoubleByteCharacters)
{
    EXPECT_EQ(PinyinInitials(u"张三 Li"), "ZS Li");
    EXPECT_EQ(PinyinInitials(u"学"), "X");
    // A second-level character is double-byte but has no initial.
    EXPECT_TRUE(IsDoubleByteChar(u'亍'));
    // The null character stays in the result as a string of length 1; comparing with "" would
    // expect length 0.
    EXPECT_EQ(PinyinInitials(u"亍"), std::string(1, '\0'));
    EXPECT_TRUE(IsDoubleByteChar(u'张'));
    EXPECT_FALSE(IsDoubleByteChar(u'z'));
}

TEST(PinyinTest, CompareTextFoldsOnlyLatinLetters)
{
    EXPECT_EQ(CompareText("zs", "ZS"), 0);
    EXPECT_LT(CompareText("a", "B"), 0);
    EXPECT_GT(CompareText("ab", "a"), 0);
    // Bytes above 0x7F must not be folded, although these two are a capital and small letter pair
    // in Latin-1.
    EXPECT_NE(CompareText("\xC4", "\xE4"), 0);
    EXPECT_GT(CompareText("_", "a"), 0); // 'a' is compared as 'A' (0x41), below '_' (0x5F)
}
