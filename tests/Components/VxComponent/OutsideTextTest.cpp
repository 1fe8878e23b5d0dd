// Outside text through every kind of widget that shows it, offscreen: labels,
// tooltips, a model's tooltip role, window titles and message boxes show the
// text as written, never as markup.
#include "Components/VxComponent/VxOutsideText.h"
#include "support/ShownText.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QMessageBox>
#include <QStandardItemModel>
#include <QWindow>

namespace {

using namespace vx;
using vxtest::kHostileTexts;
using vxtest::ShownLabel;
using vxtest::ShownToolTip;

// Each text goes through the helper for that kind of widget and is then compared with what a user
// would see.
TEST(OutsideText, EveryWidgetKindShowsTheTextAsWritten)
{
    for (const QString& text : kHostileTexts) {
        SCOPED_TRACE(text.toStdString());
        QLabel label;
        ShowOutsideText(label, text);
        EXPECT_EQ(ShownLabel(label), text);
        EXPECT_EQ(label.textFormat(), Qt::PlainText);

        // A label that showed rich text before shows the next text as text too.
        QLabel rich;
        rich.setTextFormat(Qt::RichText);
        // Passes UTF-16 as a std::u16string where the label above took a QString, so both
        // overloads are covered.
        ShowOutsideText(rich, text.toStdU16String());
        EXPECT_EQ(ShownLabel(rich), text);

        QWidget widget;
        SetOutsideToolTip(widget, text);
        // Tooltips have no text format setting; Qt guesses from the string whether it is markup.
        // The stored string may therefore differ from the text, and the comparison is made on what
        // is shown.
        EXPECT_EQ(ShownToolTip(widget.toolTip()), text);

        QStandardItemModel model(1, 1);
        // A model role holds just a string and there is no widget to set up, so the text is
        // converted before it is stored.
        model.setData(model.index(0, 0), OutsideToolTip(text), Qt::ToolTipRole);
        EXPECT_EQ(ShownToolTip(model.index(0, 0).data(Qt::ToolTipRole).toString()), text);

        QMessageBox box;
        ShowOutsideText(box, text);
        // text() returns the stored string however it is drawn, so the format must be checked as
        // well: the default one would still let Qt detect markup.
        EXPECT_EQ(box.textFormat(), Qt::PlainText);
        EXPECT_EQ(box.text(), text);
    }
}

TEST(OutsideText, DirectionControlsShowAsMarksEverywhere)
{
    struct Case {
        QString text, shown;
    };
    // Overrides and isolates turn into visible marks, the closing U+2069 included. Hebrew letters
    // and the right-to-left mark U+200F stay, as ordinary text in such scripts needs them.
    const Case cases[] = {
        {QStringLiteral("\u202Etcejbus live"), QStringLiteral("[U+202E]tcejbus live")},
        {QStringLiteral("a\u202Db\u2066c\u2069"), QStringLiteral("a[U+202D]b[U+2066]c[U+2069]")},
        {QStringLiteral("\u05E9\u05DC\u05D5\u05DD \u200F"), QStringLiteral("\u05E9\u05DC\u05D5\u05DD \u200F")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(OutsideText(c.text), c.shown);
        QLabel label;
        ShowOutsideText(label, c.text.toStdU16String());
        EXPECT_EQ(ShownLabel(label), c.shown);
        QWidget widget;
        SetOutsideToolTip(widget, c.text);
        EXPECT_EQ(ShownToolTip(widget.toolTip()), c.shown);
        EXPECT_EQ(OutsideWindowTitle(c.text), c.shown);
    }
}

// A heading (a subject, a caption) shows at most the limit's characters and
// an ellipsis, never half of a character outside the basic plane.
TEST(OutsideText, HeadingsAreCutToTheLimitWithAnEllipsis)
{
    // One character to the reader but two UTF-16 units in a QString, and the limits count units.
    const QString face = QString::fromUcs4(U"\U0001F600");
    struct Case {
        const char* name;
        QString text, shown;
    };
    // The ellipsis comes on top of the limit of 10. Nine x and a pair make 11 units, and a cut at
    // 10 would split the pair, so it is dropped whole and nine x remain. Eight x and a pair make
    // exactly 10, so the pair stays and only "yz" goes.
    const Case cases[] = {
        {"short", QStringLiteral("Discuss"), QStringLiteral("Discuss")},
        {"empty", QString(), QString()},
        {"the limit itself", QString(10, u'x'), QString(10, u'x')},
        {"one over", QString(11, u'x'), QString(10, u'x') + QChar(0x2026)},
        {"a megabyte", QString(1006830, u'x'), QString(10, u'x') + QChar(0x2026)},
        {"a pair across the cut", QString(9, u'x') + face + QStringLiteral("yz"), QString(9, u'x') + QChar(0x2026)},
        {"a pair before the cut", QString(8, u'x') + face + QStringLiteral("yz"), QString(8, u'x') + face + QChar(0x2026)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(OutsideHeading(c.text, 10), c.shown);
        EXPECT_EQ(OutsideHeading(c.text.toStdU16String(), 10), c.shown.toStdU16String());
    }
    // Without a limit argument the default applies; the one extra character is the ellipsis.
    EXPECT_EQ(OutsideHeading(QString(5000, u'x')).size(), kOutsideHeadingLimit + 1);
}

// What every widget is handed: the direction controls as marks, counted
// within the limit, and never a mark or a character cut in half.
TEST(OutsideText, TextIsMarkedAndCutMarksCounted)
{
    const QString face = QString::fromUcs4(U"\U0001F600");
    struct Case {
        const char* name;
        QString text, shown;
    };
    // A mark such as [U+202E] counts as 8 characters. "abcd" and a mark fill the limit of 12
    // exactly, so only "yz" is lost. After nine letters a mark would reach 17, so it is left out
    // whole although three places stay free. In the last case 8 and four x make 12.
    const Case cases[] = {
        {"short", QStringLiteral("a\u202Eb"), QStringLiteral("a[U+202E]b")},
        {"the limit itself", QString(12, u'x'), QString(12, u'x')},
        {"one over", QString(13, u'x'), QString(12, u'x') + QChar(0x2026)},
        {"a mark fills the limit", QStringLiteral("abcd\u202Eyz"), QStringLiteral("abcd[U+202E]") + QChar(0x2026)},
        {"a mark past the limit", QStringLiteral("abcdefghi\u202E"), QStringLiteral("abcdefghi") + QChar(0x2026)},
        {"a pair across the cut", QString(11, u'x') + face, QString(11, u'x') + QChar(0x2026)},
        {"a megabyte", QStringLiteral("\u202E") + QString(1 << 20, u'x'),
         QStringLiteral("[U+202E]xxxx") + QChar(0x2026)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(OutsideText(c.text, 12), c.shown);
        EXPECT_EQ(OutsideText(c.text.toStdU16String(), 12), c.shown);
    }
}

// Each kind of widget shows at most a box (or, for a title, a heading) of a
// megabyte, turned around by nothing.
TEST(OutsideText, EveryWidgetKindIsBounded)
{
    // Begins with an override and a tag, so the start of the shown text proves both the marking
    // and the literal display even after the cut.
    const QString huge = QStringLiteral("\u202E<b>") + QString(1 << 20, u'x');
    const auto check = [](const QString& shown, qsizetype limit) {
        // The limit plus one for the ellipsis; fewer is allowed, since a cut may move back to keep
        // a mark or pair whole.
        EXPECT_LE(shown.size(), limit + 1);
        EXPECT_TRUE(shown.endsWith(QChar(0x2026)));
        EXPECT_TRUE(shown.startsWith(QStringLiteral("[U+202E]<b>")));
    };
    QLabel label;
    ShowOutsideText(label, huge);
    check(ShownLabel(label), kOutsideBoxLimit);
    // An explicit limit replaces the default box limit, on a label that already shows a longer
    // text.
    ShowOutsideText(label, huge.toStdU16String(), kOutsideHeadingLimit);
    check(ShownLabel(label), kOutsideHeadingLimit);
    QWidget widget;
    SetOutsideToolTip(widget, huge);
    check(ShownToolTip(widget.toolTip()), kOutsideBoxLimit);
    check(OutsideWindowTitle(huge), kOutsideHeadingLimit);
    QMessageBox box;
    ShowOutsideText(box, huge);
    check(box.text(), kOutsideBoxLimit);
}

TEST(OutsideText, PlainLookingTooltipsStayAsTheyAre)
{
    // "a < b" has an angle bracket but no tag, so the string must come back unescaped.
    for (const QString& text : {QStringLiteral("Amy"), QStringLiteral("a < b"), QStringLiteral("x@kelvo.test/desk")})
        EXPECT_EQ(OutsideToolTip(text), text) << text.toStdString();
}

TEST(OutsideText, WindowTitlesKeepTheModifiedMarkAsText)
{
    // Qt reads [*] in a window title as the place for the modified mark, and a doubled one as a
    // literal [*], so both forms must survive.
    const QString titles[] = {QStringLiteral("room[*]"), QStringLiteral("[*][*] x"), QStringLiteral("<b>x</b>")};
    for (const QString& title : titles) {
        QWidget window;
        // Set so that a placeholder left in the title would be replaced and the comparison would
        // fail.
        window.setWindowModified(true);
        SetOutsideWindowTitle(window, title);
        // Creates the native window without showing it; until then windowHandle() is null. Its
        // title is the one after Qt's replacement, whereas windowTitle() would return the string
        // as it was set.
        window.winId();
        ASSERT_NE(window.windowHandle(), nullptr);
        EXPECT_EQ(window.windowHandle()->title(), title) << title.toStdString();
    }
}

} // namespace
