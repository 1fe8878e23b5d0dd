// The screen-image control. The frame and the rubber band are painted over
// the picture in pen mode not-xor on every paint; outlined shapes go into the
// picture in not-xor, filled ones in copy mode. Main thread only.
#include "kelvo/capture/ScreenImage.h"

#include <QCursor>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace vx::host {

namespace {

// Shows a picture and turns the mouse into a selection and drawings on it. The mode decides what a
// press means: idle starts a selection, its release makes the selection adjustable, and
// SetDrawTool switches to drawing, which ends in FLayers or in the owner's text box. FSource stays
// unpainted and FDisplay is its scaled form; DisplayImage adds the drawings to a copy, used for
// the screen and for CopySelection alike. Frame and rubber band exist in paintEvent alone, so no
// cut contains them. AreaWidth and AreaHeight must be set before SetPicture, which places the
// picture by them.
QRect ToQRect(const TCaptureRect& r)
{
    const TCaptureRect n = NormalizeRect(r);
    return QRect(n.Left, n.Top, n.Width(), n.Height());
}

// The outline of a rectangle from `a` to `b` as the pixels a pen of width 1
// covers, last row and column excluded.
QRect ShapeRect(TCapturePoint a, TCapturePoint b)
{
    const TCaptureRect n = NormalizeRect({a.X, a.Y, b.X, b.Y});
    // Qt's outline reaches one pixel past the given width, so a drag from 10 to 20 needs width 9
    // to cover 10..19. A click gives 0, not -1.
    return QRect(n.Left, n.Top, std::max(0, n.Width() - 1), std::max(0, n.Height() - 1));
}

// Not-xor inverts under a black pen and changes nothing under a white one; red appears red on
// white and cyan on black. Drawing the same pixels twice restores them.
void SetPenMode(QPainter& painter, std::uint8_t penMode)
{
    painter.setCompositionMode(penMode == pmNotXor ? QPainter::RasterOp_NotSourceXorDestination
                                                   : QPainter::CompositionMode_SourceOver);
}

void DrawShape(QPainter& painter, const TDrawDate& d, bool clearBrush)
{
    const TDrawStyle& s = d.Style;
    painter.save();
    // The raster operation combines colour bits, so edge pixels must be fully drawn or not at all.
    painter.setRenderHint(QPainter::Antialiasing, false);
    SetPenMode(painter, s.PenMode);
    painter.setPen(QPen(s.PenColor, std::max(1, s.PenWidth), s.PenStyle == psDash ? Qt::DashLine : Qt::SolidLine));
    // clearBrush forces an outline whatever the style says; the rubber band asks for it.
    painter.setBrush(!clearBrush && s.BrushStyle == bsSolid ? QBrush(s.BrushColor) : QBrush(Qt::NoBrush));
    switch (d.DrawType) {
    case dtRectangle:
    // A text comes here as a rubber band; DrawLayer sends finished texts to DrawText.
    case dtText:
        painter.drawRect(ShapeRect(d.StartPoint, d.EndPoint));
        break;
    case dtEllipse:
        painter.drawEllipse(ShapeRect(d.StartPoint, d.EndPoint));
        break;
    case dtArrow: {
        const auto [first, second] = ArrowHead(d.StartPoint, d.EndPoint);
        // One path, so no pixel is inverted twice where the strokes meet.
        QPainterPath path;
        path.moveTo(d.StartPoint.X, d.StartPoint.Y);
        path.lineTo(d.EndPoint.X, d.EndPoint.Y);
        path.lineTo(first.X, first.Y);
        path.moveTo(d.EndPoint.X, d.EndPoint.Y);
        path.lineTo(second.X, second.Y);
        // A brush would fill the area between the shaft and the head's first stroke.
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(path);
        break;
    }
    default:
        break;
    }
    painter.restore();
}

void DrawText(QPainter& painter, const TDrawDate& d)
{
    const QRect box = ToQRect({d.StartPoint.X, d.StartPoint.Y, d.EndPoint.X, d.EndPoint.Y});
    painter.save();
    // Text is painted over the picture even when the current tool's pen mode is not-xor.
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.setFont(d.Style.Font);
    painter.setPen(d.Style.FontColor);
    painter.setBrush(Qt::NoBrush);
    // Lines are not wrapped; what runs past the box is cut off.
    painter.setClipRect(box);
    const QFontMetrics metrics(d.Style.Font);
    // Each line lower by the height of a line of the font (that of "a").
    const int lineHeight = std::max(1, metrics.height());
    int top = box.top();
    for (const QString& line : d.Text.split(QStringLiteral("\r\n"))) {
        // drawText expects the baseline, so the ascent is added to put the line's upper edge at
        // `top`.
        painter.drawText(box.left(), top + metrics.ascent(), line);
        top += lineHeight;
    }
    painter.restore();
}

} // namespace

