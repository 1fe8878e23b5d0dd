// The screen-image control offscreen: selecting, moving, resizing, drawing
// with its edge cases, right clicks, and a cut that never holds the frame.
#include "kelvo/capture/ScreenImage.h"

#include "kelvo/GuiTestApp.h"
#include "kelvo/capture/MouseSupport.h"

#include <QPainter>

#include <gtest/gtest.h>

namespace vx::host {
namespace {

using vxtest::Click;
using vxtest::Drag;

// A 400 x 300 picture of one colour in a control of its size.
struct ScreenImageFixture : vxtest::GuiAppFirst, ::testing::Test {
    ScreenImageFixture()
    {
        vxtest::GuiApp();
        image.resize(400, 300);
        image.AreaWidth = 400;
        image.AreaHeight = 300;
        image.SetSelection(kNoSelection, TVxScreenImage::fsHandles);
        QImage picture(400, 300, QImage::Format_RGB32);
        picture.fill(fill);
        image.SetPicture(picture);
        image.OnRect = [this](TVxScreenImage*, const TCaptureRect& r) { rects.push_back(r); };
        image.OnFinish = [this](TVxScreenImage*, bool cancel) { finishes.push_back(cancel); };
    }
    void Select(TCaptureRect r) { Drag(&image, {r.Left, r.Top}, {r.Right, r.Bottom}); }

