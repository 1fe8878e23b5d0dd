// The capture window offscreen on a given picture: where its panels go, a
// placed text keeping its colour, right clicks, keys, an exact cut; and the
// entry's single notice where the screen cannot be captured.
#include "kelvo/capture/CutScreen.h"

#include "Components/VxComponent/VxPlainControls.h"
#include "kelvo/GuiTestApp.h"
#include "kelvo/capture/MouseSupport.h"
#include "kelvo/capture/ScreenImage.h"

#include <QFileDialog>
#include <QFrame>
#include <QTemporaryDir>
#include <QTimer>
#include <QKeyEvent>
#include <QToolButton>

#include <cstdlib>

#include <gtest/gtest.h>

namespace vx::host {
namespace {

using vxtest::Click;
using vxtest::Drag;

// Four coloured bands so a cut shows where it came from.
QImage Pattern(QSize size)
{
    // The same format as the grabs these tests compare with; QImage counts images of different
    // formats as unequal.
    QImage image(size, QImage::Format_RGB32);
    // Red repeats only every 256 columns and green every 256 rows, so a cut displaced by a single
    // pixel compares unequal. Pixel (10, 20), for example, is (70, 100, 90).
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            image.setPixelColor(x, y, QColor((x * 7) % 256, (y * 5) % 256, ((x + y) * 3) % 256));
    return image;
}

struct CutScreenFixture : ::testing::Test {
    CutScreenFixture()
    {
        // A widget needs the application object, so this must come before the form is made.
        vxtest::GuiApp();
        form = std::make_unique<TfrmCutScreen>();
        // Made in the form's size, so a mouse position in a test is also the pixel position in
        // `screen`.
        screen = Pattern(form->size());
        form->SetScreenBitmap(screen);
        form->show();
    }
    // Delivers the press straight to `target`, whatever has the focus, and returns once it is
    // handled. Space alone carries text, as a real press would for a text box; no release follows.
    void Key(QWidget* target, int key)
    {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, key == Qt::Key_Space ? " " : QString());
        QApplication::sendEvent(target, &press);
    }
    QWidget* Image() { return form->ScreenImage; }

