// The PNG button's pictures and the button edit's filtering, offscreen.
#include "Components/VxComponent/VxButtonEdit.h"
#include "Components/VxComponent/VxHotKey.h"
#include "Components/VxComponent/VxPngSpeedButton.h"
#include "Components/VxComponent/VxShortCut.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QIcon>
#include <QStringList>
#include <QTest>

namespace {

using namespace vx;

// Checks four behaviours of the button widgets: how a picture is changed for the disabled state,
// whether a button shows its own picture or its action's, when the edit filters, and where its
// inner button sits. Picture makes small one-colour images, so a single pixel can stand for the
// whole result. The edit tests share a fixture whose handlers append to one log, which therefore
// records both which events fired and their order. The last test covers a hot key that cannot be
// registered.
QImage Picture(QColor colour, int alpha)
{
    colour.setAlpha(alpha);
    QImage image(8, 6, QImage::Format_ARGB32);
    image.fill(colour);
    return image;
}

TEST(PngSpeedButton, DisabledPictureIsBlendedOrGreyedAsTheOptionsSay)
{
    const QImage red = Picture(QColor(200, 40, 40), 200);
    const QRgb blended = TVxPngSpeedButton::DisabledImage(red, pngBlendOnDisabled).pixel(0, 0);
    // Blending halves the alpha, 200 to 100, and leaves the colour channels alone.
    EXPECT_EQ(qAlpha(blended), 100);
    EXPECT_EQ(qRed(blended), 200);
    const QRgb grey = TVxPngSpeedButton::DisabledImage(red, pngGrayscaleOnDisabled).pixel(0, 0);
    EXPECT_EQ(qAlpha(grey), 200);
    // qGray weighs the channels 11, 16 and 5 out of 32: (2200 + 640 + 200) / 32 = 95, while the
    // alpha stays 200.
    EXPECT_EQ(qRed(grey), qGray(200, 40, 40));
    EXPECT_EQ(qRed(grey), qBlue(grey));
    const QRgb both = TVxPngSpeedButton::DisabledImage(red, pngBlendOnDisabled | pngGrayscaleOnDisabled).pixel(0, 0);
    EXPECT_EQ(qAlpha(both), 100);
    EXPECT_EQ(qGreen(both), qGray(200, 40, 40));
    EXPECT_EQ(TVxPngSpeedButton::DisabledImage(red, {}).pixel(0, 0), red.pixel(0, 0));
}

TEST(PngSpeedButton, DrawsItsOwnDisabledPicture)
{
    TVxPngSpeedButton button;
    EXPECT_EQ(button.PngOptions(), TPngOptions(pngBlendOnDisabled));
    // Opaque on purpose: a pixmap may store premultiplied colour, and a lower alpha could round
    // the channels and spoil the exact comparison below.
    const QImage red = Picture(QColor(200, 40, 40), 255);
    button.SetPngImage(red);
    button.SetPngOptions(pngGrayscaleOnDisabled);
    EXPECT_EQ(button.iconSize(), QSize(8, 6));
    const QImage disabled = button.icon().pixmap(QSize(8, 6), QIcon::Disabled).toImage();
    // QImage equality also compares formats, so the pixmap's image is converted first.
    EXPECT_EQ(disabled.convertToFormat(QImage::Format_ARGB32),
              TVxPngSpeedButton::DisabledImage(red, pngGrayscaleOnDisabled));

    // No picture: the caption alone.
    button.setText("Send");
    button.SetPngImage(QImage());
    EXPECT_TRUE(button.icon().isNull());
    EXPECT_EQ(button.text(), "Send");
}

TEST(PngSpeedButton, TakesThePictureOfItsActionUnlessItHasItsOwn)
{
    QAction action;
    action.setIcon(QIcon(QPixmap::fromImage(Picture(Qt::blue, 255))));
    TVxPngSpeedButton fromAction;
    fromAction.setDefaultAction(&action);
    EXPECT_TRUE(fromAction.ImageFromAction());
    EXPECT_EQ(fromAction.PngImage().pixel(0, 0), QColor(Qt::blue).rgba());
    // The icon changes after the action was attached, so a picture copied once at that time would
    // still be blue here.
    action.setIcon(QIcon(QPixmap::fromImage(Picture(Qt::green, 255))));
    EXPECT_EQ(fromAction.PngImage().pixel(0, 0), QColor(Qt::green).rgba());

    TVxPngSpeedButton own;
    own.SetPngImage(Picture(Qt::red, 255));
    // The action's icon is green by now, so red can only come from the button's own picture.
    own.setDefaultAction(&action);
    EXPECT_FALSE(own.ImageFromAction());
    EXPECT_EQ(own.PngImage().pixel(0, 0), QColor(Qt::red).rgba());
    // The icon shown is still the button's own.
    EXPECT_EQ(own.icon().pixmap(QSize(8, 6)).toImage().pixel(0, 0), QColor(Qt::red).rgba());
}

class ButtonEditTest : public testing::Test {
protected:
    void SetUp() override
    {
        edit.resize(160, 24);
        // The text is read when the filter fires, so each entry shows what had been typed by then.
        edit.OnFilter = [this](TVxButtonEdit*) { log << "filter " + edit.text(); };
        edit.OnButtonClick = [this](TVxButtonEdit*) { log << "button"; };
        edit.show();
    }

