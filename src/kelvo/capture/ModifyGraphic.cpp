// The picture crop dialog over the screen-image control in its plain-frame
// style. Main thread only.
#include "kelvo/capture/ModifyGraphic.h"

#include "Components/VxComponent/VxPngSpeedButton.h"
#include "VxCommon/VxDebug.h"
#include "kelvo/capture/ScreenImage.h"
#include "kelvo/core/Folders.h"
#include "kelvo/core/MessageBoxes.h"
#include "kelvo/language/Language.h"
#include "kelvo/skin/ModSkin.h"

#include <QComboBox>
#include <QFrame>
#include <QImageReader>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>

#include <exception>

namespace vx::host {

namespace {

// Crops a picture to a fixed square: the screen-image control holds the picture, its zoom and the
// selection, and the dialog connects its buttons, zoom box and callbacks to it. Zooming, panning
// and loading end in UpdatePreview, which shows what Crop renders; FinishCrop renders once more
// into the result and accepts. Zoom runs both ways, from the box through ZoomTextChanged to the
// control and back through ShowZoom, so the dialog's own writes to the box block its signals. The
// control needs its area size and selection before a picture is loaded.
constexpr int kCrop = 120;

TVxPngSpeedButton* MakeZoomButton(QWidget* parent, const char* name, const char* hint, int glyph, int x,
                                  const QString& fallback)
{
    auto* button = new TVxPngSpeedButton(parent);
    button->setObjectName(name);
    button->setToolTip(hint);
    button->SetFlat(true);
    button->setGeometry(x, 218, 18, 18);
    // Without a skin, or without an image for the glyph, the button shows the fallback text
    // instead.
    if (TmodSkin* skin = modSkin())
        button->SetPngImage(skin->GetPngImage(glyph));
    if (button->PngImage().isNull())
        button->setText(fallback);
    return button;
}

} // namespace

TfrmModifyGraphic::TfrmModifyGraphic(QWidget* owner) : TVxStandAloneForm(owner)
{
    setObjectName("frmModifyGraphic");
    setWindowTitle("Modeify Graphic");
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    setFixedSize(445, 293);

    auto* bevel = new QFrame(this);
    bevel->setObjectName("bvlBackground");
    bevel->setFrameShape(QFrame::StyledPanel);
    bevel->setFrameShadow(QFrame::Sunken);
    bevel->setGeometry(8, 8, 289, 202);
    pnlBackground = new QFrame(bevel);
    pnlBackground->setObjectName("pnlBackground");
    pnlBackground->setGeometry(2, 2, 285, 198);

    ScreenImage = new TVxScreenImage(pnlBackground);
    ScreenImage->setGeometry(0, 0, pnlBackground->width(), pnlBackground->height());
    // The control fits and limits the picture by these two fields, not by its widget size, so they
    // have to match the geometry above.
    ScreenImage->AreaWidth = pnlBackground->width();
    ScreenImage->AreaHeight = pnlBackground->height();
    ScreenImage->OnChangeRect = [this](TVxScreenImage*, const TCaptureRect&) { UpdatePreview(); };
    // A rectangle drawn anew after a right click changes what OK gives too.
    ScreenImage->OnRect = [this](TVxScreenImage*, const TCaptureRect&) { UpdatePreview(); };
    // A double click inside the square works like OK. A cancel, reported for a right click with no
    // selection, is ignored, so it leaves the dialog open.
    ScreenImage->OnFinish = [this](TVxScreenImage*, bool isCancel) {
        if (!isCancel)
            FinishCrop();
    };
    // For the 285 x 198 panel the centre is (142, 99), which puts the square at 82..202 by
    // 39..159. The plain frame has no handles, so the square can be moved but not stretched.
    const int cx = pnlBackground->width() / 2, cy = pnlBackground->height() / 2;
    ScreenImage->SetSelection({cx - kCrop / 2, cy - kCrop / 2, cx + kCrop / 2, cy + kCrop / 2},
                              TVxScreenImage::fsPlain);

    btnZoomOut = MakeZoomButton(this, "btnZoomOut", "Zoom Out", 67, 8, QStringLiteral("-"));
    cmbZoomValue = new QComboBox(this);
    cmbZoomValue->setObjectName("cmbZoomValue");
    cmbZoomValue->setEditable(true);
    cmbZoomValue->setInsertPolicy(QComboBox::NoInsert);
    cmbZoomValue->addItems({"10%", "20%", "50%", "100%", "150%", "200%", "300%", "400%"});
    cmbZoomValue->lineEdit()->setMaxLength(4);
    cmbZoomValue->setEditText("100%");
    cmbZoomValue->setGeometry(30, 216, 64, 22);
    cmbZoomValue->lineEdit()->installEventFilter(this);
    btnZoomIn = MakeZoomButton(this, "btnZoomIn", "Zoom In", 68, 98, QStringLiteral("+"));
    btnFullSize = MakeZoomButton(this, "btnFullSize", "Full Size", 69, 120, QStringLiteral("1"));
    btnAutoSize = MakeZoomButton(this, "btnAutoSize", "Auto Size", 70, 142, QString(QChar(0x2922)));

    auto* previewFrame = new QFrame(this);
    previewFrame->setObjectName("pnlBrowse");
    previewFrame->setFrameShape(QFrame::StyledPanel);
    previewFrame->setFrameShadow(QFrame::Sunken);
    previewFrame->setGeometry(309, 8, 124, 124);
    imgBrowse = new QLabel(previewFrame);
    imgBrowse->setObjectName("imgBrowse");
    imgBrowse->setGeometry(2, 2, kCrop, kCrop);
    imgBrowse->setScaledContents(true);

    btnLoad = new QPushButton("&Load", this);
    btnLoad->setObjectName("btnLoad");
    btnLoad->setGeometry(329, 142, 84, 25);
    btnOK = new QPushButton("&OK", this);
    btnOK->setObjectName("btnOK");
    btnOK->setGeometry(261, 258, 84, 25);
    btnCancel = new QPushButton("&Cancel", this);
    btnCancel->setObjectName("btnCancel");
    btnCancel->setGeometry(351, 258, 84, 25);
    // Otherwise Enter in the zoom box would press one of these buttons, as push buttons in a
    // dialog are auto-default.
    btnOK->setAutoDefault(false);
    btnCancel->setAutoDefault(false);
    btnLoad->setAutoDefault(false);

    connect(btnZoomIn, &QToolButton::clicked, this, [this] { ZoomButton(&TVxScreenImage::ZoomIn); });
    connect(btnZoomOut, &QToolButton::clicked, this, [this] { ZoomButton(&TVxScreenImage::ZoomOut); });
    connect(btnFullSize, &QToolButton::clicked, this, [this] { ZoomButton(&TVxScreenImage::ActualSize); });
    connect(btnAutoSize, &QToolButton::clicked, this, [this] { ZoomButton(&TVxScreenImage::FitPicture); });
    // Connected after the box got its first text, so filling it above does not zoom.
    connect(cmbZoomValue, &QComboBox::editTextChanged, this, [this](const QString& text) { ZoomTextChanged(text); });
    connect(btnLoad, &QPushButton::clicked, this, [this] { btnLoadClick(); });
    connect(btnOK, &QPushButton::clicked, this, [this] { FinishCrop(); });
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);

