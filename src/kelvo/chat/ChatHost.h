// The window host: one conversation frame in a stand-alone window with its
// own taskbar button, used when every conversation has a window of its own.
// Main thread only.
#pragma once

#include "kelvo/base/Form.h"
#include "kelvo/chat/ChatFrame.h"

#include <QPointer>

#include <functional>

class QLabel;

namespace vx::host {

class TfrmChatHost : public TVxStandAloneForm, public TVxComponentInterface<IVxChatFrameHost> {
public:
    explicit TfrmChatHost(QWidget* owner = nullptr);
    // Frees the frame first: it still reaches its host while it goes.
    ~TfrmChatHost() override;

    TVxChatFrame* Frame() const;

    HRESULT IsActive(WordBool* result) override;
    HRESULT GetCaption(WideString* result) override;
    HRESULT SetFrame(QWidget* frame) override;
    HRESULT SetIcon(TVxPngImageList* images, std::int32_t index) override;
    HRESULT ShowFrame(WordBool show) override;
    HRESULT SetCaption(const WideString& caption) override;

    // Told when the window closes with its frame's consent, before it is
    // freed (later, from the event loop).
    std::function<void(TfrmChatHost*)> OnClosed;

    QLabel* Image1;

protected:
    bool event(QEvent* e) override;
    // Closes when the frame agrees; the window is freed then.
    void closeEvent(QCloseEvent* e) override;
    // Escape closes like the window's close button, asking the frame.
    void reject() override;

private:
    QPointer<QWidget> FFrame;
    qint64 FIconKey = 0; // of the picture the window's icon shows
};

} // namespace vx::host
