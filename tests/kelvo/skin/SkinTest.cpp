// The skin module on Qt's offscreen platform: result-code texts and the
// pre-report check, icon overrides, tray icons, the skin and its service,
// and the contact pictures over a roster the test plays.
#include "SkinFixture.h"

#include "../crash/ReportFile.h"

#include "VxCommon/VxDebug.h"
#include "VxInterface/Events/VxXMPPEvent.h"
#include "kelvo/core/ConfigData.h"
#include "kelvo/core/HostEvents.h"
#include "kelvo/crash/ExceptionHandler.h"
#include "kelvo/skin/ErrorTexts.h"
#include "kelvo/skin/ModSkin.h"
#include "kelvo/skin/VclSkinService.h"
#include "platform/disp/Dispatch.h"

#include <QAbstractItemView>
#include <QColorDialog>
#include <QComboBox>
#include <QCompleter>
#include <QDeadlineTimer>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QFontDialog>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QTreeView>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace vx;
using namespace vx::host;
namespace fs = std::filesystem;

namespace {

// Each test builds its own TmodSkin in its body, because construction is when the skin file and
// icon overrides are read: whatever a test wants picked up must be on disk before that.
class SkinTest : public vxtest::SkinFixture {
protected:
    void SetUp() override
    {
        SkinFixture::SetUp();
        // Asked for only once the base fixture has run, so the path reflects the world that
        // fixture has set up.
        reportFile = TVxExceptionHandler::ReportFile();
    }
    void TearDown() override
    {
        // The handler and the program version belong to the whole process. Both are put back
        // before the base is torn down, or the next test would start with this one's check and
        // version.
        ExceptionHandler().OnBeforeReport = nullptr;
        SetAppVersion({});
        SkinFixture::TearDown();
    }

    // Writes PNG pictures of the kind, 0..count-1 but the skipped numbers.
    void PlaceIcons(const std::string& kind, int count, std::vector<int> skipped = {})
    {
        fs::create_directories(SkinIconsPath);
        for (int i = 0; i < count; ++i) {
            // A skipped number leaves a hole but does not shift the rest: count 3 with 1 skipped
            // writes _0 and _2.
            if (std::find(skipped.begin(), skipped.end(), i) != skipped.end())
                continue;
            QImage icon(kind == "Roster" ? 20 : 16, kind == "Roster" ? 20 : 16, QImage::Format_ARGB32);
            // The red channel carries the file's number, so a test can tell from one pixel which
            // file was loaded: picture 1 has red 10, picture 17 has red 170. Numbers above 25
            // would leave the colour range.
            icon.fill(QColor(10 * i, 0, 0));
            // A failed ASSERT leaves only this helper, not the test that called it; the test goes
            // on and fails at its own checks.
            ASSERT_TRUE(icon.save(QString::fromStdString(SkinIconsPath + kind + "_" + std::to_string(i) + ".png")));
        }
    }

    // Where the exception handler writes its report. Tests take the file's existence as the sign
    // that a report was made.
    std::string reportFile;
};

TEST_F(SkinTest, ResultCodeTextsKeepTheirQuotesAndUnknownCodesHaveNone)
{
    // Pins the size of the table, so an entry added or dropped shows here even if none of the
    // codes below is affected.
    EXPECT_EQ(ErrorResCount, 92u);
    struct Case {
        std::uint32_t code;
        const char16_t* text;
    };
    // The quotation marks are part of the stored texts. An empty string stands for "no text", the
    // answer the pre-report check relies on to let an exception through to the report.
    const Case cases[] = {
        {0x80049F62, u"\"message is too long\""},
        {0x80049C40, u""},
        {0x800427D9, u"\"index out of bound\""},
        {0x80049DD0, u"\"Bad Request\""},
        {0x80049E3E, u"\"Disconnected\""},
        {0x80049DDD, u"\"The room you were trying to enter is at maximum occupancy. Try again later.\""},
        {0x80049E01, u"\"bad-format\""},
        {0x80049E18, u"\"xml-not-well-formed\""},
        {0x8004EBF1, u"\"only one session can be used!\""},
        {0x00000000, u""},
    };
    // The codes are kept unsigned because those with the top bit set do not fit a signed 32-bit
    // literal; the cast turns them into the negative HRESULTs that callers pass. No TmodSkin is
    // needed, as the lookup is static.
    for (const Case& c : cases)
        EXPECT_EQ(TmodSkin::GetErrorMessage(static_cast<HRESULT>(c.code)), c.text) << std::hex << c.code;
}

TEST_F(SkinTest, PreReportCheckShowsCodesWithATextAndLetsTheRestBeReported)
{
    // Constructing the module is what installs the check in the exception handler, makes modSkin()
    // answer and sets the program version; the roster passes into its ownership.
    TmodSkin skin(std::make_unique<vxtest::FakeRoster>());
    EXPECT_EQ(modSkin(), &skin);
    EXPECT_EQ(WideToUtf8(AppVersion()), KELVO_TEST_VERSION);

    // A code with a text: the box, and no report.
    ExceptionHandler().HandleException(std::make_exception_ptr(EOleSysError("x", static_cast<HRESULT>(0x80049F62))));
    // The box is already recorded when HandleException returns: the fixture's timer fires while
    // the box is open, sees it at one tick and records and accepts it at the next.
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, "Kelvo");
    // The text keeps its own quotes and is followed by the code in uppercase hex, eight digits
    // without a prefix.
    EXPECT_EQ(boxes[0].text, "\"message is too long\"(80049F62)");
    EXPECT_EQ(boxes[0].icon, QMessageBox::Critical);
    EXPECT_FALSE(fs::exists(reportFile));