    // GetResultBitmap gives this white square until FinishCrop replaces it.
    FResult = QImage(kCrop, kCrop, QImage::Format_RGB888);
    FResult.fill(Qt::white);
    timInit.setInterval(100);
    timInit.setSingleShot(true);
    connect(&timInit, &QTimer::timeout, this, [this] { UpdatePreview(); });
    timInit.start();
}

void TfrmModifyGraphic::LoadFromFile(const QString& fileName)
{
    QImageReader reader(fileName);
    // Applies the orientation stored in the file, so a photo taken sideways is cropped upright.
    reader.setAutoTransform(true);
    const QImage picture = reader.read();
    if (picture.isNull()) {
        // The reader's own error text goes to the log; the caller gets the translated message as
        // UTF-8, which btnLoadClick turns back into wide text.
        DebugMsg(kDebugError, "picture crop: %s: %s", fileName.toUtf8().constData(),
                 reader.errorString().toUtf8().constData());
        throw Exception(WideToUtf8(TranslateText(u"Invaid picture format!")));
    }
    ScreenImage->SetPicture(picture);
    // SetPicture fits the picture anew, so the zoom may have changed: one of 570 x 198 is shown at
    // 50%.
    ShowZoom();
    UpdatePreview();
}

QImage TfrmModifyGraphic::Crop() const
{
    QImage crop(kCrop, kCrop, QImage::Format_RGB888);
    // CopySelection leaves the image untouched when there is nothing to cut, so it must not start
    // with undefined pixels.
    crop.fill(Qt::white);
    ScreenImage->CopySelection(crop, kCrop, kCrop);
    return crop;
}

