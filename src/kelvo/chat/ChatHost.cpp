// Main thread only.
#include "kelvo/chat/ChatHost.h"

#include "Components/VxComponent/VxOutsideText.h"
#include "kelvo/skin/PngImageList.h"

#include <QCloseEvent>
#include <QLabel>
#include <QPixmap>
#include <QVBoxLayout>

namespace vx::host {

TfrmChatHost::TfrmChatHost(QWidget* owner) : TVxStandAloneForm(owner), Image1(new QLabel(this))
{
    setObjectName(QStringLiteral("frmChatHost"));
    setMinimumSize(600, 530);
    setGeometry(219, 234, 600, 530);
    QFont tahoma(QStringLiteral("Tahoma"));
    tahoma.setPixelSize(11);
    setFont(tahoma);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setFixedHeight(9);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(Image1);
}

TfrmChatHost::~TfrmChatHost() { delete FFrame.data(); }

TVxChatFrame* TfrmChatHost::Frame() const { return dynamic_cast<TVxChatFrame*>(FFrame.data()); }

HRESULT TfrmChatHost::IsActive(WordBool* result)
{
    *result = isActiveWindow() ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

HRESULT TfrmChatHost::GetCaption(WideString* result)
{
    *result = windowTitle().toStdU16String();
    return S_OK;
}

HRESULT TfrmChatHost::SetFrame(QWidget* frame)
{
    FFrame = frame;
    PlaceFrame(this, frame);
    return S_OK;
}

HRESULT TfrmChatHost::SetIcon(TVxPngImageList* images, std::int32_t index)
{
    if (!images || index < 0 || index >= images->Count())
        return S_OK;
    // Asked at every message: the window manager hears of the icon only when it changes.
    const QImage image = images->Get(index);
    if (image.cacheKey() == FIconKey)
        return S_OK;
    FIconKey = image.cacheKey();
    setWindowIcon(QIcon(QPixmap::fromImage(image)));
    return S_OK;
}

HRESULT TfrmChatHost::ShowFrame(WordBool show)
{
    if (show) {
        this->show();
        raise();
        activateWindow();
    }
    return S_OK;
}

HRESULT TfrmChatHost::SetCaption(const WideString& caption)
{
    SetOutsideWindowTitle(*this, QString::fromStdU16String(caption));
    return S_OK;
}

bool TfrmChatHost::event(QEvent* e)
{
    // Read first: a deferred delete frees the window inside the base's handling.
    const QEvent::Type type = e->type();
    const bool result = TVxStandAloneForm::event(e);
    if (type != QEvent::WindowActivate && type != QEvent::WindowDeactivate)
        return result;
    if (TVxChatFrame* frame = Frame()) {
        if (type == QEvent::WindowDeactivate)
            frame->Deactivated();
        // Activation by the window manager reaches the frame either way: a
        // window the user leaves has been read, so its unread count goes too.
        frame->Activated();
    }
    return result;
}

void TfrmChatHost::closeEvent(QCloseEvent* e)
{
    TVxChatFrame* frame = Frame();
    if (frame && !frame->CanClose()) {
        e->ignore();
        return;
    }
    e->accept();
    // Closed by the user: the conversation takes no message from now on,
    // though the window is freed only later (at the outermost loop when a
    // dialog's loop runs); what comes meanwhile waits under its notice.
    if (TVxPeerChatFrame* peer = AsPeerFrame(frame))
        peer->Detach();
    if (OnClosed)
        OnClosed(this);
    OnClosed = nullptr;
    deleteLater();
}

void TfrmChatHost::reject() { close(); }

} // namespace vx::host