    // A code without one: no box, a report with the program's version.
    ExceptionHandler().HandleException(std::make_exception_ptr(EOleSysError("odd code", static_cast<HRESULT>(0x80049C40))));
    EXPECT_EQ(boxes.size(), 1u);
    auto parsed = vxtest::ReadReport(reportFile);
    // Stops here on an incomplete report, since the indexed reads below need its texts to be
    // there.
    ASSERT_TRUE(parsed.complete);
    EXPECT_EQ(parsed.texts[0], KELVO_TEST_VERSION);
    EXPECT_EQ(parsed.texts[4], "odd code");
    // Removed so that the last check reads a report written by the next exception and not this
    // one.
    fs::remove(reportFile);

    // The framework's exception: its message in a box, and a report.
    ExceptionHandler().HandleException(std::make_exception_ptr(TVxException("no way")));
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[1].text, "no way");
    EXPECT_EQ(vxtest::ReadReport(reportFile).texts.at(4), "no way");
}

TEST_F(SkinTest, CheckGoesWithTheSkinModule)
{
    {
        // The inner block ends the module's life before the checks that follow it, which look at
        // what its destructor leaves behind.
        TmodSkin skin(std::make_unique<vxtest::FakeRoster>());
        EXPECT_TRUE(ExceptionHandler().OnBeforeReport);
        EXPECT_TRUE(GlobalConfigData());
    }
    EXPECT_FALSE(ExceptionHandler().OnBeforeReport);
    EXPECT_EQ(modSkin(), nullptr);
    EXPECT_FALSE(GlobalConfigData());
    // The same code that brought up a box in the test above: with the check gone it has no special
    // treatment, so it is reported and nothing is shown.
    ExceptionHandler().HandleException(std::make_exception_ptr(EOleSysError("x", static_cast<HRESULT>(0x80049F62))));
    EXPECT_TRUE(boxes.empty());
    EXPECT_TRUE(fs::exists(reportFile));
}

TEST_F(SkinTest, WithoutASkinFileTheBuiltInSkinAndTheTrayIconsAreThere)
{
    TmodSkin skin(std::make_unique<vxtest::FakeRoster>());
    EXPECT_EQ(skin.SkinStyleSheet(), QString::fromUtf8(DefaultSkinResource()));
    // The sheet is set on the application as a whole, so ordinary windows get it without asking
    // the skin service.
    EXPECT_EQ(qApp->styleSheet(), skin.SkinStyleSheet());
    for (const QIcon* icon : {&skin.IconOnline, &skin.IconOffline, &skin.IconAway, &skin.IconChat, &skin.IconDnd,
                              &skin.IconXa, &skin.IconMessage, &skin.IconInvisible})
        EXPECT_FALSE(icon->isNull());
    // The expected picture takes the same trip through a pixmap as the icon did. Comparing with
    // the raw image could fail on the pixel format alone.
    EXPECT_EQ(skin.IconOnline.pixmap(16).toImage(), QPixmap::fromImage(skin.iml16Size.Get(53)).toImage());
    EXPECT_EQ(skin.iml16Size.Count(), 83);
    EXPECT_EQ(skin.iml24Size.Count(), 3);
    EXPECT_EQ(skin.imlvideo.Count(), 1);
    EXPECT_EQ(skin.imlRoster.Count(), 18);
    EXPECT_EQ(skin.imlMain.Count(), 18);
    // Contact photos are appended behind the 18 built-in roster pictures, so the base must equal
    // the list's count while no photo is cached. The photo tests below expect their first index to
    // be 18 for this reason.
    EXPECT_EQ(skin.RosterImages().AvatarBase, 18);
    // Runs only when the variable is set, and checks nothing: it saves a contact sheet to look at.
    // The roster pictures fill the top row, 44 pixels apart; the 83 small icons follow in rows of
    // 18, so five rows suffice. Icon 82 lands in column 10 of row 4, at (440, 124).
    if (const char* shots = std::getenv("KELVO_SCREENSHOT_DIR")) {
        QImage sheet(18 * 44, 44 + 5 * 20, QImage::Format_ARGB32);
        sheet.fill(Qt::white);
        QPainter painter(&sheet);
        for (int i = 0; i < 18; ++i)
            painter.drawImage(i * 44, 0, skin.imlRoster.Get(i).scaled(40, 40));
        for (int i = 0; i < 83; ++i)
            painter.drawImage((i % 18) * 44, 44 + (i / 18) * 20, skin.iml16Size.Get(i));
        // The painter must let go of the sheet before it is scaled and saved.
        painter.end();
        sheet.scaled(sheet.size() * 2).save(QString::fromUtf8(shots) + "/icons.png");
    }
    EXPECT_EQ(skin.GetMicImage(true), skin.iml16Size.Get(10));
    EXPECT_EQ(skin.GetVoiceImage(false), skin.iml16Size.Get(9));
    // Valid indexes are 0 to 82. One past the end and a negative one both answer a null image and
    // do not throw.
    EXPECT_TRUE(skin.GetPngImage(83).isNull());
    EXPECT_TRUE(skin.GetPngImage(-1).isNull());
    EXPECT_EQ(skin.PresenceName(6), u"Hide");

    // File icons go by the kind of file: the real object's, or the name's.
    WriteFile(dir.Path() / "real.txt", "text");
    // The existing text file gives the index the next two checks compare with: a path that does
    // not exist must reach the same one by its extension, and a folder must get another.
    const int text = skin.GetFileIconIndex((dir.Path() / "real.txt").string());
    EXPECT_EQ(skin.GetFileIconIndex("/nowhere/notes.txt"), text);
    EXPECT_NE(skin.GetFileIconIndex(dir.Path().string()), text);
    EXPECT_FALSE(skin.FileIcon(text).isNull());
    EXPECT_TRUE(skin.FileIcon(99).isNull());
}

