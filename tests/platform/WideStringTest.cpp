/*
 * Converts text between UTF-8, UTF-16 and a legacy code page and compares it without regard to
 * case. Ill-formed input to the UTF conversions never fails but turns into U+FFFD, whereas an
 * unknown code page throws.
 */
#include "platform/text/WideString.h"

#include <gtest/gtest.h>

using namespace vx;

TEST(WideString, Utf8RoundTripKeepsEveryPlane)
{
    const std::string text = "a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80z"; // a é 中 😀 z
    const WideString w = Utf8ToWide(text);
    EXPECT_EQ(w, WideString(u"a\u00E9\u4E2D\U0001F600z"));
    // One unit each for a, é, 中 and z, and a surrogate pair for the emoji: 4 + 2 = 6.
    EXPECT_EQ(w.size(), 6u); // counted in UTF-16 units
    EXPECT_EQ(WideToUtf8(w), text);
}

TEST(WideString, IllFormedInputBecomesReplacementCharacters)
{
    struct Case { const char* name; std::string in; WideString out; };
    // A whole bad sequence gives one U+FFFD, however many bytes it has: the three bytes of an
    // encoded surrogate become a single character.
    const Case cases[] = {
        {"stray continuation", "a\x80" "b", u"a\uFFFDb"},
        {"truncated sequence", "a\xE4\xB8", u"a\uFFFD"},
        {"overlong encoding", "\xC0\xAF", u"\uFFFD"},
        {"encoded surrogate", "\xED\xA0\x80", u"\uFFFD"},
        {"above U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD"},
        {"ASCII to a multiple of eight after a character", "\xC3\xA9" "0123456789abcdef", u"\u00E9" "0123456789abcdef"},
        {"after a long ASCII run", "0123456789abcdefg\xE4\xB8\xAD\xFFxyz0123456789", u"0123456789abcdefg\u4E2D\uFFFDxyz0123456789"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Utf8ToWide(c.in), c.out) << c.name;
        // The bulk append stops before the first bad sequence.
        WideString appended = u"<";
        // The result counts bytes of input, not units written. For the truncated sequence it is 1
        // and the text becomes "<a"; what was there before is kept.
        const size_t valid = AppendUtf8AsWide(c.in, appended);
        EXPECT_EQ(valid, ValidUtf8Length(c.in)) << c.name;
        EXPECT_EQ(appended, u"<" + Utf8ToWide(c.in.substr(0, valid))) << c.name;
    }
    EXPECT_EQ(WideToUtf8(WideString(1, char16_t(0xD800))), "\xEF\xBF\xBD"); // lone surrogate
    // Lone surrogates anywhere (each U+FFFD), pairs whole, and the edges of each length.
    const WideString lone = {u'a', char16_t(0xDC00), char16_t(0xD800), u'b', char16_t(0xDBFF), char16_t(0xDFFF),
                             char16_t(0xDC01), char16_t(0xD801), u'\u07FF', u'\u0800', u'\uFFFF', char16_t(0xDBFF)};
    // DBFF followed by DFFF is the one true pair and gives the four bytes of U+10FFFF. A low half
    // before a high half, as in DC00 D800, is two lone ones.
    EXPECT_EQ(WideToUtf8(lone), "a\xEF\xBF\xBD\xEF\xBF\xBD" "b\xF4\x8F\xBF\xBF\xEF\xBF\xBD\xEF\xBF\xBD"
                                "\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF\xEF\xBF\xBD");
}

TEST(WideString, CaseInsensitiveComparisonCoversNonAscii)
{
    EXPECT_TRUE(WideSameText(u"/Event/XMPP/Message", u"/event/xmpp/message"));
    EXPECT_TRUE(WideSameText(u"\u00C9T\u00C9", u"\u00E9t\u00E9"));
    EXPECT_FALSE(WideSameText(u"abc", u"abd"));
    EXPECT_LT(WideCompareText(u"ABC", u"abd"), 0);
    EXPECT_EQ(WideCompareText(u"ab", u"AB"), 0);
    EXPECT_GT(WideCompareText(u"abc", u"AB"), 0);
}

TEST(WideString, LegacyCodePageThroughIconv)
{
    const WideString zhong = u"\u4E2D";
    EXPECT_EQ(WideToCodePage(zhong, "GBK"), "\xD6\xD0");
    EXPECT_EQ(CodePageToWide("\xD6\xD0", "GBK"), zhong);
    EXPECT_ANY_THROW(WideToCodePage(zhong, "NO-SUCH-CODEPAGE"));
}