    QImage screen;
    std::unique_ptr<TfrmCutScreen> form;
};

TEST_F(CutScreenFixture, PanelsFollowTheSelection)
{
    EXPECT_TRUE(form->PnlInfo->isVisible());
    Drag(Image(), {300, 200}, {600, 400});
    // The rectangle holds left, top, right and bottom, while QRect below takes a width and a
    // height.
    EXPECT_EQ(form->SelectedRect, (TCaptureRect{300, 200, 600, 400}));
    ASSERT_TRUE(form->pnlToolBar->isVisible());
    // The bar's right edge meets the selection's: 600 - 217 = 383. Its top lies 3 pixels below the
    // bottom edge at 400.
    EXPECT_EQ(form->pnlToolBar->geometry(), QRect(600 - 217, 403, 217, 25));

    // The colour panel: right-aligned 2 pixels below the bar, with the font
    // part only for the text tool; the same tool again closes it.
    form->btnDrawRectangle->click();
    ASSERT_TRUE(form->pnlColor->isVisible());
    EXPECT_EQ(form->pnlColor->geometry(), QRect(600 - 182, 403 + 25 + 2, 182, 34));
    // Asked relative to the colour panel, so the answer is about the font part's own state and not
    // about its parents.
    EXPECT_FALSE(form->pnlFont->isVisibleTo(form->pnlColor));
    form->btnDrawText->click();
    // The wider panel grows to the left: x goes from 418 to 336 and the right edge stays at 600.
    EXPECT_EQ(form->pnlColor->geometry(), QRect(600 - 264, 430, 264, 34));
    EXPECT_TRUE(form->pnlFont->isVisibleTo(form->pnlColor));
    form->btnDrawText->click();
    EXPECT_FALSE(form->pnlColor->isVisible());

    // A selection over the notice hides it; dropping the selection hides
    // the bars and shows the notice again.
    Click(Image(), {700, 500}, Qt::RightButton);
    EXPECT_FALSE(form->pnlToolBar->isVisible());
    Drag(Image(), {2, 2}, {400, 300});
    EXPECT_FALSE(form->PnlInfo->isVisible());
    EXPECT_TRUE(form->pnlToolBar->isVisible());
    Click(Image(), {700, 500}, Qt::RightButton);
    EXPECT_FALSE(form->pnlToolBar->isVisible());
    EXPECT_TRUE(form->PnlInfo->isVisible());
}

TEST_F(CutScreenFixture, NoticeJumpsAsideFromTheMouse)
{
    // Read rather than written as a number, since the second jump must return to this same place.
    const int left = form->PnlInfo->x();
    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(form->PnlInfo, &enter);
    // The far side keeps a margin of 8 pixels to the window's right edge.
    EXPECT_EQ(form->PnlInfo->x(), form->width() - form->PnlInfo->width() - 8);
    QApplication::sendEvent(form->PnlInfo, &enter);
    EXPECT_EQ(form->PnlInfo->x(), left);
}

TEST_F(CutScreenFixture, PlacedTextKeepsItsColour)
{
    // The order matters: the first drag makes the selection, and only with a tool chosen does the
    // next one draw inside it.
    Drag(Image(), {100, 100}, {500, 400});
    form->btnDrawText->click(); // red at start
    Drag(Image(), {150, 150}, {350, 250});
    ASSERT_TRUE(form->pnlText->isVisible());
    EXPECT_EQ(form->pnlText->geometry(), QRect(150, 150, 200, 100));
    form->memText->setPlainText("WWWW\nWW");
    if (const char* shots = std::getenv("KELVO_SCREENSHOTS"))
        form->grab().save(QString::fromLocal8Bit(shots) + QStringLiteral("/capture-text-box.png"));
    // The next press inside the selection places the text.
    Click(Image(), {400, 300});
    EXPECT_FALSE(form->pnlText->isVisible());
    ASSERT_EQ(form->ScreenImage->Layers().Count(), 1);
    const TDrawDate& text = *form->ScreenImage->Layers().Items(0);
    // The box's line break is stored as a carriage return and a line feed.
    EXPECT_EQ(text.Text, QStringLiteral("WWWW\r\nWW"));
    EXPECT_EQ(text.Style.FontColor, QColor(Qt::red));
    EXPECT_EQ(text.Style.Font.pointSize(), 12);

    // Changes the current colour after the text was placed. The layer must go on drawing with the
    // colour in its own style.
    form->ColorButtons[13]->click(); // Blue
    const QImage shown = form->ScreenImage->DisplayImage();
    // Only exact matches count, so blended glyph edges are left out. The pattern adds none: its
    // green is 0 only at every 256th row, and none of those lies between 150 and 249.
    int red = 0, blue = 0;
    for (int y = 150; y < 250; ++y)
        for (int x = 150; x < 350; ++x) {
            const QColor c = shown.pixelColor(x, y);
            red += c == QColor(Qt::red);
            blue += c == QColor(Qt::blue);
        }
    // A lower bound, because the number of fully red pixels depends on the font and its smoothing.
    EXPECT_GT(red, 20);
    EXPECT_EQ(blue, 0);
    if (const char* shots = std::getenv("KELVO_SCREENSHOTS"))
        form->grab().save(QString::fromLocal8Bit(shots) + QStringLiteral("/capture-text-placed.png"));
}

TEST_F(CutScreenFixture, RightClickClearsThenQuits)
{
    Drag(Image(), {100, 100}, {300, 300});
    form->btnDrawArrow->click();
    Drag(Image(), {150, 150}, {250, 250});
    // Makes sure there is a layer to clear; otherwise the zero below would prove nothing.
    ASSERT_EQ(form->ScreenImage->Layers().Count(), 1);
    Click(Image(), {200, 200}, Qt::RightButton);
    EXPECT_EQ(form->ScreenImage->Layers().Count(), 0);
    EXPECT_EQ(form->ScreenImage->Selection(), kNoSelection);
    EXPECT_TRUE(form->isVisible());
    // With nothing left to clear, the same click now closes the window without a picture.
    Click(Image(), {200, 200}, Qt::RightButton);
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(form->result(), QDialog::Rejected);
    EXPECT_TRUE(form->Picture().isNull());
}

TEST_F(CutScreenFixture, KeysBeforeASelectionAreIgnoredThenSpaceInTheTextBoxCuts)
{
    // Without a selection there is nothing to cut, so neither key may close the window.
    Key(form.get(), Qt::Key_Space);
    Key(form.get(), Qt::Key_Return);
    EXPECT_TRUE(form->isVisible());

    Drag(Image(), {40, 30}, {240, 130});
    form->btnDrawText->click();
    Drag(Image(), {50, 40}, {150, 80});
    ASSERT_TRUE(form->memText->isVisible());
    // Sent to the text box and not to the form: there too, Space finishes the cut instead of
    // typing a blank.
    Key(form->memText, Qt::Key_Space);
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(form->result(), QDialog::Accepted);
    // 240 - 40 by 130 - 30: the right and bottom edges are not part of the cut.
    EXPECT_EQ(form->Picture().size(), QSize(200, 100));
}

TEST_F(CutScreenFixture, TheCutIsTheSelectionExactlyWithoutFrame)
{
    Drag(Image(), {123, 45}, {323, 245});
    form->btnCutScreen->click();
    ASSERT_EQ(form->result(), QDialog::Accepted);
    // Every pixel is compared, so a selection frame drawn into the border would fail here.
    EXPECT_EQ(form->Picture(), screen.copy(123, 45, 200, 200));
}

TEST_F(CutScreenFixture, EscapeQuits)
{
    Drag(Image(), {10, 10}, {50, 50});
    // Unlike a right click, Escape closes at once even while a selection stands.
    Key(form.get(), Qt::Key_Escape);
    EXPECT_FALSE(form->isVisible());
    EXPECT_TRUE(form->Picture().isNull());
}

// Acts on the file dialog once it is up.
void AnswerFileDialog(const QString& file)
{
    // Must be called before the click that opens the dialog: the click blocks in the dialog's own
    // loop, and the timer fires there. The name is captured by value because this function has
    // returned by then.
    QTimer::singleShot(0, [file] {
        if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
            dialog->selectFile(file);
            // The slot is protected in QFileDialog, so it is called by name through the
            // meta-object.
            QMetaObject::invokeMethod(dialog, "accept");
        } else {
            // No file dialog is up yet, or another box is in front: try again on the next turn of
            // the loop.
            AnswerFileDialog(file);
        }
    });
}