// The icon, the banner and the pictures of the tool buttons are files compiled
// into the program: a file left out of the build would leave an empty picture.
TEST_F(SkinTest, TheProgramsIconBannerAndToolPicturesAreThere)
{
    // The window icon is application-wide and may be left from an earlier test. Clearing it first
    // makes sure that the icon examined below was set by this TmodSkin.
    QApplication::setWindowIcon(QIcon());
    TmodSkin skin(std::make_unique<vxtest::FakeRoster>());
    const QIcon icon = QApplication::windowIcon();
    for (const int size : {16, 32, 48, 256})
        EXPECT_TRUE(icon.availableSizes().contains(QSize(size, size))) << size;
    EXPECT_EQ(icon.pixmap(256).toImage().pixelColor(128, 128).alpha(), 255);

    const QImage banner = skin.imlMain.Get(15);
    EXPECT_GT(banner.width(), 2 * banner.height());
    EXPECT_GE(banner.height(), 48);

    // Counts the pixels more than half opaque. A picture can load with the right size and still be
    // fully transparent, which a null check would miss.
    const auto visible = [](const QImage& image) {
        int opaque = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                opaque += image.pixelColor(x, y).alpha() > 128 ? 1 : 0;
        return opaque;
    };
    // Chat, call, video, assistance, crop and options buttons; the search
    // boxes' clear button, the fold button and the secure-connection sign.
    std::vector<QImage> seen;
    // Each picture must be 16 by 16, have at least 6 visible pixels and differ from those before
    // it in this list, so a button that got another's picture by mistake fails too.
    for (const int index : {3, 7, 8, 9, 10, 11, 17, 25, 26, 27, 28, 30, 32, 35, 38, 39, 45, 46, 47, 48, 49, 50,
                            51, 52, 66, 67, 68, 69, 70, 75, 76, 77}) {
        const QImage picture = skin.GetPngImage(index);
        ASSERT_EQ(picture.size(), QSize(16, 16)) << index;
        EXPECT_GE(visible(picture), 6) << index;
        EXPECT_EQ(std::count(seen.begin(), seen.end(), picture), 0) << index;
        seen.push_back(picture);
    }
    QApplication::setWindowIcon(QIcon());
}

// One override attempt. The file count is taken before the skipped numbers are left out, and the
// two expected values are the list sizes afterwards: 83 and 18 mean that the built-in lists are
// still in use or, for the roster, that a full set of the same size took their place.
struct OverrideCase {
    const char* name;
    std::string kind;
    int files;
    std::vector<int> skipped;
    int expected16;
    int expectedRoster;
};

class IconOverrideTest : public SkinTest, public testing::WithParamInterface<OverrideCase> {};