    TVxButtonEdit edit;
    QStringList log;
};

TEST_F(ButtonEditTest, AutoFilterFiltersOnEveryChange)
{
    edit.SetFilterState(fsAutoFilter);
    QTest::keyClicks(&edit, "ab");
    QTest::mouseClick(edit.Button(), Qt::LeftButton);
    // One filter per typed character; the click adds no further one.
    EXPECT_EQ(log, QStringList({"filter a", "filter ab", "button"}));
}

TEST_F(ButtonEditTest, UserFilterFiltersAfterTheButton)
{
    edit.SetFilterState(fsUserFilter);
    QTest::keyClicks(&edit, "ab");
    EXPECT_TRUE(log.isEmpty());
    QTest::mouseClick(edit.Button(), Qt::LeftButton);
    // The button's handler runs before the filter, and the filter sees the whole text at once.
    EXPECT_EQ(log, QStringList({"button", "filter ab"}));

    edit.SetFilterState(fsNone);
    log.clear();
    // The edit still holds "ab", so the missing filter entry is due to the state, not to empty
    // text.
    edit.ButtonClick();
    EXPECT_EQ(log, QStringList({"button"}));
}

TEST_F(ButtonEditTest, ButtonIsSquareAtTheRightAndTextStopsBeforeIt)
{
    const QRect r = edit.Button()->geometry();
    EXPECT_EQ(r.width(), r.height());
    EXPECT_EQ(r.top(), 24 - r.bottom() - 1); // as far from the top as from the bottom
    // QRect::right() is left + width - 1, hence the extra 1: in a width of 160, a right edge of
    // 156 leaves a gap of 3.
    EXPECT_EQ(edit.width() - r.right() - 1, r.top());
    EXPECT_EQ(edit.textMargins().right(), r.width());
    edit.resize(200, 30);
    EXPECT_EQ(edit.Button()->geometry().right(), 200 - edit.Button()->geometry().top() - 1);

    edit.SetButtonVisible(false);
    EXPECT_FALSE(edit.ButtonVisible());
    // A hidden button gives its space back to the text.
    EXPECT_EQ(edit.textMargins().right(), 0);
    EXPECT_EQ(edit.focusPolicy(), Qt::ClickFocus);
}

TEST(HotKey, WithoutX11StaysUnregistered)
{
    TVxHotKey hotKey;
    EXPECT_TRUE(hotKey.Enabled());
    hotKey.SetKey('K' | scCtrl | scAlt);
    EXPECT_EQ(hotKey.Key(), 'K' | scCtrl | scAlt);
    EXPECT_FALSE(hotKey.Registered());
    // An explicit call must fail quietly too, not only the attempt through SetKey.
    hotKey.Register();
    EXPECT_FALSE(hotKey.Registered());
}

} // namespace