void TfrmModifyGraphic::UpdatePreview()
{
    FPreview = Crop();
    imgBrowse->setPixmap(QPixmap::fromImage(FPreview));
}

void TfrmModifyGraphic::ShowZoom()
{
    // Without the blocker the text would come back through ZoomTextChanged and zoom again by the
    // truncated percentage: a 400 x 200 picture fitted 285 wide reads 71%, which would make it 284
    // wide.
    const QSignalBlocker quiet(cmbZoomValue);
    cmbZoomValue->setEditText(QString::asprintf("%d%%", ScreenImage->Zoom()));
}

void TfrmModifyGraphic::ZoomTextChanged(const QString& text)
{
    // Only the leading digits count: "150%" gives 150, while "%" or an empty box gives 0 and is
    // replaced by "1%". Values from 1 to 9 stay in the box although the control shows 10 percent
    // at least, so a longer number can be typed digit by digit.
    int digits = 0;
    while (digits < text.size() && text[digits].isDigit())
        ++digits;
    int value = digits == 0 ? 0 : text.left(digits).toInt();
    if (value > 500 || value < 1) {
        value = value > 500 ? 500 : 1;
        const QSignalBlocker quiet(cmbZoomValue);
        cmbZoomValue->setEditText(QString::asprintf("%d%%", value));
    }
    ScreenImage->ZoomTo(value);
    UpdatePreview();
}

// The member pointer lets the four zoom buttons share these steps; the action has to run first, as
// box and preview read its outcome.
void TfrmModifyGraphic::ZoomButton(void (TVxScreenImage::*action)())
{
    (ScreenImage->*action)();
    ShowZoom();
    UpdatePreview();
}

void TfrmModifyGraphic::btnLoadClick()
{
    const QString file = AskOpenPictureFile(this);
    if (!file.isEmpty()) {
        try {
            LoadFromFile(file);
        } catch (const std::exception& e) {
            ShowMessageBox(AppName, Utf8ToWide(e.what()), 1);
        }
    }
    // Reached after a cancelled or failed choice as well, so the box shows the control's actual
    // zoom again, whatever was typed there.
    ShowZoom();
    ScreenImage->update();
    UpdatePreview();
}

void TfrmModifyGraphic::FinishCrop()
{
    // Rendered before accept(), so the result is ready when the dialog's modal loop returns.
    FResult = Crop();
    accept();
}

void TfrmModifyGraphic::showEvent(QShowEvent* event)
{
    TVxStandAloneForm::showEvent(event);
    ShowZoom();
}

bool TfrmModifyGraphic::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == cmbZoomValue->lineEdit() && event->type() == QEvent::KeyPress) {
        // Only digits, Backspace and Enter are typed into the zoom box.
        const auto* key = static_cast<QKeyEvent*>(event);
        const QString text = key->text();
        // Backspace and Enter carry unprintable text and the arrow keys none, so they pass; a
        // typed letter or "%" is swallowed here.
        if (!text.isEmpty() && text[0].isPrint() && !text[0].isDigit())
            return true;
    }
    return TVxStandAloneForm::eventFilter(watched, event);
}

} // namespace vx::host