TEST_P(IconOverrideTest, ReplacesAListOnlyWhenEveryFileLoads)
{
    const OverrideCase& c = GetParam();
    // The skin file and the icons have to be in place before the module is built below.
    WriteFile(SkinFile, "QPushButton { color: red; }");
    if (c.files > 0)
        PlaceIcons(c.kind, c.files, c.skipped);
    TmodSkin skin(std::make_unique<vxtest::FakeRoster>());
    EXPECT_EQ(skin.SkinStyleSheet(), "QPushButton { color: red; }");
    EXPECT_EQ(skin.iml16Size.Count(), c.expected16);
    EXPECT_EQ(skin.imlRoster.Count(), c.expectedRoster);
    if (c.kind == "16" && c.expected16 == 2) {
        EXPECT_EQ(skin.iml16Size.Get(1).pixel(0, 0), QColor(10, 0, 0).rgb());
    }
    // The count is 18 whether the roster override was taken or not, so only the pixel tells: red
    // 170 is what PlaceIcons gave file 17.
    if (c.kind == "Roster" && c.files == 18) {
        EXPECT_EQ(skin.imlRoster.Get(17).pixel(0, 0), QColor(170, 0, 0).rgb());
    }
}

// Two small icons without a gap replace all 83, so that list may shrink. A gap at 1 rejects the
// whole set although files 0 and 2 are readable. Seventeen roster pictures are one short of the
// fixed 18 and are rejected too; had they been taken, the count would be 17.
INSTANTIATE_TEST_SUITE_P(
    Kinds, IconOverrideTest,
    testing::Values(OverrideCase{"TwoSmallIcons", "16", 2, {}, 2, 18}, OverrideCase{"AGap", "16", 3, {1}, 83, 18},
                    OverrideCase{"SeventeenRosterPictures", "Roster", 17, {}, 83, 18},
                    OverrideCase{"EighteenRosterPictures", "Roster", 18, {}, 83, 18},
                    OverrideCase{"NoFiles", "16", 0, {}, 83, 18}),
    [](const testing::TestParamInfo<OverrideCase>& param) { return std::string(param.param.name); });

TEST_F(SkinTest, SharedDialogsOpenOverTheWindowTheyWereOpenedFrom)
{
    TmodSkin skin(std::make_unique<vxtest::FakeRoster>());
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    QWidget opener;
    opener.setGeometry(area.left() + 300, area.top() + 200, 400, 300);
    opener.show();
    opener.activateWindow();
    // The dialogs are placed by the program's active window, and activation arrives as an event,
    // so it has to be waited for before the first dialog is shown.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&opener));
    for (QDialog* dialog : std::initializer_list<QDialog*>{&skin.dlgOpen(), &skin.dlgSavePicture(), &skin.dlgFont()}) {
        SCOPED_TRACE(dialog->metaObject()->className());
        // The tolerance is on the sum of the horizontal and vertical distances: 10 across and 14
        // down just passes.
        dialog->show();
        // Within a few pixels: a file dialog settles its size as it is shown.
        EXPECT_LE((dialog->frameGeometry().center() - opener.frameGeometry().center()).manhattanLength(), 24);
        dialog->hide();
    }
    // Without a window of the program to open over, the middle of the screen;
    // a window at the screen's edge keeps the dialog whole on the screen.
    opener.hide();
    // The opener is hidden by now, so this dialog has no window to be centred on and must fall
    // back to the screen's available area.
    QDialog& color = skin.dlgColor();
    color.show();
    EXPECT_LE((color.frameGeometry().center() - area.center()).manhattanLength(), 24);
    color.hide();
    // Only about 50 pixels of the opener's corner stay on the screen. A dialog centred on it would
    // hang over the right and bottom edges unless it is pushed back.
    opener.move(area.right() - 50, area.bottom() - 50);
    opener.show();
    opener.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&opener));
    QDialog& open = skin.dlgOpen();
    open.show();
    EXPECT_TRUE(area.contains(open.frameGeometry())) << "dialog at " << open.x() << "," << open.y();
    open.hide();
}

// The completion list of a file name typed into a shared file dialog goes
// with the dialog: it is a window of its own, and stayed on top of every
// window once the dialog was hidden.
TEST_F(SkinTest, AFileNamesCompletionListGoesWithTheSharedDialog)
{
    TmodSkin skin(std::make_unique<vxtest::FakeRoster>());
    WriteFile(dir.Path() / "walkfile.txt", "x");
    QFileDialog& open = skin.dlgOpen();
    open.setDirectory(QString::fromStdString(dir.Path().string()));
    open.show();
    // Finding the edit by its object name works only with Qt's own file dialog; a native one has
    // no such child widgets.
    auto* name = open.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_TRUE(name && name->completer());
    QCompleter* completer = name->completer();
    // The folder is read in the background: the list completes from what was read.
    auto* files = open.findChild<QFileSystemModel*>();
    ASSERT_TRUE(files);
    const QString file = QString::fromStdString((dir.Path() / "walkfile.txt").string());
    // A valid index alone is not enough: the size column fills in later, once the background
    // reader has delivered the file's details.
    ASSERT_TRUE(QTest::qWaitFor([&] { return files->index(file).isValid() && !files->data(files->index(file).siblingAtColumn(1)).toString().isEmpty(); }));
    name->setFocus();
    QTest::keyClicks(name, QStringLiteral("walk"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return completer->popup()->isVisible(); }));
    open.hide();
    // Checked straight after hide(), with no events processed in between, so the list has to close
    // together with the dialog and not at some later turn of the loop.
    EXPECT_FALSE(completer->popup()->isVisible());
}