void DrawLayer(QPainter& painter, const TDrawDate& drawing)
{
    if (drawing.DrawType == dtText)
        DrawText(painter, drawing);
    else
        DrawShape(painter, drawing, false);
}

TVxScreenImage::TVxScreenImage(QWidget* parent) : QWidget(parent)
{
    setObjectName("ScreenImage");
    // Moves are needed without a pressed button too, so that UpdateHit can change the cursor over
    // the handles.
    setMouseTracking(true);
    // Qt then skips erasing the background; paintEvent has to fill the whole widget itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    FCurrent.Style.PenColor = FCurrent.Style.BrushColor = Qt::red;
    FPanTimer.setInterval(100);
    connect(&FPanTimer, &QTimer::timeout, this, [this] { PanTimerTimer(); });
    FDoubleClickTimer.setInterval(500);
    FDoubleClickTimer.setSingleShot(true);
    // Half a second after a double click the mode falls back to idle; if the control is still in
    // use, the next left press starts a new selection.
    connect(&FDoubleClickTimer, &QTimer::timeout, this, [this] {
        FMode = smIdle;
        FDragging = false;
    });
    CursorPos = [] { return QCursor::pos(); };
}

void TVxScreenImage::SetPicture(const QImage& picture)
{
    FSource = picture.convertToFormat(QImage::Format_RGB32);
    // A grab from a high-density screen may carry a larger ratio, and QPainter would draw it
    // smaller than the pixel counts used for placement.
    FSource.setDevicePixelRatio(1.0);
    FitPicture();
    ChangeRect();
}

void TVxScreenImage::SetSelection(const TCaptureRect& rect, int frameStyle)
{
    // FitPicture and ActualSize put the selection back to the remembered rectangle.
    FSelection = FRemembered = rect;
    FFrameStyle = frameStyle;
    // The handle style waits for the user to draw a selection; the plain style can be moved right
    // away and shows its frame.
    if (frameStyle == fsHandles) {
        FMode = smIdle;
    } else {
        FMode = smAdjusting;
        FFrameVisible = true;
    }
    update();
}

// Drops the drawings along with the selection. FRemembered stays, so a later FitPicture or
// ActualSize sets FSelection from it again.
void TVxScreenImage::ClearSelection()
{
    FMode = smIdle;
    FSelection = kNoSelection;
    FFrameVisible = false;
    FRubberBand = false;
    FDragging = false;
    FLayers.Clear();
    update();
}

void TVxScreenImage::SetDrawTool(std::uint8_t drawType, const QColor& color, bool solid)
{
    FMode = smDrawing;
    FCurrent.DrawType = drawType;
    FCurrent.Style.BrushColor = FCurrent.Style.PenColor = color;
    FCurrent.Style.BrushStyle = solid ? bsSolid : bsClear;
    // A filled shape covers what lies under it, while an outline inverts and stays visible on
    // light and dark parts.
    FCurrent.Style.PenMode = solid ? pmCopy : pmNotXor;
}

// Affects later drawings; those in FLayers hold their own style. A text takes its colour from
// OnEditHide instead.
void TVxScreenImage::SetDrawColor(const QColor& color)
{
    FCurrent.Style.BrushColor = FCurrent.Style.PenColor = color;
}

void TVxScreenImage::ToggleFill()
{
    const bool solid = FCurrent.Style.BrushStyle != bsSolid;
    FCurrent.Style.BrushStyle = solid ? bsSolid : bsClear;
    FCurrent.Style.PenMode = solid ? pmCopy : pmNotXor;
}

bool TVxScreenImage::UndoLastDrawing()
{
    const bool undone = FLayers.DeleteLast();
    // With no drawing left, undo removes the selection itself and returns to idle.
    if (!undone)
        ClearSelection();
    update();
    return undone;
}

