// The screen-image control: a picture with a selection rectangle and all the
// mouse work on it (selecting, moving and resizing the rectangle, drawing
// shapes and text inside it, zoom and pan of the picture). The frame and the
// rubber band are drawn over the picture on each paint, never into it, so a
// copy of the selection holds neither. Main thread only.
#pragma once

#include "kelvo/capture/LayerCenter.h"
#include "kelvo/capture/ScreenGeometry.h"

#include <QImage>
#include <QPoint>
#include <QTimer>
#include <QWidget>

#include <functional>

namespace vx::host {

class TVxScreenImage;

using TVxScreenChangeRectEvent = std::function<void(TVxScreenImage* sender, const TCaptureRect& rect)>;
using TVxScreenRectEvent = std::function<void(TVxScreenImage* sender, const TCaptureRect& rect)>;
using TVxScreenEditShowEvent = std::function<void(TVxScreenImage* sender, const TCaptureRect& editRect)>;
// Hands back the typed text (lines joined by CR LF; empty: none), its font
// and colour, and its box.
using TVxScreenEditHideEvent = std::function<void(TVxScreenImage* sender, QString& text, QFont& font,
                                                  QColor& fontColor, TCaptureRect& editRect)>;
using TVxScreenFinishEvent = std::function<void(TVxScreenImage* sender, bool isCancel)>;

class TVxScreenImage : public QWidget {
public:
    // Modes: idle (no selection), selecting (first drag), adjusting (a
    // selection exists), drawing (a tool is chosen).
    enum : int { smIdle = 0, smSelecting = 1, smAdjusting = 2, smDrawing = 3 };
    // Frame styles: with eight handles, or the plain rectangle.
    enum : int { fsHandles = 0, fsPlain = 1 };

    explicit TVxScreenImage(QWidget* parent = nullptr);

    // Copies the picture as source, fits it into the area, fires OnChangeRect.
    void SetPicture(const QImage& picture);
    // Selection and remembered selection; style 0 idles, style 1 adjusts with
    // the frame shown.
    void SetSelection(const TCaptureRect& rect, int frameStyle);
    // Idle, no selection, no drawings.
    void ClearSelection();
    void SetDrawTool(std::uint8_t drawType, const QColor& color, bool solid);
    void SetDrawColor(const QColor& color);
    // Solid fill in pen mode copy, or outlines in not-xor.
    void ToggleFill();
    // Drops the last drawing (true); with none left clears the selection (false).
    bool UndoLastDrawing();
    // The selection as shown (picture and drawings, no frame) stretched into
    // 0, 0, width, height of the canvas.
    void CopySelection(QImage& canvas, int width, int height) const;

    void FitPicture();
    void ActualSize();
    void ZoomTo(int percent);
    void ZoomIn() { ZoomTo(Zoom() + 20); }
    void ZoomOut() { ZoomTo(Zoom() - 20); }

    int AreaWidth = 0;
    int AreaHeight = 0;
    int Zoom() const { return FPlacement.Zoom; }

    TVxScreenChangeRectEvent OnChangeRect;
    TVxScreenRectEvent OnRect;
    TVxScreenEditShowEvent OnEditShow;
    TVxScreenEditHideEvent OnEditHide;
    TVxScreenFinishEvent OnFinish;

    TCaptureRect Selection() const { return FSelection; }
    int Mode() const { return FMode; }
    int Hit() const { return FHit; }
    int FrameStyle() const { return FFrameStyle; }
    bool FrameVisible() const { return FFrameVisible; }
    const TLayerCenter& Layers() const { return FLayers; }
    const TDrawDate& CurrentDrawing() const { return FCurrent; }
    const TDisplayPlacement& Placement() const { return FPlacement; }
    // The picture as shown with its drawings, before it is placed.
    QImage DisplayImage() const;
    // One step of panning, as the pan timer makes it every 100 ms.
    void PanTimerTimer();
    bool Panning() const { return FPanTimer.isActive(); }
    // Where the mouse cursor is on the screen (tests give their own).
    std::function<QPoint()> CursorPos;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    void TakePendingText();
    void UpdateHit(int x, int y);
    void FinishDrawing();
    void ChangeRect();
    void ScaleDisplay();

    TDrawDate FCurrent;
    bool FRubberBand = false;
    QImage FDisplay;
    QImage FSource;
    TCaptureRect FRemembered = kNoSelection;
    int FHit = 0;
    TCapturePoint FLastPoint;
    TLayerCenter FLayers;
    bool FDragging = false;
    int FFrameStyle = fsHandles;
    TCaptureRect FSelection = kNoSelection;
    int FMode = smIdle;
    bool FFrameVisible = false;
    TDisplayPlacement FPlacement;
    QTimer FPanTimer;
    QPoint FLastCursor;
    QTimer FDoubleClickTimer;
};

// Draws one drawing with its own style (a text as its lines, clipped to its
// box; the others as shapes) on a painter whose origin is the control's.
void DrawLayer(QPainter& painter, const TDrawDate& drawing);

} // namespace vx::host