TEST_F(SkinTest, TheFileDialogsShowSizesTypesAndDatesWhole)
{
    TmodSkin skin(std::make_unique<vxtest::FakeRoster>());
    WriteFile(dir.Path() / "a-rather-long-name.txt", std::string(20000, 'x'));
    QFileDialog& open = skin.dlgOpen();
    open.setViewMode(QFileDialog::Detail);
    open.setDirectory(QString::fromStdString(dir.Path().string()));
    open.show();
    auto* files = open.findChild<QFileSystemModel*>();
    auto* details = open.findChild<QTreeView*>();
    ASSERT_TRUE(files && details);
    const QModelIndex file = files->index(QString::fromStdString((dir.Path() / "a-rather-long-name.txt").string()));
    // The columns widen once the model has read the file's details: wait for
    // that, not for a time.
    const auto whole = [&] {
        // Columns 1 to 3 are size, type and date. An empty text counts as not ready, since any
        // width would be enough for it.
        for (int column = 1; column <= 3; ++column) {
            const QString shown = files->data(file.siblingAtColumn(column)).toString();
            if (shown.isEmpty() || details->columnWidth(column) <= details->fontMetrics().horizontalAdvance(shown))
                return false;
        }
        return true;
    };
    // Running out of time is not a failure in itself: the loop below checks each column again and
    // names the one that is still too narrow.
    QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired() && !whole())
        QTest::qWait(20);
    for (int column = 1; column <= 3; ++column) {
        const QString shown = files->data(file.siblingAtColumn(column)).toString();
        SCOPED_TRACE(shown.toStdString());
        ASSERT_FALSE(shown.isEmpty());
        EXPECT_GT(details->columnWidth(column), details->fontMetrics().horizontalAdvance(shown));
    }
    // The detail columns fit beside the name without a scroll bar.
    EXPECT_FALSE(details->horizontalScrollBar()->isVisible());
    open.hide();
}

TEST_F(SkinTest, TheBuiltInSkinKeepsBrowseButtonsSmall)
{
    TmodSkin skin(std::make_unique<vxtest::FakeRoster>());
    // A form's "..." button beside a field keeps the width it was given; a
    // button with a caption still gets the skin's least width.
    QWidget form;
    form.resize(300, 100);
    auto* browse = new QPushButton(QStringLiteral("..."), &form);
    browse->setGeometry(200, 10, 24, 23);
    auto* save = new QPushButton(QStringLiteral("Save"), &form);
    // Given 30 pixels on purpose, less than the 60 expected below, so the check passes only if the
    // style sheet's least width really widened the button.
    save->setGeometry(10, 10, 30, 23);
    form.show();
    // The style sheet takes hold as the form is shown and its events are handled; widths read
    // before that could still be the ones set above.
    QCoreApplication::processEvents();
    EXPECT_EQ(browse->width(), 24);
    EXPECT_GE(save->width(), 60);
}

TEST_F(SkinTest, TheBuiltInSkinDrawsNoSunkenBoxAroundADropDownArrow)
{
    TmodSkin skin(std::make_unique<vxtest::FakeRoster>());
    QWidget form;
    auto* combos = new QVBoxLayout(&form);
    auto* list = new QComboBox(&form);
    list->addItems({QStringLiteral("No proxy"), QStringLiteral("HTTP")});
    auto* editable = new QComboBox(&form);
    editable->setEditable(true);
    editable->addItem(QStringLiteral("Default"));
    combos->addWidget(list);
    combos->addWidget(editable);
    form.resize(200, 80);
    form.show();
    QCoreApplication::processEvents();
    // Both kinds are checked because an editable box is drawn differently from a plain list.
    for (QComboBox* combo : {list, editable}) {
        SCOPED_TRACE(combo->isEditable() ? "editable" : "list");
        // The arrow's corner, inside the box's own border: the old face drew
        // a dark shadow line down its right side and along its bottom.
        const QImage face = combo->grab().toImage();
        const auto dark = [&](int x, int y) { return qGray(face.pixel(x, y)) < 110; };
        int longest = 0;
        // Looks for the longest unbroken dark line in the rightmost 24 columns, less the outermost
        // pixel: first down each column, then along each row. The run restarts at every light
        // pixel, so dark, dark, light, dark gives 1, 2, 0, 1 and a longest of 2.
        for (int x = face.width() - 24; x < face.width() - 1; ++x)
            for (int y = 1, run = 0; y < face.height() - 1; ++y)
                longest = std::max(longest, run = dark(x, y) ? run + 1 : 0);
        for (int y = 1; y < face.height() - 1; ++y)
            for (int x = face.width() - 24, run = 0; x < face.width() - 1; ++x)
                longest = std::max(longest, run = dark(x, y) ? run + 1 : 0);
        // The arrow itself is dark and may give short runs; a shadow line along the box would be
        // much longer than 8 pixels.
        EXPECT_LT(longest, 9);
    }
}

