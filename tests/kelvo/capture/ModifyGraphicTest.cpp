// The picture crop dialog offscreen: fitting, the zoom box, the preview
// that equals the result, and an unreadable file.
#include "kelvo/capture/ModifyGraphic.h"

#include "Components/VxComponent/VxPngSpeedButton.h"
#include "kelvo/GuiTestApp.h"
#include "kelvo/capture/MouseSupport.h"
#include "kelvo/capture/ScreenImage.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest/QTest>

#include <cstdlib>

#include <gtest/gtest.h>

namespace vx::host {
namespace {

// Red repeats every 256 columns and green every 128 rows, so within a crop of 120 x 120 no two
// pixels are alike and a shift by one shows.
QImage TestPattern(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            image.setPixelColor(x, y, QColor((x * 3) % 256, (y * 2) % 256, 90));
    return image;
}

// `dialog` is a widget and is made before the constructor's body runs. The application therefore
// has to come from the first base, which is constructed before the members.
struct ModifyGraphicFixture : vxtest::GuiAppFirst, ::testing::Test {
    ModifyGraphicFixture() { vxtest::GuiApp(); }
    // The file format follows from the extension in `name`. The tests use PNG and BMP, which lose
    // nothing, so pixels can be compared after loading.
    QString Save(const QImage& image, const char* name)
    {
        const QString path = dir.filePath(name);
        EXPECT_TRUE(image.save(path));
        return path;
    }
    QTemporaryDir dir;
    TfrmModifyGraphic dialog;
};

TEST_F(ModifyGraphicFixture, PicturesAreFittedNeverEnlarged)
{
    EXPECT_EQ(dialog.windowTitle(), "Modeify Graphic");
    // Present before a picture is loaded: a square of 120 pixels about the middle of the 285 x 198
    // area.
    EXPECT_EQ(dialog.ScreenImage->Selection(), (TCaptureRect{82, 39, 202, 159}));
    dialog.LoadFromFile(Save(TestPattern({570, 396}), "big.png"));
    // Width, height, left, top and zoom: 570 x 396 halved fills the area exactly.
    EXPECT_EQ(dialog.ScreenImage->Placement(), (TDisplayPlacement{285, 198, 0, 0, 50}));
    EXPECT_EQ(dialog.cmbZoomValue->currentText(), "50%");
    dialog.LoadFromFile(Save(TestPattern({100, 60}), "small.bmp"));
    // Small enough to stay at 100 %, and centred: (285 - 100) / 2 gives 92 and (198 - 60) / 2
    // gives 69.
    EXPECT_EQ(dialog.ScreenImage->Placement(), (TDisplayPlacement{100, 60, 92, 69, 100}));
    EXPECT_EQ(dialog.cmbZoomValue->currentText(), "100%");
}

TEST_F(ModifyGraphicFixture, ZoomBox)
{
    dialog.LoadFromFile(Save(TestPattern({570, 396}), "big.png"));
    QLineEdit* edit = dialog.cmbZoomValue->lineEdit();
    // The cases run in order on one dialog, and some start from what the one before left: zooming
    // out at 10 % needs the 10 of the deletion case. Text and zoom are checked apart because they
    // may differ.
    struct {
        const char* rule;
        std::function<void()> act;
        const char* shown;
        int zoom;
    } cases[] = {
        {"typing 900 zooms to 500",
         [&] {
             // The selection includes the percent sign, so typing replaces it too. Going over the
             // limit writes the text anew as "500%", while the next case stays at "20" without a
             // sign.
             edit->selectAll();
             QTest::keyClicks(edit, "900");
         },
         "500%", 500},
        {"letters are swallowed",
         [&] {
             edit->selectAll();
             QTest::keyClicks(edit, "2x0");
         },
         "20", 20},
        {"all digits deleted",
         [&] {
             edit->setText("20%");
             // Between the digits and the percent sign, so the two backspaces take the 0 and then
             // the 2. The box then shows 1 %, while the picture is held at the lowest zoom, 10.
             edit->setCursorPosition(2);
             QTest::keyClick(edit, Qt::Key_Backspace);
             QTest::keyClick(edit, Qt::Key_Backspace);
         },
         "1%", 10},
        {"zoom out at 10 % stays", [&] { dialog.btnZoomOut->click(); }, "10%", 10},
        {"zoom in adds 20", [&] { dialog.btnZoomIn->click(); }, "30%", 30},
        {"150% from the list", [&] { dialog.cmbZoomValue->setCurrentIndex(4); }, "150%", 150},
        {"full size", [&] { dialog.btnFullSize->click(); }, "100%", 100},
        {"fit", [&] { dialog.btnAutoSize->click(); }, "50%", 50},
    };
    for (const auto& c : cases) {
        c.act();
        EXPECT_EQ(dialog.cmbZoomValue->currentText(), c.shown) << c.rule;
        EXPECT_EQ(dialog.ScreenImage->Zoom(), c.zoom) << c.rule;
    }
}

TEST_F(ModifyGraphicFixture, PreviewEqualsTheResult)
{
    const QImage picture = TestPattern({570, 396});
    dialog.LoadFromFile(Save(picture, "big.png"));
    // At 100 % the picture is larger than the area and hangs over on all sides. The drag that
    // follows starts inside the square and moves it by (-10, -20), from (82, 39) to (72, 19).
    dialog.btnFullSize->click();
    // The square moved within the panel, then OK.
    vxtest::Drag(dialog.ScreenImage, {100, 100}, {90, 80});
    // Taken before OK, to be compared with what the dialog returns afterwards.
    const QImage preview = dialog.PreviewImage();
    if (const char* shots = std::getenv("KELVO_SCREENSHOTS"))
        dialog.grab().save(QString::fromLocal8Bit(shots) + QStringLiteral("/picture-crop.png"));
    dialog.btnOK->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    const QImage result = dialog.GetResultBitmap();
    EXPECT_EQ(result.size(), QSize(120, 120));
    EXPECT_EQ(result.format(), QImage::Format_RGB888);
    EXPECT_EQ(result, preview);
    // At 100 % the crop is the picture under the square: offset (-142, -99),
    // square (72, 19)..(192, 139).
    EXPECT_EQ(result.convertToFormat(QImage::Format_RGB32), picture.copy(72 + 142, 19 + 99, 120, 120));
}

TEST_F(ModifyGraphicFixture, DoubleClickInsideFinishesRightClickFreesTheSquare)
{
    dialog.LoadFromFile(Save(TestPattern({300, 300}), "p.png"));
    // This point is outside the starting square, and the right click drops the square all the
    // same.
    vxtest::Click(dialog.ScreenImage, {10, 10}, Qt::RightButton);
    EXPECT_EQ(dialog.ScreenImage->Selection(), kNoSelection);
    // With no square left, the drag draws a new rectangle, here 200 x 100, instead of moving one.
    vxtest::Drag(dialog.ScreenImage, {20, 20}, {220, 120}); // any size, scaled on OK
    EXPECT_EQ(dialog.ScreenImage->Selection(), (TCaptureRect{20, 20, 220, 120}));
    // Inside the new rectangle, where a double click has the effect of OK.
    vxtest::SendMouse(dialog.ScreenImage, QEvent::MouseButtonDblClick, {100, 60}, Qt::LeftButton, Qt::LeftButton);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.GetResultBitmap(), dialog.PreviewImage());
}

TEST_F(ModifyGraphicFixture, AnUnreadableFileRaisesAndKeepsThePicture)
{
    dialog.LoadFromFile(Save(TestPattern({570, 396}), "big.png"));
    // Kept to show that a failed load leaves the current picture and its crop as they were.
    const QImage before = dialog.PreviewImage();
    QFile junk(dir.filePath("junk.png"));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write("not a picture");
    // Closing writes the buffered bytes out, so the dialog finds them in the file.
    junk.close();
    // Content that is no picture and a file that does not exist must give the same error.
    for (const QString& path : {junk.fileName(), dir.filePath("missing.jpg")}) {
        try {
            dialog.LoadFromFile(path);
            // Reached only if nothing was thrown. It does not end the test, so the second path is
            // still tried.
            ADD_FAILURE() << "no error for " << path.toStdString();
        } catch (const std::exception& e) {
            // The text is compared letter by letter, in this spelling.
            EXPECT_STREQ(e.what(), "Invaid picture format!");
        }
    }
    EXPECT_EQ(dialog.PreviewImage(), before);
    EXPECT_EQ(dialog.ScreenImage->Zoom(), 50);
}

} // namespace
} // namespace vx::host
