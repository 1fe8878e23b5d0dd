// The arithmetic of the screen-image control: hit test of the selection,
// moving and resizing it, the arrow head, fitting, zoom and pan. Plain values
// only, so every rule can be checked without a window. Any thread.
#pragma once

#include <utility>

namespace vx::host {

struct TCapturePoint {
    int X = 0;
    int Y = 0;
    friend bool operator==(const TCapturePoint&, const TCapturePoint&) = default;
};

// A rectangle by its edges: pixels Left..Right-1 and Top..Bottom-1.
struct TCaptureRect {
    int Left = 0;
    int Top = 0;
    int Right = 0;
    int Bottom = 0;
    int Width() const { return Right - Left; }
    int Height() const { return Bottom - Top; }
    friend bool operator==(const TCaptureRect&, const TCaptureRect&) = default;
};

// The selection of a control that has none.
inline constexpr TCaptureRect kNoSelection{-1, -1, -1, -1};

// Hit-test results: 0 outside, 1 inside, 2..5 the corners (top-left,
// top-right, bottom-left, bottom-right), 6..9 the edge middles (left, right,
// top, bottom).
enum : int {
    htNone = 0,
    htInside = 1,
    htTopLeft = 2,
    htTopRight = 3,
    htBottomLeft = 4,
    htBottomRight = 5,
    htLeft = 6,
    htRight = 7,
    htTop = 8,
    htBottom = 9,
};

// Where (x, y) lies on the selection, handles within 3 pixels; handles exist
// only in frame style 0.
int HitTest(const TCaptureRect& selection, int x, int y, int frameStyle);

// Left not right of right, top not below bottom.
TCaptureRect NormalizeRect(const TCaptureRect& r);

// The selection moved by (dx, dy), or unchanged when the moved rectangle
// would leave 0..areaWidth x 0..areaHeight.
TCaptureRect MoveSelection(const TCaptureRect& selection, int dx, int dy, int areaWidth, int areaHeight);

// The selection with the edges of handle `hit` (2..9) put on the point.
TCaptureRect ResizeSelection(const TCaptureRect& selection, int hit, int x, int y);

// The ends of the two 15-pixel strokes of an arrow from start to end.
std::pair<TCapturePoint, TCapturePoint> ArrowHead(TCapturePoint start, TCapturePoint end);

// The picture as shown: its size, where it starts and the zoom in percent.
struct TDisplayPlacement {
    int Width = 0;
    int Height = 0;
    int OffsetX = 0;
    int OffsetY = 0;
    int Zoom = 100;
    friend bool operator==(const TDisplayPlacement&, const TDisplayPlacement&) = default;
};

// A w x h picture fitted into the area, never enlarged, centred.
TDisplayPlacement FitPlacement(int w, int h, int areaWidth, int areaHeight);

// The picture at its own size, centred.
TDisplayPlacement ActualPlacement(int w, int h, int areaWidth, int areaHeight);

// The picture scaled to `percent` (limited to 10..500) with the centre of the
// selection held over the same point of the picture.
TDisplayPlacement ZoomPlacement(const TDisplayPlacement& current, int w, int h, const TCaptureRect& selection,
                                int percent);

// The offset after the cursor moved by (dx, dy): unchanged when the picture
// would leave the area (its left edge beyond areaWidth - 2 or its right edge
// below 2, likewise vertically). Answers whether the move was taken.
bool PanPlacement(TDisplayPlacement& placement, int dx, int dy, int areaWidth, int areaHeight);

} // namespace vx::host