TEST_F(SkinTest, TheLoginButtonsFaceHasNothingAcrossItsCaption)
{
    TmodSkin skin(std::make_unique<vxtest::FakeRoster>());
    // Main pictures 13 and 14 are the login button's face: the caption
    // "Login" lies over their middle, where no line may cross the face (its
    // middle differs from a little above it by no more than a soft shading).
    for (const int index : {13, 14}) {
        SCOPED_TRACE(index);
        const QImage face = skin.GetCollectionImage(index, skin.imlMain);
        // In a face 40 pixels high, row 20 is compared with row 12, over the middle half of the
        // width where the caption lies.
        const int y = face.height() / 2;
        const int above = y - face.height() / 5;
        for (int x = face.width() / 4; x < face.width() * 3 / 4; ++x) {
            const QColor middle = face.pixelColor(x, y), near = face.pixelColor(x, above);
            // The limit is on the three channels together, which allows an even shading of 16 in
            // each.
            EXPECT_LE(std::abs(middle.red() - near.red()) + std::abs(middle.green() - near.green()) +
                          std::abs(middle.blue() - near.blue()),
                      48)
                << "at " << x;
        }
    }
}

TEST_F(SkinTest, NewSkinFileIsAnnouncedAndReachesSkinnedWindows)
{
    TmodSkin skin(std::make_unique<vxtest::FakeRoster>());
    std::vector<vxtest::TFired> fired;
    // Hooked before the skin changes, or the announcement could be missed.
    const auto sink = MakeCom<vxtest::TEventSink>(u"/event/main/vclskin/change", &fired);
    const std::int32_t hook = HookEvent(u"/event/main/vclskin/change", sink.Get());

    QWidget plugin;
    const auto service = MakeCom<TVxVclSkinService>();
    // The service takes a window handle, applies the current sheet to that window and keeps track
    // of it: the later SetSkinFile reaches this same window without a second call.
    EXPECT_EQ(service->SkinForm(static_cast<std::int64_t>(plugin.winId())), S_OK);
    EXPECT_EQ(plugin.styleSheet(), skin.SkinStyleSheet());
    EXPECT_NE(service->SkinForm(0x7FFFFFF0), S_OK);
    // Starts at -1 so that the 0 expected below proves the call wrote its result.
    std::int64_t data = -1;
    EXPECT_EQ(service->Get_VclSkinData(&data), S_OK);
    EXPECT_EQ(data, 0);
    // Through automation, as a plugin calls it.
    SetMainForm(&plugin);
    EXPECT_EQ(DispatchInvokeByName(static_cast<IVxVclSkin*>(service.Get()), u"ApplicationHandle", {},
                                   DISPATCH_PROPERTYGET)
                  .ToInt64(),
              static_cast<std::int64_t>(plugin.winId()));
    // The main form is a global pointer to a widget on this test's stack, so it must be cleared
    // before the widget goes.
    SetMainForm(nullptr);

    const fs::path file = dir.Path() / "blue.skn";
    WriteFile(file, "QWidget { color: blue; }");
    skin.SetSkinFile(file.string());
    EXPECT_EQ(plugin.styleSheet(), "QWidget { color: blue; }");
    // The window has its new sheet as soon as SetSkinFile returns, but the announcement may need
    // the message loop to turn, so it is pumped for up to five seconds.
    EXPECT_TRUE(loop.PumpUntil([&] { return !fired.empty(); }, std::chrono::seconds(5)));
    EXPECT_TRUE(fired.at(0).wParam.IsEmpty());
    // The sink writes into a local vector; the hook must not outlive it.
    UnHookEvent(hook);
    EXPECT_THROW(skin.SetSkinFile((dir.Path() / "missing.skn").string()), std::exception);
}

