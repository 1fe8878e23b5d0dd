// The arithmetic of the screen-image control: hit test, moves, resizes,
// normalisation, the arrow head, fitting, zoom and pan.
#include "kelvo/capture/LayerCenter.h"
#include "kelvo/capture/ScreenGeometry.h"

#include <gtest/gtest.h>

namespace vx::host {
namespace {

// Pins pure rectangle and placement arithmetic with worked numbers, then the list that keeps drawn
// layers. Most tests run a table of cases through one function and compare whole results, so a
// change in rounding or in the order of checks shows up as a failed row named by its rule.
// Resizing and normalising are chained, because a resize may return crossed edges. Zooming starts
// from a fitted placement. Tests share no state, and their expected values depend on integer
// truncation.
struct HitCase {
    const char* rule;
    // Style 0 is the frame with handles. Style 1 answers only inside or nothing, so its edge and
    // corner points miss.
    int x, y, style, expected;
};

TEST(ScreenGeometry, HitTestByToleranceAndOrder)
{
    const TCaptureRect s{100, 100, 200, 160}; // middles x 150, y 130
    // The tolerance is 3 pixels on each axis separately, not a distance: (97, 133) is over 4
    // pixels from the left middle (100, 130) in a straight line and still hits, while (96, 130)
    // misses.
    const HitCase cases[] = {
        {"strictly inside", 101, 101, 0, htInside},
        {"on the left edge is not inside", 100, 120, 0, htNone},
        {"left middle", 100, 130, 0, htLeft},
        {"left middle, 3 pixels off on both axes", 97, 133, 0, htLeft},
        {"left middle, 4 pixels off", 96, 130, 0, htNone},
        {"right middle", 203, 127, 0, htRight},
        {"top middle", 150, 97, 0, htTop},
        {"bottom middle", 147, 163, 0, htBottom},
        {"bottom-right corner", 200, 160, 0, htBottomRight},
        {"bottom-left corner", 98, 162, 0, htBottomLeft},
        {"top-right corner", 202, 98, 0, htTopRight},
        {"top-left corner", 97, 97, 0, htTopLeft},
        {"far outside", 10, 10, 0, htNone},
        {"inside wins over a handle near it", 102, 130, 0, htInside},
        {"plain frame: inside", 150, 130, 1, htInside},
        {"plain frame has no handles", 100, 130, 1, htNone},
        {"plain frame has no corners", 200, 160, 1, htNone},
    };
    for (const HitCase& c : cases)
        EXPECT_EQ(HitTest(s, c.x, c.y, c.style), c.expected) << c.rule;

    // In a selection of 6 pixels the middles of an edge lie within the
    // corners' tolerance: the edge middles come first.
    const TCaptureRect small{0, 0, 6, 6};
    // The middles are at 3, so (0, 0) is 3 pixels from both the left and the top middle, and left
    // wins. In the same way right wins over bottom at (6, 6).
    EXPECT_EQ(HitTest(small, 0, 0, 0), htLeft);
    EXPECT_EQ(HitTest(small, 6, 6, 0), htRight);
    // Middles truncate toward zero: (-5 + 0) / 2 = -2.
    EXPECT_EQ(HitTest({-5, -5, 0, 0}, -5, 1, 0), htLeft);
}

TEST(ScreenGeometry, MovesStayInsideTheAreaOrAreRefused)
{
    // The selection is 100 x 50 in a 200 x 200 area, so dx may run from -10 to 90 and dy from -10
    // to 140. A step outside either range returns the selection unchanged on both axes.
    const TCaptureRect s{10, 10, 110, 60};
    struct {
        const char* rule;
        int dx, dy;
        TCaptureRect expected;
    } cases[] = {
        {"inside", 5, 7, {15, 17, 115, 67}},
        {"touching the left and top edges", -10, -10, {0, 0, 100, 50}},
        {"touching the right and bottom edges", 90, 140, {100, 150, 200, 200}},
        {"one past the left edge: not slid along it", -11, 0, s},
        {"one past the bottom edge", 0, 141, s},
        {"past the right edge, although y alone would fit", 91, 5, s},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MoveSelection(s, c.dx, c.dy, 200, 200), c.expected) << c.rule;
}

TEST(ScreenGeometry, ResizeByHandleThenNormalise)
{
    // A handle puts its own edges at the pointer (5, 6) and leaves the others alone. Dragging the
    // right edge to 5 leaves it below the left edge at 10: the resize does not reorder edges.
    const TCaptureRect s{10, 20, 110, 80};
    struct {
        int hit;
        TCaptureRect expected;
    } cases[] = {
        {htTopLeft, {5, 6, 110, 80}},    {htTopRight, {10, 6, 5, 80}},  {htBottomLeft, {5, 20, 110, 6}},
        {htBottomRight, {10, 20, 5, 6}}, {htLeft, {5, 20, 110, 80}},    {htRight, {10, 20, 5, 80}},
        {htTop, {10, 6, 110, 80}},       {htBottom, {10, 20, 110, 6}},  {htInside, s},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ResizeSelection(s, c.hit, 5, 6), c.expected) << "hit " << c.hit;

    // The left handle dragged past the right edge: left becomes the old right.
    EXPECT_EQ(NormalizeRect(ResizeSelection(s, htLeft, 150, 50)), (TCaptureRect{110, 20, 150, 80}));
    EXPECT_EQ(NormalizeRect({50, 60, 10, 20}), (TCaptureRect{10, 20, 50, 60}));
    EXPECT_EQ(NormalizeRect(s), s);
}

TEST(ScreenGeometry, ArrowHeadStrokes)
{
    // Each stroke runs 15 pixels back from the end point, 45 degrees to either side of the shaft,
    // with its offsets truncated. For the vertical arrow 15 * cos 45 = 10.6 becomes 10, giving
    // (110, 140) and (90, 140) from the end (100, 150).
    struct {
        const char* rule;
        TCapturePoint start, end, first, second;
    } cases[] = {
        {"straight down", {100, 50}, {100, 150}, {110, 140}, {90, 140}},
        {"straight up", {100, 150}, {100, 50}, {110, 60}, {90, 60}},
        {"to the right", {0, 0}, {100, 0}, {90, 10}, {90, -10}},
        {"to the left", {100, 0}, {0, 0}, {10, 10}, {10, -10}},
        {"down and right", {0, 0}, {100, 100}, {85, 100}, {100, 85}},
        {"up and left", {100, 100}, {0, 0}, {0, 15}, {15, 0}},
        // t = atan(-0.5): a = 45 + 26.57 degrees; dx = trunc(4.74), dy = trunc(14.23).
        {"shallow up and right", {0, 50}, {100, 0}, {96, 14}, {86, -4}},
    };
    for (const auto& c : cases) {
        // The order of the two strokes is part of the result: swapped strokes would fail.
        const auto [first, second] = ArrowHead(c.start, c.end);
        EXPECT_EQ(first, c.first) << c.rule;
        EXPECT_EQ(second, c.second) << c.rule;
    }
}

TEST(ScreenGeometry, FitNeverEnlargesAndCentres)
{
    // Expected values are width, height, x offset, y offset and percent. At 200 x 199 the height
    // limits: the scale 198/199 is reported as 99, the width 198.99 is cut to 198, and the x
    // offset is (285 - 198) / 2 = 43.
    struct {
        const char* rule;
        int w, h;
        TDisplayPlacement expected;
    } cases[] = {
        {"twice the panel: half size, filling it", 570, 396, {285, 198, 0, 0, 50}},
        {"smaller: own size, centred", 100, 50, {100, 50, 92, 74, 100}},
        {"tall: scaled to the height", 100, 396, {50, 198, 117, 0, 50}},
        {"wide: scaled to the width", 1140, 200, {285, 50, 0, 74, 25}},
        {"exactly the panel", 285, 198, {285, 198, 0, 0, 100}},
        {"one pixel too high", 200, 199, {198, 198, 43, 0, 99}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FitPlacement(c.w, c.h, 285, 198), c.expected) << c.rule;
    // Actual size may exceed the panel, which makes the offsets negative: (285 - 570) / 2 = -142.5
    // truncates to -142.
    EXPECT_EQ(ActualPlacement(570, 396, 285, 198), (TDisplayPlacement{570, 396, -142, -99, 100}));
}

TEST(ScreenGeometry, ZoomHoldsTheSelectionCentreOverThePicture)
{
    const TCaptureRect square{82, 39, 202, 159}; // centre (142, 99)
    const TDisplayPlacement fitted = FitPlacement(570, 396, 285, 198);
    // The picture point under the centre (142, 99) is scaled, truncated and subtracted from the
    // centre. At 10 % the width goes from 285 to 57, so 142 becomes 28 and the offset is 142 - 28
    // = 114.
    struct {
        const char* rule;
        int percent;
        TDisplayPlacement expected;
    } cases[] = {
        {"100 %: the centre stays on the picture's middle", 100, {570, 396, -142, -99, 100}},
        {"900 is limited to 500", 900, {2850, 1980, -1278, -891, 500}},
        {"below 10 is limited to 10", -10, {57, 39, 114, 80, 10}},
        {"150 %", 150, {855, 594, -284, -198, 150}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ZoomPlacement(fitted, 570, 396, square, c.percent), c.expected) << c.rule;
}

TEST(ScreenGeometry, PanStopsBeforeThePictureLeavesTheArea)
{
    struct {
        const char* rule;
        int dx, dy;
        bool taken;
        int x, y;
    } cases[] = {
        {"a small move", 10, -5, true, 10, -5},
        {"left edge up to the area's width - 2", 283, 0, true, 283, 0},
        {"left edge beyond it", 284, 0, false, 0, 0},
        {"right edge down to 2", -98, 0, true, -98, 0},
        {"right edge below 2", -99, 0, false, 0, 0},
        {"vertically out drops both axes", 10, 197, false, 0, 0},
    };
    for (const auto& c : cases) {
        // PanPlacement changes the placement in place, so each case needs a fresh one. A refused
        // pan must leave both offsets at 0.
        TDisplayPlacement p{100, 80, 0, 0, 100};
        EXPECT_EQ(PanPlacement(p, c.dx, c.dy, 285, 198), c.taken) << c.rule;
        EXPECT_EQ(p.OffsetX, c.x) << c.rule;
        EXPECT_EQ(p.OffsetY, c.y) << c.rule;
    }
}

TEST(LayerCenter, AddCountItemsAndDeleteLast)
{
    TLayerCenter layers;
    // An index past the end gives null, and deleting from an empty list reports false.
    EXPECT_EQ(layers.Items(0), nullptr);
    EXPECT_FALSE(layers.DeleteLast());
    TDrawStyle style;
    style.PenColor = Qt::blue;
    layers.Add({1, 2}, {3, 4}, QString(), style, dtRectangle);
    layers.Add({5, 6}, {7, 8}, QStringLiteral("a\r\nb"), style, dtText);
    style.PenColor = Qt::green; // the layers hold copies
    // Stops the test here on a wrong count, since the lines below dereference the items.
    ASSERT_EQ(layers.Count(), 2);
    EXPECT_EQ(layers.Items(0)->DrawType, dtRectangle);
    EXPECT_EQ(layers.Items(0)->Style.PenColor, QColor(Qt::blue));
    EXPECT_EQ(layers.Items(1)->Text, QStringLiteral("a\r\nb"));
    EXPECT_EQ(layers.Items(2), nullptr);
    EXPECT_TRUE(layers.DeleteLast());
    EXPECT_EQ(layers.Count(), 1);
    layers.Clear();
    EXPECT_EQ(layers.Count(), 0);
}

} // namespace
} // namespace vx::host
