// The picture crop dialog: a picture under a fixed 120 x 120 square, zoomed
// and panned, with a live preview; OK gives the square as a 120 x 120
// bitmap (a head picture). Main thread only.
#pragma once

#include "kelvo/base/Form.h"

#include <QImage>
#include <QTimer>

class QComboBox;
class QFrame;
class QLabel;
class QPushButton;

namespace vx {
class TVxPngSpeedButton;
}

namespace vx::host {

class TVxScreenImage;

class TfrmModifyGraphic : public TVxStandAloneForm {
public:
    explicit TfrmModifyGraphic(QWidget* owner = nullptr);

    // Loads any picture Qt reads; an unreadable file raises "Invaid picture
    // format!" and keeps the picture shown before.
    void LoadFromFile(const QString& fileName);
    // The crop, once the dialog closed with OK.
    const QImage& GetResultBitmap() const { return FResult; }
    // What the preview shows.
    QImage PreviewImage() const { return FPreview; }

    TVxScreenImage* ScreenImage;
    QFrame* pnlBackground;
    TVxPngSpeedButton* btnZoomOut;
    QComboBox* cmbZoomValue;
    TVxPngSpeedButton* btnZoomIn;
    TVxPngSpeedButton* btnFullSize;
    TVxPngSpeedButton* btnAutoSize;
    QLabel* imgBrowse;
    QPushButton* btnLoad;
    QPushButton* btnOK;
    QPushButton* btnCancel;
    QTimer timInit;

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QImage Crop() const;
    void UpdatePreview();
    void ShowZoom();
    void ZoomTextChanged(const QString& text);
    void ZoomButton(void (TVxScreenImage::*action)());
    void btnLoadClick();
    void FinishCrop();

    QImage FResult;
    QImage FPreview;
};

} // namespace vx::host
