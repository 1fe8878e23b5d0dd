// One picture of a video call. The session draws into the paint target on
// this thread, inside the draw call, under the target's lock. Main thread only.
#include "kelvo/video/VideoForm.h"

#include "kelvo/skin/ModSkin.h"
#include "platform/sys/PaintTarget.h"

#include <QCloseEvent>
#include <QPainter>
#include <QResizeEvent>

namespace vx::host {

// A timer that starts on show and stops on hide has the session draw into FFrame through the
// registered target handle FTarget. Each tick stores in FDrew whether a frame arrived, and the
// repaint it requests then copies either FFrame or the background picture. A resize replaces the
// image together with its registration, so the handle passed to the session matches the current
// size.
TfrmVideo::TfrmVideo(QWidget* owner) : TVxForm(owner)
{
    setObjectName("frmVideo");
    setWindowTitle("Video Window");
    setAttribute(Qt::WA_OpaquePaintEvent);
    QPalette black = palette();
    black.setColor(QPalette::Window, Qt::black);
    setPalette(black);
    if (TmodSkin* skin = modSkin())
        imgBackGround = skin->GetPngImage(0, &skin->imlvideo);
    DrawVideoTimer.setInterval(100);
    connect(&DrawVideoTimer, &QTimer::timeout, this, [this] { DrawVideoTimerTimer(); });
    resize(343, 278);
}

TfrmVideo::~TfrmVideo()
{
    DrawVideoTimer.stop();
    FSession.Reset();
    UnregisterTarget();
    if (FPanel)
        FPanel->removeEventFilter(this);
}

// FDrew is cleared at once, so the last frame of the previous call is not painted while the new
// session has yet to draw.
void TfrmVideo::SetSession(IVxJingleVideoSession* session)
{
    FSession = session;
    FDrew = false;
    update();
}

bool TfrmVideo::Stopped() const
{
    WordBool stopped = 0;
    if (FSession)
        (ShowsLocal ? FSession->Get_StopOutgoing(&stopped) : FSession->Get_StopIncoming(&stopped));
    return stopped != 0;
}

void TfrmVideo::SetStopped(bool stopped)
{
    if (!FSession)
        return;
    // A WordBool true is -1, with all bits set, not 1.
    const WordBool value = stopped ? -1 : 0;
    ShowsLocal ? FSession->Set_StopOutgoing(value) : FSession->Set_StopIncoming(value);
}

ComPtr<IVxPicture> TfrmVideo::Snapshot() const
{
    ComPtr<IVxPicture> picture;
    if (FSession) {
        const HRESULT hr = ShowsLocal ? FSession->TakeLocalPhoto(picture.ReleaseAndGetAddressOf())
                                      : FSession->TakeRemotePhoto(picture.ReleaseAndGetAddressOf());
        if (Failed(hr))
            picture.Reset();
    }
    return picture;
}

void TfrmVideo::PlaceIn(QWidget* panel)
{
    if (FPanel)
        FPanel->removeEventFilter(this);
    FPanel = panel;
    if (panel) {
        setParent(panel, Qt::Widget);
        setGeometry(panel->rect());
        panel->installEventFilter(this);
    } else {
        setParent(nullptr, Qt::Window);
        resize(343, 278);
    }
    // Qt hides a widget when its parent changes, so both branches above need this call.
    show();
}

void TfrmVideo::DrawVideoTimerTimer()
{
    WordBool drew = 0;
    if (FSession && FTarget != 0) {
        const HRESULT hr = ShowsLocal ? FSession->DrawLocalVideo(FTarget, 0, 0, width(), height(), &drew)
                                      : FSession->DrawRemoteVideo(FTarget, 0, 0, width(), height(), &drew);
        if (Failed(hr))
            drew = 0;
    }
    // With no session, no target or a failed draw call this turns false, and the repaint falls
    // back to the background picture instead of keeping an old frame.
    FDrew = drew != 0;
    update();
}

QImage TfrmVideo::Picture() const
{
    QImage picture(size(), QImage::Format_RGB32);
    picture.fill(Qt::black);
    QPainter painter(&picture);
    if (FDrew) {
        const std::lock_guard guard(FLock);
        painter.drawImage(0, 0, FFrame);
    } else if (!imgBackGround.isNull()) {
        painter.drawImage(picture.rect(), imgBackGround);
    }
    return picture;
}

void TfrmVideo::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.drawImage(0, 0, Picture());
}

void TfrmVideo::RegisterTarget()
{
    // The old registration must go first, because its pixel pointer refers to the image replaced
    // below. A form of zero width or height stays without a target, and its ticks draw nothing.
    UnregisterTarget();
    if (width() <= 0 || height() <= 0)
        return;
    {
        const std::lock_guard guard(FLock);
        FFrame = QImage(size(), QImage::Format_RGB32);
        FFrame.fill(Qt::black);
    }
    TVxPaintTarget target;
    // This is a raw pointer into FFrame, so the image must not be replaced or detached until
    // UnregisterTarget has run.
    target.bits = FFrame.bits();
    target.width = FFrame.width();
    target.height = FFrame.height();
    target.stride = static_cast<std::int32_t>(FFrame.bytesPerLine());
    target.format = TVxPixelFormat::Bgrx32;
    target.lock = &FLock;
    FTarget = RegisterPaintTarget(target);
}

void TfrmVideo::UnregisterTarget()
{
    if (FTarget != 0)
        UnregisterPaintTarget(FTarget);
    FTarget = 0;
    FDrew = false;
}

void TfrmVideo::resizeEvent(QResizeEvent* event)
{
    TVxForm::resizeEvent(event);
    RegisterTarget();
}

void TfrmVideo::showEvent(QShowEvent* event)
{
    TVxForm::showEvent(event);
    // Hiding stops the timer but keeps the target, so a form shown again at the same size goes on
    // using it.
    if (FTarget == 0)
        RegisterTarget();
    DrawVideoTimer.start();
}

void TfrmVideo::hideEvent(QHideEvent* event)
{
    DrawVideoTimer.stop();
    TVxForm::hideEvent(event);
}

void TfrmVideo::closeEvent(QCloseEvent* event)
{
    if (Floating() && OnCloseFloating) {
        // A floating picture goes back into its panel instead.
        event->ignore();
        OnCloseFloating(this);
        return;
    }
    TVxForm::closeEvent(event);
}

bool TfrmVideo::eventFilter(QObject* watched, QEvent* event)
{
    // The filter keeps the picture filling its panel. The setGeometry call leads to resizeEvent,
    // which registers a target of the new size.
    if (watched == FPanel && event->type() == QEvent::Resize)
        setGeometry(FPanel->rect());
    return TVxForm::eventFilter(watched, event);
}

} // namespace vx::host
