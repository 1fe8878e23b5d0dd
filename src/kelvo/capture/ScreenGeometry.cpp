// The arithmetic of the screen-image control. Any thread.
#include "kelvo/capture/ScreenGeometry.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>

namespace vx::host {

namespace {

// Computes where the selection, an arrow's head and the shown picture lie, from plain values and
// with no state between calls. HitTest names the part of the selection under a point; that result
// decides between MoveSelection and ResizeSelection, and NormalizeRect puts edges that crossed
// during a drag back in order. The fit, actual-size and zoom functions return a new placement,
// while PanPlacement changes the one it is given. Scaling products are formed in 64 bits so that
// large pictures do not overflow.
constexpr int kTolerance = 3;

bool Near(int a, int b) { return std::abs(a - b) <= kTolerance; }

} // namespace

int HitTest(const TCaptureRect& s, int x, int y, int frameStyle)
{
    // Tested first and strictly, so the inside wins over the inner half of a handle. For 10..110
    // by 10..60, (12, 35) is inside and (10, 35) is the left handle. Crossed edges have no inside.
    if (x > s.Left && x < s.Right && y > s.Top && y < s.Bottom)
        return htInside;
    if (frameStyle != 0)
        return htNone;
    // Integer halves truncate toward zero, as C++ division does.
    const int midX = (s.Left + s.Right) / 2, midY = (s.Top + s.Bottom) / 2;
    // The edge middles come before the corners; on a selection a few pixels wide, where both
    // match, the edge is taken.
    if (Near(x, s.Left) && Near(y, midY))
        return htLeft;
    if (Near(x, s.Right) && Near(y, midY))
        return htRight;
    if (Near(y, s.Top) && Near(x, midX))
        return htTop;
    if (Near(y, s.Bottom) && Near(x, midX))
        return htBottom;
    if (Near(x, s.Right) && Near(y, s.Bottom))
        return htBottomRight;
    if (Near(x, s.Left) && Near(y, s.Bottom))
        return htBottomLeft;
    if (Near(x, s.Right) && Near(y, s.Top))
        return htTopRight;
    if (Near(x, s.Left) && Near(y, s.Top))
        return htTopLeft;
    return htNone;
}

TCaptureRect NormalizeRect(const TCaptureRect& r)
{
    return {std::min(r.Left, r.Right), std::min(r.Top, r.Bottom), std::max(r.Left, r.Right),
            std::max(r.Top, r.Bottom)};
}

TCaptureRect MoveSelection(const TCaptureRect& s, int dx, int dy, int areaWidth, int areaHeight)
{
    const TCaptureRect moved{s.Left + dx, s.Top + dy, s.Right + dx, s.Bottom + dy};
    // A move that would cross an edge is dropped whole: the selection does
    // not slide along the edge.
    if (moved.Left < 0 || moved.Top < 0 || moved.Right > areaWidth || moved.Bottom > areaHeight)
        return s;
    return moved;
}

TCaptureRect ResizeSelection(const TCaptureRect& s, int hit, int x, int y)
{
    // A dragged edge may pass the opposite one, leaving Right below Left; the caller has to
    // normalize when the drag ends.
    TCaptureRect r = s;
    switch (hit) {
    case htTopLeft: r.Left = x; r.Top = y; break;
    case htTopRight: r.Right = x; r.Top = y; break;
    case htBottomLeft: r.Left = x; r.Bottom = y; break;
    case htBottomRight: r.Right = x; r.Bottom = y; break;
    case htLeft: r.Left = x; break;
    case htRight: r.Right = x; break;
    case htTop: r.Top = y; break;
    case htBottom: r.Bottom = y; break;
    default: break;
    }
    return r;
}

std::pair<TCapturePoint, TCapturePoint> ArrowHead(TCapturePoint start, TCapturePoint end)
{
    const int x1 = start.X, y1 = start.Y, x2 = end.X, y2 = end.Y;
    // A vertical arrow has no finite slope, so its head is set directly, 10 pixels back toward the
    // start: (50, 10) to (50, 100) gives (60, 90) and (40, 90).
    if (x1 == x2) {
        const int s = y1 > y2 ? 10 : -10;
        return {{x2 + 10, y2 + s}, {x2 - 10, y2 + s}};
    }
    constexpr double degree = std::numbers::pi / 180.0;
    const double t = std::atan(static_cast<double>(y1 - y2) / static_cast<double>(x1 - x2));
    // atan cannot tell left from right, so an arrow pointing left starts from 135 degrees to keep
    // its head on the start's side. From (0, 0) to (100, 0) a is 45 degrees, dx and dy are 10, and
    // the ends are (90, 10) and (90, -10): the second stroke is the first turned by a right angle.
    const double a = (x1 > x2 ? 135.0 * degree : 45.0 * degree) - t;
    const int dx = static_cast<int>(std::trunc(15.0 * std::cos(a)));
    const int dy = static_cast<int>(std::trunc(15.0 * std::sin(a)));
    const TCapturePoint first{x2 - dx, y2 + dy};
    if (x1 > x2)
        return {first, {x2 + dy, y2 + dx}};
    return {first, {x2 - dy, y2 - dx}};
}

TDisplayPlacement FitPlacement(int w, int h, int areaWidth, int areaHeight)
{
    TDisplayPlacement p{w, h, 0, 0, 100};
    if (w > 0 && h > 0 && areaWidth > 0 && areaHeight > 0) {
        // W/H >= w/h compared without rounding.
        const bool areaWider = std::int64_t{areaWidth} * h >= std::int64_t{w} * areaHeight;
        // Here the height is the limit: 1000 x 1000 in 285 x 198 becomes 198 x 198 at 19 percent,
        // with OffsetX 43. A picture that fits keeps its size and 100 percent.
        if (areaWider && h > areaHeight) {
            p.Height = areaHeight;
            p.Width = static_cast<int>(std::int64_t{w} * areaHeight / h);
            p.Zoom = static_cast<int>(std::int64_t{100} * areaHeight / h);
        } else if (!areaWider && w > areaWidth) {
            p.Width = areaWidth;
            p.Height = static_cast<int>(std::int64_t{h} * areaWidth / w);
            p.Zoom = static_cast<int>(std::int64_t{100} * areaWidth / w);
        }
    }
    p.OffsetX = (areaWidth - p.Width) / 2;
    p.OffsetY = (areaHeight - p.Height) / 2;
    return p;
}

TDisplayPlacement ActualPlacement(int w, int h, int areaWidth, int areaHeight)
{
    // Offsets turn negative for a picture larger than the area, which then shows its middle.
    return {w, h, (areaWidth - w) / 2, (areaHeight - h) / 2, 100};
}

TDisplayPlacement ZoomPlacement(const TDisplayPlacement& current, int w, int h, const TCaptureRect& selection,
                                int percent)
{
    percent = std::clamp(percent, 10, 500);
    const int cx = (selection.Left + selection.Right) / 2, cy = (selection.Top + selection.Bottom) / 2;
    // The selection centre's place as a share of the shown picture. With width 200 at offset 0 and
    // the centre at 100 it is 0.5; doubled to 400, the offset becomes 100 - 200 = -100.
    const double fx = current.Width > 0 ? static_cast<double>(cx - current.OffsetX) / current.Width : 0.0;
    const double fy = current.Height > 0 ? static_cast<double>(cy - current.OffsetY) / current.Height : 0.0;
    TDisplayPlacement p;
    p.Zoom = percent;
    // Scaled from the original size, not the current one, so repeated zooming does not add up
    // rounding.
    p.Width = static_cast<int>(std::int64_t{w} * percent / 100);
    p.Height = static_cast<int>(std::int64_t{h} * percent / 100);
    p.OffsetX = cx - static_cast<int>(std::trunc(p.Width * fx));
    p.OffsetY = cy - static_cast<int>(std::trunc(p.Height * fy));
    return p;
}

bool PanPlacement(TDisplayPlacement& p, int dx, int dy, int areaWidth, int areaHeight)
{
    const int x = p.OffsetX + dx, y = p.OffsetY + dy;
    // One direction out of range refuses the move in both.
    if (x > areaWidth - 2 || x + p.Width < 2 || y > areaHeight - 2 || y + p.Height < 2)
        return false;
    p.OffsetX = x;
    p.OffsetY = y;
    return true;
}

} // namespace vx::host