QImage TVxScreenImage::DisplayImage() const
{
    // A full-screen capture always shows at its own size. Shared until the
    // drawings are painted on it, so a paint without drawings copies nothing.
    QImage image = FFrameStyle == fsHandles ? FSource : FDisplay;
    if (image.isNull() || FLayers.Count() == 0)
        return image;
    // Opening the painter detaches the image from FSource or FDisplay, so these keep no trace of a
    // drawing and undo needs no more than a repaint.
    QPainter painter(&image);
    // Drawings hold control coordinates: with OffsetX 20, one at x 50 belongs at picture column
    // 30.
    painter.translate(-FPlacement.OffsetX, -FPlacement.OffsetY);
    for (int i = 0; i < FLayers.Count(); ++i)
        DrawLayer(painter, *FLayers.Items(i));
    return image;
}

void TVxScreenImage::CopySelection(QImage& canvas, int width, int height) const
{
    const QRect source = ToQRect(FSelection);
    // With nothing to cut, the canvas keeps what the caller filled it with.
    if (canvas.isNull() || width <= 0 || height <= 0 || source.isEmpty())
        return;
    QImage cut(source.size(), QImage::Format_RGB32);
    // Where the selection reaches beyond the picture, the cut gets the window colour, as on the
    // screen.
    cut.fill(palette().color(QPalette::Window));
    {
        // The inner scope ends this painter before `cut` is read or scaled below.
        QPainter painter(&cut);
        // With the picture at offset -100 and the selection starting at 82, the picture is drawn
        // at -182, so the cut begins with picture column 182.
        painter.drawImage(QPoint(FPlacement.OffsetX, FPlacement.OffsetY) - source.topLeft(), DisplayImage());
    }
    QPainter target(&canvas);
    target.setCompositionMode(QPainter::CompositionMode_Source);
    if (cut.size() == QSize(width, height))
        target.drawImage(0, 0, cut);
    else
        target.drawImage(QRect(0, 0, width, height),
                         cut.scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
}

void TVxScreenImage::ScaleDisplay()
{
    // A tiny picture can shrink to nothing: 5 pixels at 10 percent give width 0, and no picture is
    // shown.
    if (FSource.isNull() || FPlacement.Width <= 0 || FPlacement.Height <= 0) {
        FDisplay = QImage();
        return;
    }
    FDisplay = FPlacement.Width == FSource.width() && FPlacement.Height == FSource.height()
                   ? FSource
                   : FSource.scaled(FPlacement.Width, FPlacement.Height, Qt::IgnoreAspectRatio, Qt::FastTransformation);
}

void TVxScreenImage::FitPicture()
{
    FPlacement = FitPlacement(FSource.width(), FSource.height(), AreaWidth, AreaHeight);
    ScaleDisplay();
    FSelection = FRemembered;
    update();
}

void TVxScreenImage::ActualSize()
{
    FPlacement = ActualPlacement(FSource.width(), FSource.height(), AreaWidth, AreaHeight);
    ScaleDisplay();
    FSelection = FRemembered;
    update();
}

// Leaves the selection where it is, as its centre is the fixed point of the zoom. OnChangeRect is
// not called, so a caller with a preview has to refresh it.
void TVxScreenImage::ZoomTo(int percent)
{
    FPlacement = ZoomPlacement(FPlacement, FSource.width(), FSource.height(), FSelection, percent);
    ScaleDisplay();
    update();
}

void TVxScreenImage::PanTimerTimer()
{
    const QPoint cursor = CursorPos();
    const QPoint moved = cursor - FLastCursor;
    // A refused move leaves FLastCursor as it was, so the next tick measures from the last
    // accepted position and the picture keeps its place under the cursor when that returns.
    if (!PanPlacement(FPlacement, moved.x(), moved.y(), AreaWidth, AreaHeight))
        return;
    update();
    FLastCursor = cursor;
    // The selection has not moved, but the picture under it has, so the owner must hear of it.
    ChangeRect();
}

void TVxScreenImage::ChangeRect()
{
    if (OnChangeRect)
        OnChangeRect(this, FSelection);
}

void TVxScreenImage::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Window));
    const QImage display = DisplayImage();
    if (!display.isNull())
        painter.drawImage(FPlacement.OffsetX, FPlacement.OffsetY, display);
    painter.setRenderHint(QPainter::Antialiasing, false);
    if (FFrameVisible && FSelection != kNoSelection) {
        painter.save();
        // Inverting keeps the black frame visible on any background except mid-grey tones, where
        // the change is slight.
        painter.setCompositionMode(QPainter::RasterOp_NotSourceXorDestination);
        painter.setPen(QPen(Qt::black, 1));
        painter.setBrush(Qt::NoBrush);
        const TCaptureRect s = NormalizeRect(FSelection);
        painter.drawRect(ShapeRect({s.Left, s.Top}, {s.Right, s.Bottom}));
        if (FFrameStyle == fsHandles) {
            const int mx = (s.Left + s.Right) / 2, my = (s.Top + s.Bottom) / 2;
            const QPoint handles[] = {{s.Left, s.Top}, {mx, s.Top},    {s.Right, s.Top},    {s.Left, my},
                                      {s.Right, my},   {s.Left, s.Bottom}, {mx, s.Bottom}, {s.Right, s.Bottom}};
            for (const QPoint& h : handles) {
                // This outline covers 3 pixels to each side of the handle's point, the same reach
                // HitTest accepts.
                painter.drawRect(QRect(h.x() - 3, h.y() - 3, 6, 6));
                painter.drawRect(QRect(h.x() - 2, h.y() - 2, 4, 4));
            }
        }
        painter.restore();
    }
    if (FRubberBand) {
        // A copy, so the outline and dashes forced here do not end up in the finished drawing. A
        // filled tool, too, shows an outline while dragging.
        TDrawDate band = FCurrent;
        band.Style.PenMode = pmNotXor;
        band.Style.BrushStyle = bsClear;
        if (band.DrawType == dtText) {
            band.Style.PenColor = Qt::black;
            band.Style.PenStyle = psDash;
            band.Style.PenWidth = 1;
        }
        DrawShape(painter, band, true);
    }
}