    QColor fill = QColor(0x33, 0x66, 0x99);
    TVxScreenImage image;
    std::vector<TCaptureRect> rects;
    std::vector<bool> finishes;
};

TEST_F(ScreenImageFixture, SelectMoveAndResizeByMouse)
{
    Drag(&image, {200, 150}, {100, 50}); // dragged up and left
    EXPECT_EQ(image.Mode(), TVxScreenImage::smAdjusting);
    EXPECT_EQ(image.Selection(), (TCaptureRect{100, 50, 200, 150}));
    ASSERT_EQ(rects.size(), 1u);
    EXPECT_EQ(rects[0], image.Selection());

    Drag(&image, {150, 100}, {160, 90}); // moved inside
    EXPECT_EQ(image.Selection(), (TCaptureRect{110, 40, 210, 140}));
    Drag(&image, {150, 100}, {150, 50}); // 50 up would cross the top: ignored
    EXPECT_EQ(image.Selection(), (TCaptureRect{110, 40, 210, 140}));

    // The left handle past the right edge: left becomes the old right.
    Drag(&image, {110, 90}, {300, 90});
    EXPECT_EQ(image.Selection(), (TCaptureRect{210, 40, 300, 140}));
    EXPECT_EQ(rects.back(), image.Selection());
}

TEST_F(ScreenImageFixture, DrawingStaysInsideTheSelection)
{
    QImage white(400, 300, QImage::Format_RGB32);
    white.fill(Qt::white);
    image.SetPicture(white);
    Select({100, 100, 200, 200});
    image.SetDrawTool(dtRectangle, Qt::red, false);
    Drag(&image, {50, 50}, {150, 150}); // pressed outside: nothing drawn
    EXPECT_EQ(image.Layers().Count(), 0);

    // Dragged beyond the selection: the shape ends at the last point inside.
    Drag(&image, {120, 120}, {150, 150});
    vxtest::SendMouse(&image, QEvent::MouseButtonPress, {130, 130}, Qt::LeftButton, Qt::LeftButton);
    vxtest::SendMouse(&image, QEvent::MouseMove, {180, 170}, Qt::NoButton, Qt::LeftButton);
    vxtest::SendMouse(&image, QEvent::MouseMove, {250, 190}, Qt::NoButton, Qt::LeftButton);
    vxtest::SendMouse(&image, QEvent::MouseButtonRelease, {250, 190}, Qt::LeftButton, Qt::NoButton);
    ASSERT_EQ(image.Layers().Count(), 2);
    EXPECT_EQ(image.Layers().Items(0)->EndPoint, (TCapturePoint{150, 150}));
    EXPECT_EQ(image.Layers().Items(1)->StartPoint, (TCapturePoint{130, 130}));
    EXPECT_EQ(image.Layers().Items(1)->EndPoint, (TCapturePoint{180, 170}));

    // An outline in not-xor shows its own colour on white, filled shapes copy.
    EXPECT_EQ(image.DisplayImage().pixelColor(120, 140), QColor(Qt::red));
    EXPECT_EQ(image.DisplayImage().pixelColor(125, 140), QColor(Qt::white));
    image.ToggleFill();
    image.SetDrawColor(Qt::blue);
    Drag(&image, {160, 110}, {190, 130});
    EXPECT_EQ(image.DisplayImage().pixelColor(175, 120), QColor(Qt::blue));
}

TEST_F(ScreenImageFixture, RightClickClearsThenFinishesAsCancel)
{
    Select({100, 100, 200, 200});
    image.SetDrawTool(dtEllipse, Qt::red, true);
    Drag(&image, {120, 120}, {150, 150});
    ASSERT_EQ(image.Layers().Count(), 1);
    Click(&image, {150, 150}, Qt::RightButton);
    EXPECT_EQ(image.Mode(), TVxScreenImage::smIdle);
    EXPECT_EQ(image.Selection(), kNoSelection);
    EXPECT_EQ(image.Layers().Count(), 0);
    EXPECT_TRUE(finishes.empty());
    Click(&image, {150, 150}, Qt::RightButton);
    EXPECT_EQ(finishes, std::vector<bool>{true});
}

TEST_F(ScreenImageFixture, UndoDropsDrawingsThenTheSelection)
{
    Select({10, 10, 100, 100});
    image.SetDrawTool(dtArrow, Qt::red, false);
    Drag(&image, {20, 20}, {60, 60});
    EXPECT_TRUE(image.UndoLastDrawing());
    EXPECT_EQ(image.Selection(), (TCaptureRect{10, 10, 100, 100}));
    EXPECT_FALSE(image.UndoLastDrawing());
    EXPECT_EQ(image.Selection(), kNoSelection);
}

TEST_F(ScreenImageFixture, TheCutHoldsNoFramePixels)
{
    Select({50, 40, 150, 120});
    image.show();
    // The frame is on the control's screen ...
    const QImage screen = image.grab().toImage();
    EXPECT_NE(screen.pixelColor(50, 40), fill);
    // ... but never in the cut, at its size or stretched.
    for (const QSize size : {QSize(100, 80), QSize(120, 120)}) {
        QImage cut(size, QImage::Format_RGB32);
        cut.fill(Qt::black);
        image.CopySelection(cut, size.width(), size.height());
        for (int y = 0; y < cut.height(); ++y)
            for (int x = 0; x < cut.width(); ++x)
                ASSERT_EQ(cut.pixelColor(x, y), fill) << x << "," << y << " of " << size.width();
    }
}

TEST_F(ScreenImageFixture, DoubleClickInsideFinishes)
{
    Select({50, 50, 150, 150});
    vxtest::SendMouse(&image, QEvent::MouseButtonDblClick, {60, 60}, Qt::LeftButton, Qt::LeftButton);
    EXPECT_EQ(finishes, std::vector<bool>{false});
    vxtest::SendMouse(&image, QEvent::MouseButtonDblClick, {300, 250}, Qt::LeftButton, Qt::LeftButton);
    EXPECT_EQ(finishes.size(), 1u);
}

// The crop's plain frame: no handles, pressing outside pans the picture.
TEST(ScreenImagePlain, PanWhileHeldOutsideTheSquare)
{
    vxtest::GuiApp();
    TVxScreenImage image;
    image.resize(285, 198);
    image.AreaWidth = 285;
    image.AreaHeight = 198;
    QPoint cursor(500, 500);
    image.CursorPos = [&] { return cursor; };
    image.SetSelection({82, 39, 202, 159}, TVxScreenImage::fsPlain);
    QImage picture(570, 396, QImage::Format_RGB32);
    picture.fill(Qt::green);
    image.SetPicture(picture);
    ASSERT_EQ(image.Placement(), (TDisplayPlacement{285, 198, 0, 0, 50}));
    int changes = 0;
    image.OnChangeRect = [&](TVxScreenImage*, const TCaptureRect&) { ++changes; };

    vxtest::SendMouse(&image, QEvent::MouseButtonPress, {10, 10}, Qt::LeftButton, Qt::LeftButton);
    EXPECT_TRUE(image.Panning());
    cursor += QPoint(20, 10);
    image.PanTimerTimer();
    EXPECT_EQ(image.Placement().OffsetX, 20);
    EXPECT_EQ(image.Placement().OffsetY, 10);
    EXPECT_EQ(changes, 1);
    cursor += QPoint(300, 0); // would leave the area: dropped
    image.PanTimerTimer();
    EXPECT_EQ(image.Placement().OffsetX, 20);
    EXPECT_EQ(changes, 1);
    vxtest::SendMouse(&image, QEvent::MouseButtonRelease, {10, 10}, Qt::LeftButton, Qt::NoButton);
    EXPECT_FALSE(image.Panning());
    // No handles: the corner of the square is no hit.
    vxtest::SendMouse(&image, QEvent::MouseMove, {82, 39});
    EXPECT_EQ(image.Hit(), htNone);
}

} // namespace
} // namespace vx::host