// A skin is read only from a regular file of a few MB: a device never ends, a
// huge file stalls the switch. Either is refused with its reason, and the
// skin in use stays.
TEST_F(SkinTest, OnlyASkinFileOfBoundedSizeIsRead)
{
    // A good skin is loaded first, so that keeping the skin in use can be told apart from falling
    // back to the built-in one.
    TmodSkin skin(std::make_unique<vxtest::FakeRoster>());
    const fs::path file = dir.Path() / "green.skn";
    WriteFile(file, "QWidget { color: green; }");
    skin.SetSkinFile(file.string());
    const fs::path huge = dir.Path() / "huge.skn";
    // One byte more than 4 MiB, so the size alone is the reason to refuse it: its content is only
    // blanks.
    WriteFile(huge, std::string(4 * 1024 * 1024 + 1, ' '));
    const struct {
        fs::path file;
        const char* reason;
    } refused[] = {{"/dev/zero", "not a regular file"}, {huge, "larger than"}};
    for (const auto& c : refused) {
        SCOPED_TRACE(c.file.string());
        // Caught by hand because the message matters as well as the throw; the failure line is
        // reached only if the file was accepted.
        try {
            skin.SetSkinFile(c.file.string());
            ADD_FAILURE() << "read";
        } catch (const std::exception& e) {
            EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
        }
        EXPECT_EQ(skin.SkinStyleSheet(), "QWidget { color: green; }");
    }
}

// --- contact pictures --------------------------------------------------------

class RosterImagesTest : public SkinTest {
protected:
    void SetUp() override
    {
        SkinTest::SetUp();
        auto owned = std::make_unique<vxtest::FakeRoster>();
        // The plain pointer is taken before ownership moves into the skin. Tests use it to change
        // the roster while the skin is running, and it is valid only as long as the skin is.
        roster = owned.get();
        skin = std::make_unique<TmodSkin>(std::move(owned));
        for (const char16_t* path : kEvents) {
            std::int32_t handle = 0;
            OleCheck(RegisterEvent(path, &handle));
            // Handles are kept in the order of kEvents, which is what lets Fire pick an event by
            // its position.
            events.push_back(handle);
        }
    }
    void TearDown() override
    {
        // The skin goes first, while the events it listens to are still registered and the base
        // fixture's world still stands. From here on the roster pointer must not be used.
        skin.reset();
        for (const std::int32_t handle : events)
            (void)RemoveEvent(handle);
        SkinTest::TearDown();
    }
    TVxRosterImages& images() { return skin->RosterImages(); }
    // Fires one of the library's events as it does: the JID and a result code.
    void Fire(int event, const WideString& jid, std::int32_t result = 0)
    {
        // The call is synchronous, so the handlers have run when it returns and tests can check
        // the lists at once. An event number outside the table throws.
        FireSyncNoResultEvent(events.at(static_cast<std::size_t>(event)), Variant(jid), Variant(result));
    }

    static constexpr const char16_t* kEvents[] = {EVENT_XMPP_PRESENCE_CHANGE, EVENT_XMPP_VCARD_FETCHRESULT,
                                                  EVENT_XMPP_VCARD_UPDATERESULT};
    std::vector<std::int32_t> events;

    vxtest::FakeRoster* roster = nullptr;
    std::unique_ptr<TmodSkin> skin;
};

TEST_F(RosterImagesTest, ContactsWithoutAPhotoFollowTheirShowAndNeverEnterTheCache)
{
    struct Case {
        int show;
        const char16_t* jid;
        int expected;
    };
    const Case cases[] = {
        {0, u"ann@kelvo.test", TVxRosterImages::ImgOnline}, {1, u"ann@kelvo.test", TVxRosterImages::ImgAway},
        {2, u"ann@kelvo.test", TVxRosterImages::ImgChat},   {3, u"ann@kelvo.test", TVxRosterImages::ImgDnd},
        {4, u"ann@kelvo.test", TVxRosterImages::ImgXa},     {5, u"ann@kelvo.test", TVxRosterImages::ImgOffline},
        {5, u"me@kelvo.test", TVxRosterImages::ImgInvisible},
    };
    for (const Case& c : cases) {
        // The same contact is asked for again with a new show each time, so a picture remembered
        // from the round before would give a wrong index. The resource after the slash must not
        // matter.
        roster->items[c.jid].show = c.show;
        EXPECT_EQ(images().GetImageIndex(WideString(c.jid) + u"/desk"), c.expected) << c.show;
    }
    // Not in the roster at all: the fake answers -1 for its show, and the picture is still the
    // online one.
    EXPECT_EQ(images().GetImageIndex(u"stranger@kelvo.test"), TVxRosterImages::ImgOnline);
    EXPECT_TRUE(images().AvatarJIDs().empty());
    EXPECT_EQ(skin->imlRoster.Count(), 18);
}

