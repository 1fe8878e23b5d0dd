// The capture window: the primary screen's picture full screen, a rectangle
// chosen and drawn on, then cut into a picture for the conversation or saved
// as a BMP file. At most one exists; ShowCutScreen runs it modally.
// Main thread only.
#pragma once

#include "kelvo/base/Form.h"
#include "kelvo/capture/ScreenGeometry.h"
#include "platform/text/WideString.h"

#include <QColor>
#include <QImage>
#include <QTimer>

#include <array>

class QComboBox;
class QFrame;
class QLabel;
class QToolButton;

namespace vx {
class TVxMemo;
}

namespace vx::host {

class TVxScreenImage;

class TfrmCutScreen : public TVxStandAloneForm {
public:
    explicit TfrmCutScreen(QWidget* owner = nullptr);
    ~TfrmCutScreen() override;

    // The window's client area, or with none the primary screen, into the
    // bitmap (sized to match, in device pixels).
    static void CaptureWindow(QImage& bitmap, QWidget* window);
    // The picture to cut from.
    void SetScreenBitmap(const QImage& bitmap);
    // The cut after the window closed with OK; null otherwise.
    const QImage& Picture() const { return FPicture; }

    // Cuts the selection (ignored while there is none) and closes with OK.
    void CutScreen();
    // Clears the selection and closes without a result.
    void QuitScreen();

    TCaptureRect SelectedRect = kNoSelection;
    bool SolidFill = false;

    TVxScreenImage* ScreenImage;
    QFrame* PnlInfo;
    QFrame* pnlToolBar;
    QToolButton* btnDrawRectangle;
    QToolButton* btnDrawEllipse;
    QToolButton* btnDrawText;
    QToolButton* btnDrawArrow;
    QToolButton* btnCancelDraw;
    QToolButton* btnSave;
    QToolButton* btnExit;
    QToolButton* btnCutScreen;
    QFrame* pnlColor;
    QFrame* pnlFont;
    QComboBox* cmbFontSize;
    QToolButton* btnSolidOrClear;
    std::array<QToolButton*, 16> ColorButtons{};
    QFrame* pnlGraphColor;
    QFrame* pnlText;
    TVxMemo* memText;
    QTimer timCheckTop;

    // The swatches' colours, top row then bottom row.
    static const std::array<QColor, 16>& SwatchColors();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void ScreenRect(const TCaptureRect& rect);
    void ScreenChangeRect();
    void ToolClick(QToolButton* button, int tag);
    void ColorClick(const QColor& color);
    void EditShow(const TCaptureRect& rect);
    void EditHide(QString& text, QFont& font, QColor& color, TCaptureRect& rect);
    void Finish(bool isCancel);
    void CancelDrawClick();
    void SaveClick();
    void HidePanels();
    void CheckTop();
    bool HandleKey(int key);

    QImage FPicture;
    QColor FColor = Qt::red;
    QToolButton* FColorOpener = nullptr;
};

// The capture form while one is open.
extern TfrmCutScreen* CutScreenForm;

// Whether the screen can be captured: an X11 session (no Wayland) with a screen.
bool ScreenCaptureAvailable();

// Captures the primary screen and runs the capture window; the cut goes as
// a JPEG into the custom-face store. The stored picture's name; empty when
// cancelled, when a capture is already open, without a store, or (after one
// notice) where the screen cannot be captured or the store failed.
WideString ShowCutScreen(QWidget* composer);
// Closes an open capture window without a result.
void CloseCutScreen();

// Gives the composers' "Screen" button and hot key the capture.
void InstallScreenCapture();

} // namespace vx::host