void TVxScreenImage::TakePendingText()
{
    if (!OnEditHide)
        return;
    QString text;
    QFont font = FCurrent.Style.Font;
    QColor color = FCurrent.Style.FontColor;
    TCaptureRect box;
    // The owner closes its text box and hands over the content; font and colour go in with the
    // current values, which stand if the owner leaves them.
    OnEditHide(this, text, font, color, box);
    // No open box or nothing typed: no drawing is added.
    if (text.isEmpty())
        return;
    // The text's font and colour stay current for the next one.
    FCurrent.Style.Font = font;
    FCurrent.Style.FontColor = color;
    FLayers.Add({box.Left, box.Top}, {box.Right, box.Bottom}, text, FCurrent.Style, dtText);
    update();
}

void TVxScreenImage::UpdateHit(int x, int y)
{
    // In idle mode a leftover selection must not react, so no hit is looked for.
    FHit = FMode == smIdle ? htNone : HitTest(FSelection, x, y, FFrameStyle);
    Qt::CursorShape shape = FFrameStyle == fsHandles ? Qt::ArrowCursor : Qt::PointingHandCursor;
    switch (FHit) {
    case htInside: shape = FMode == smDrawing ? Qt::DragMoveCursor : Qt::SizeAllCursor; break;
    case htLeft:
    case htRight: shape = Qt::SizeHorCursor; break;
    case htTop:
    case htBottom: shape = Qt::SizeVerCursor; break;
    case htBottomRight:
    case htTopLeft: shape = Qt::SizeFDiagCursor; break;
    case htBottomLeft:
    case htTopRight: shape = Qt::SizeBDiagCursor; break;
    default: break;
    }
    setCursor(shape);
}