TEST_F(RosterImagesTest, PhotoGetsAPairAndGoingOfflineAnswersItsGrayTwin)
{
    roster->items[u"ann@kelvo.test"] = {0, vxtest::SolidPhoto(QColor(200, 40, 40))};
    // The photo takes two places at the end of the list, the colour picture at 18 and its gray
    // twin at 19, hence a count of 20.
    EXPECT_EQ(images().GetImageIndex(u"ann@kelvo.test/desk"), 18);
    EXPECT_EQ(skin->imlRoster.Count(), 20);
    EXPECT_EQ(images().AvatarJIDs(), std::vector<WideString>{u"ann@kelvo.test"});
    // The server is found in any letter case, the name only in its own.
    EXPECT_EQ(images().FindCachedImage(u"ann@KELVO.test/phone", false, true), 18);
    EXPECT_EQ(images().FindCachedImage(u"Ann@kelvo.test", false, true), -1);
    EXPECT_EQ(images().FindCachedImage(u"ann@kelvo.test/phone", true, true), -1);
    const QRgb colour = skin->imlRoster.Get(18).pixel(5, 5);
    const QRgb gray = skin->imlRoster.Get(19).pixel(5, 5);
    EXPECT_GT(qRed(colour), qBlue(colour));
    EXPECT_EQ(qRed(gray), qGreen(gray));
    EXPECT_EQ(qGreen(gray), qBlue(gray));

    // The roster is changed before the event is fired, so a handler that asks for the show already
    // sees the new value.
    roster->items[u"ann@kelvo.test"].show = 5;
    Fire(0, u"ann@kelvo.test/desk");
    EXPECT_EQ(images().GetImageIndex(u"ann@kelvo.test"), 19);
    // Going offline only switches between the two pictures of the pair; a growing count would mean
    // that the photo was added a second time.
    EXPECT_EQ(skin->imlRoster.Count(), 20);

    // Away: the colour picture again, now with the clock in its corner.
    roster->items[u"ann@kelvo.test"].show = 1;
    Fire(0, u"ann@kelvo.test/desk");
    EXPECT_EQ(images().GetImageIndex(u"ann@kelvo.test"), 18);
    EXPECT_NE(skin->imlRoster.Get(18).pixel(17, 17), colour);
    EXPECT_EQ(skin->imlRoster.Get(18).pixel(2, 2), colour);
}

TEST_F(RosterImagesTest, LosingAPhotoDeletesItsPairAndMovesTheNextOneDownByTwo)
{
    roster->items[u"ann@kelvo.test"] = {0, vxtest::SolidPhoto(Qt::red)};
    roster->items[u"bob@kelvo.test"] = {0, vxtest::SolidPhoto(Qt::blue)};
    // Pairs are handed out in the order of asking: the first contact holds 18 and 19, the second
    // 20 and 21.
    EXPECT_EQ(images().GetImageIndex(u"ann@kelvo.test"), 18);
    EXPECT_EQ(images().GetImageIndex(u"bob@kelvo.test"), 20);
    const QImage bob = skin->imlRoster.Get(20);

    // A failed fetch changes nothing.
    roster->items[u"ann@kelvo.test"].photo = QImage();
    // The photo is already gone from the roster, so a handler that overlooked the failing result
    // code would delete the pair here.
    Fire(1, u"ann@kelvo.test", static_cast<std::int32_t>(0x8004A0F3));
    EXPECT_EQ(skin->imlRoster.Count(), 22);

    // Now with result 0 the loss counts. Places 18 and 19 are deleted, and the second contact's
    // pair slides from 20 and 21 to 18 and 19; its cached index has to move along, which the
    // picture comparison below confirms.
    Fire(2, u"ann@kelvo.test");
    EXPECT_EQ(skin->imlRoster.Count(), 20);
    EXPECT_EQ(images().AvatarJIDs(), std::vector<WideString>{u"bob@kelvo.test"});
    EXPECT_EQ(images().GetImageIndex(u"bob@kelvo.test"), 18);
    EXPECT_EQ(skin->imlRoster.Get(18), bob);
    EXPECT_EQ(images().GetImageIndex(u"ann@kelvo.test"), TVxRosterImages::ImgOnline);
}

TEST_F(RosterImagesTest, WhileDisconnectedEveryContactHasNoPictureAndEventsChangeNothing)
{
    roster->items[u"ann@kelvo.test"] = {0, vxtest::SolidPhoto(Qt::red)};
    EXPECT_EQ(images().GetImageIndex(u"ann@kelvo.test"), 18);
    roster->connected = false;
    // Even a contact with a cached photo answers -1 while the connection is down.
    EXPECT_EQ(images().GetImageIndex(u"ann@kelvo.test"), -1);
    EXPECT_EQ(images().GetImageIndex(u"bob@kelvo.test"), -1);
    // With the contact gone from the roster, handling the event would drop the cached pair and
    // bring the count back to 18. It stays at 20 because events are ignored while disconnected.
    roster->items.clear();
    Fire(1, u"ann@kelvo.test");
    EXPECT_EQ(skin->imlRoster.Count(), 20);
}

} // namespace
