// Shortening captions with "...", measured by a stand-in of 10 pixels per
// UTF-16 unit so that every boundary is exact.
#include "Components/VxComponent/VxClickLabel.h"

#include <gtest/gtest.h>

namespace {

using vx::TVxClickLabel;

// QString::size counts UTF-16 units, so a character outside the basic plane such as U+1F600
// measures 20 px here, 10 for each half of its pair.
const vx::TextWidthFn kWidth = [](const QString& s) { return 10 * static_cast<int>(s.size()); };

struct EllipsisCase {
    // Becomes the suffix of the test's name, so GoogleTest needs it to be unique within the table
    // and free of spaces and punctuation.
    const char* name;
    QString text;
    // With 0 the width of "..." is measured, 30 px here; the 10 of EndGivenEllipsisWidth is taken
    // as given, so 50 - 10 leaves 40 px and four letters stay.
    int ellipsisWidth;
    // True keeps the end of the text and puts the dots in front of it.
    bool fromStart;
    int maxWidth;
    QString expected;
};

class EllipsisTextTest : public testing::TestWithParam<EllipsisCase> {};

TEST_P(EllipsisTextTest, CutsToFit)
{
    const EllipsisCase& c = GetParam();
    // The dots are added even when the whole text fits: 130 px holds all ten letters and "...",
    // while 129 px leaves 99 for the text and costs one letter. The dots themselves need more than
    // their own width: 35 px gives "..." alone, exactly 30 px gives an empty string.
    EXPECT_EQ(TVxClickLabel::EllipsisText(kWidth, c.text, c.ellipsisWidth, c.fromStart, c.maxWidth), c.expected);
}

// "abcdefghij" is 100 px wide; "..." 30 px.
INSTANTIATE_TEST_SUITE_P(
    Cases, EllipsisTextTest,
    testing::Values(EllipsisCase{"EndCut", "abcdefghij", 0, false, 60, "abc..."},
                    EllipsisCase{"EndWholeFitsExactly", "abcdefghij", 0, false, 130, "abcdefghij..."},
                    EllipsisCase{"EndOnePixelShort", "abcdefghij", 0, false, 129, "abcdefghi..."},
                    EllipsisCase{"EndNothingFits", "abcdefghij", 0, false, 35, "..."},
                    EllipsisCase{"EndGivenEllipsisWidth", "abcdefghij", 10, false, 50, "abcd..."},
                    EllipsisCase{"StartCut", "abcdefghij", 0, true, 60, "...hij"},
                    EllipsisCase{"StartWholeFits", "abcdefghij", 0, true, 130, "...abcdefghij"},
                    EllipsisCase{"StartBoundary", "abcdefghij", 0, true, 59, "...ij"},
                    EllipsisCase{"EllipsisTooWide", "abcdefghij", 0, false, 30, ""},
                    EllipsisCase{"ZeroMaximum", "abcdefghij", 0, false, 0, ""},
                    EllipsisCase{"EmptyText", "", 0, false, 100, ""},
                    // A surrogate pair (U+1F600) is never split.
                    EllipsisCase{"EndKeepsPairWhole", QString::fromUtf8("ab\xF0\x9F\x98\x80" "cd"), 0, false, 60,
                                 "ab..."},
                    EllipsisCase{"StartKeepsPairWhole", QString::fromUtf8("ab\xF0\x9F\x98\x80" "cd"), 0, true, 60,
                                 "...cd"}),
    [](const testing::TestParamInfo<EllipsisCase>& p) { return std::string(p.param.name); });

TEST(FitLine, OnlyCaptionsAsWideAsTheLabelAreCut)
{
    EXPECT_EQ(TVxClickLabel::FitLine(kWidth, "", 100), "");
    EXPECT_EQ(TVxClickLabel::FitLine(kWidth, "abcdefghi", 100), "abcdefghi");
    // The limit is strict: 90 px in a label of 100 stays whole, but 100 px in 100 is cut, and 100
    // - 30 leaves 70 px, which is seven letters.
    EXPECT_EQ(TVxClickLabel::FitLine(kWidth, "abcdefghij", 100), "abcdefg...");
}

struct WrapCase {
    const char* name;
    QString caption;
    int width;
    int height;
    QString expected;
};

class WrapTest : public testing::TestWithParam<WrapCase> {};

// Lines are 10 px high.
TEST_P(WrapTest, LastLineEndsInEllipsisWhenMoreFollows)
{
    const WrapCase& c = GetParam();
    // The height decides how many lines there are: 20 / 10 gives two, and 5 / 10 gives none, hence
    // the empty result for a label lower than one line.
    EXPECT_EQ(TVxClickLabel::WrapWithEllipsis(kWidth, c.caption, c.width, c.height, 10), c.expected);
}

// For the 250 px caption, two lines of 100 px less 30 for the dots leave 170 px, so 17 letters up
// to "q" stay. Unlike in FitLine, a single line of exactly the label's width is left whole.
INSTANTIATE_TEST_SUITE_P(
    Cases, WrapTest,
    testing::Values(WrapCase{"TwoLinesInTwo", "first\nsecond", 100, 20, "first\nsecond"},
                    WrapCase{"TwoLinesInOne", "first\nsecond", 100, 10, "first..."},
                    WrapCase{"CarriageReturns", "first\r\nsecond", 100, 10, "first..."},
                    WrapCase{"SingleLineFits", "abcdefghij", 100, 10, "abcdefghij"},
                    WrapCase{"ZeroWidthUnchanged", "first\nsecond", 0, 10, "first\nsecond"},
                    // 250 px needs three lines; two are there: cut to 200 px.
                    WrapCase{"LongLineCutToRemainingLines", "abcdefghijklmnopqrstuvwxy", 100, 20,
                             "abcdefghijklmnopq..."},
                    // 150 px takes both lines; the next line is dropped, so this one gets "...".
                    WrapCase{"LongLineUsesLastLines", "abcdefghijklmno\nxyz", 100, 20, "abcdefghijklmno..."},
                    WrapCase{"LongLineThenRoom", "abcdefghijklmno\nxyz", 100, 30, "abcdefghijklmno\nxyz"},
                    WrapCase{"LabelLowerThanOneLine", "first\nsecond", 100, 5, ""}),
    [](const testing::TestParamInfo<WrapCase>& p) { return std::string(p.param.name); });

TEST(Wrap, ZeroLineHeightCountsAsOneLine)
{
    // A line height of 0 cannot be divided by; one line is assumed, so the second is dropped
    // despite the 50 px of height.
    EXPECT_EQ(TVxClickLabel::WrapWithEllipsis(kWidth, "first\nsecond", 100, 50, 0), "first...");
}

} // namespace