void TVxScreenImage::mousePressEvent(QMouseEvent* event)
{
    const int x = event->position().toPoint().x(), y = event->position().toPoint().y();
    if (event->button() == Qt::RightButton) {
        // The right button backs out in steps: the first click clears the selection and its
        // drawings, the next one, now idle, reports a cancel.
        if (FMode == smIdle) {
            if (OnFinish)
                OnFinish(this, true);
        } else {
            ClearSelection();
            ChangeRect();
        }
        return;
    }
    if (event->button() != Qt::LeftButton && event->button() != Qt::MiddleButton)
        return;
    // Comes before the mode is acted on, so a text still being typed is stored ahead of any new
    // drawing.
    TakePendingText();
    // The hit under the press: the same as the last move's for a real mouse.
    UpdateHit(x, y);
    switch (FMode) {
    case smIdle:
        // Both corners start at the press; moves then shift Right and Bottom alone.
        FSelection = {x, y, x, y};
        FDragging = true;
        FFrameVisible = true;
        FMode = smSelecting;
        update();
        break;
    case smAdjusting:
        if (FHit != htNone) {
            FDragging = true;
            FLastPoint = {x, y};
        } else if (FFrameStyle == fsPlain) {
            // A press beside the plain frame pans the picture: the timer follows the cursor, while
            // FHit stays htNone and keeps the move handler off the selection.
            FDragging = true;
            FLastCursor = CursorPos();
            FPanTimer.start();
        }
        break;
    case smDrawing:
        if (FHit == htInside) {
            FDragging = true;
            FRubberBand = false;
            // Both ends are set, so a click without a move does not reuse the previous drawing's
            // end.
            FCurrent.StartPoint = FCurrent.EndPoint = {x, y};
        }
        break;
    default:
        break;
    }
}

void TVxScreenImage::mouseMoveEvent(QMouseEvent* event)
{
    const int x = event->position().toPoint().x(), y = event->position().toPoint().y();
    if (!FDragging) {
        UpdateHit(x, y);
        return;
    }
    switch (FMode) {
    case smSelecting:
        FSelection.Right = x;
        FSelection.Bottom = y;
        update();
        break;
    case smAdjusting:
        if (FHit == htNone)
            break;
        FSelection = FHit == htInside
                         ? MoveSelection(FSelection, x - FLastPoint.X, y - FLastPoint.Y, AreaWidth, AreaHeight)
                         : ResizeSelection(FSelection, FHit, x, y);
        update();
        FLastPoint = {x, y};
        ChangeRect();
        break;
    case smDrawing:
        // The shape stops at the last point strictly inside the selection.
        if (HitTest(FSelection, x, y, fsPlain) == htInside) {
            FCurrent.EndPoint = {x, y};
            FRubberBand = true;
            update();
        }
        break;
    default:
        break;
    }
}

void TVxScreenImage::mouseReleaseEvent(QMouseEvent* event)
{
    // The right button has done its work on the press.
    if (event->button() == Qt::RightButton)
        return;
    FPanTimer.stop();
    // Kept because FDragging is cleared first; a release whose press lay outside the selection
    // must not add a drawing.
    const bool dragging = FDragging;
    FDragging = false;
    switch (FMode) {
    case smSelecting:
    case smAdjusting:
        // A drag up and to the left leaves the edges crossed, and HitTest would find no inside:
        // {200, 150, 80, 40} becomes {80, 40, 200, 150}.
        FSelection = NormalizeRect(FSelection);
        FMode = smAdjusting;
        update();
        if (OnRect)
            OnRect(this, FSelection);
        break;
    case smDrawing:
        if (dragging)
            FinishDrawing();
        break;
    default:
        break;
    }
}

void TVxScreenImage::FinishDrawing()
{
    FRubberBand = false;
    // A text is not stored yet: the owner opens a box for it, and TakePendingText collects the
    // content at the next press.
    if (FCurrent.DrawType == dtText) {
        update();
        const TCaptureRect box =
            NormalizeRect({FCurrent.StartPoint.X, FCurrent.StartPoint.Y, FCurrent.EndPoint.X, FCurrent.EndPoint.Y});
        // A click (the one that placed the last text, say) opens no box: an
        // empty one would take the keys out of sight.
        if (OnEditShow && box.Width() > 0 && box.Height() > 0)
            OnEditShow(this, box);
        return;
    }
    if (FCurrent.DrawType == dtRectangle || FCurrent.DrawType == dtEllipse || FCurrent.DrawType == dtArrow)
        FLayers.Add(FCurrent.StartPoint, FCurrent.EndPoint, QString(), FCurrent.Style, FCurrent.DrawType);
    update();
}

void TVxScreenImage::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        const QPoint p = event->position().toPoint();
        // In drawing mode too, a double click inside the selection finishes with the cut.
        if (FMode != smIdle && HitTest(FSelection, p.x(), p.y(), FFrameStyle) == htInside) {
            FHit = htInside;
            FDoubleClickTimer.start();
            if (OnFinish)
                OnFinish(this, false);
            return;
        }
    }
    // Qt sends the double click in place of the second press, so elsewhere it has to be handled as
    // a press or that click would be lost.
    mousePressEvent(event);
}

} // namespace vx::host