TEST_F(CutScreenFixture, SaveWritesTheSelectionAsBmpThenQuits)
{
    QTemporaryDir dir;
    Drag(Image(), {10, 20}, {110, 70});
    // A place that cannot be written: the error, and the window stays.
    vxtest::WhenBoxShows([](QMessageBox* box) { box->accept(); });
    // The temporary folder has no "missing" subfolder, so the write fails.
    AnswerFileDialog(dir.filePath("missing/shot.bmp"));
    form->btnSave->click();
    EXPECT_TRUE(form->isVisible());
    AnswerFileDialog(dir.filePath("shot.bmp"));
    form->btnSave->click();
    EXPECT_FALSE(form->isVisible());
    // Saving ends the capture without handing a picture to the caller.
    EXPECT_TRUE(form->Picture().isNull());
    const QImage saved(dir.filePath("shot.bmp"), "BMP");
    // The BMP reader chooses its own format, so the image is converted before the comparison.
    EXPECT_EQ(saved.convertToFormat(QImage::Format_RGB32), screen.copy(10, 20, 100, 50));
}

TEST(ShowCutScreen, WithoutAnX11SessionOneNoticeAndNoName)
{
    vxtest::GuiApp();
    // With this variable set the capture counts as unavailable. It is unset at the end for later
    // tests in this process; the checks between are all non-fatal, so that line is reached.
    qputenv("WAYLAND_DISPLAY", "wayland-0");
    EXPECT_FALSE(ScreenCaptureAvailable());
    int boxes = 0;
    QString text;
    // Set up first, because ShowCutScreen returns only after its box is answered.
    vxtest::WhenBoxShows([&](QMessageBox* box) {
        ++boxes;
        text = box->text();
        box->accept();
    });
    EXPECT_TRUE(ShowCutScreen(nullptr).empty());
    EXPECT_EQ(boxes, 1);
    EXPECT_TRUE(text.contains("X11")) << text.toStdString();
    EXPECT_EQ(CutScreenForm, nullptr);
    qunsetenv("WAYLAND_DISPLAY");
}

} // namespace
} // namespace vx::host