// Lines of a whole caption at 100 px (ten units): nothing is left out.
TEST(WrapLines, EveryLineFitsAndTheWholeCaptionIsThere)
{
    struct Case {
        const char* name;
        QString caption;
        QStringList expected;
    };
    // The space at a break belongs to neither line: "abcd efgh" is 90 px and "ijkl" starts the
    // next. In the surrogate case nine letters take 90 px and the pair needs 20, so it moves down
    // as a whole. An empty caption still gives one empty line, not an empty list.
    const Case cases[] = {
        {"fits", "abc def", {"abc def"}},
        {"at the last space that fits", "abcd efgh ijkl", {"abcd efgh", "ijkl"}},
        {"exactly the width", "abcdefghij klm", {"abcdefghij", "klm"}},
        {"a word longer than the width", "abcdefghijklmnopqrstuvwxy", {"abcdefghij", "klmnopqrst", "uvwxy"}},
        {"its own breaks kept, empty lines too", "ab\r\n\ncd", {"ab", "", "cd"}},
        {"a surrogate pair never split", QString("abcdefghi") + QString::fromUtf8("\xF0\x9F\x98\x80") + "z",
         {"abcdefghi", QString::fromUtf8("\xF0\x9F\x98\x80") + "z"}},
        {"empty", "", {""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TVxClickLabel::WrapLines(kWidth, c.caption, 100), c.expected);
    }
}
