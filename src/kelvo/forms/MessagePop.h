// Notices of waiting messages: one window that queues them, each shown while
// the message still waits in the pool. A click opens the message where it is
// read (its chat, or the message centre) and drops the waiting notices.
// Main thread only.
#pragma once

#include "REZAVoz/VxREZAVozrary.h"
#include "kelvo/forms/PopMsg.h"

#include <functional>

namespace vx::host {

struct TVxMessagePopItem : TVxPopItem {
    TVxMessagePopItem(std::uint8_t kind, std::int32_t lifeTime, IVxXMPPMessage* message)
        : TVxPopItem(kind, lifeTime), Message(message) {}
    ComPtr<IVxXMPPMessage> Message;
};

class TfrmMessagePop : public TfrmLoopPopMsg {
public:
    explicit TfrmMessagePop(QWidget* owner = nullptr);

    IVxXMPPMessage* CurrentMessage() const noexcept { return FCurrentMessage.Get(); }
    // The click on a notice: opens the current message, drops the queue.
    void OpenCurrent();
    // The next notice, or the window hides and forgets its message.
    void Expire() override;

protected:
    void ShowItem(std::unique_ptr<TVxPopItem> item) override;

private:
    ComPtr<IVxXMPPMessage> FCurrentMessage;
};

// Queues a notice of the message for lifeTime ms at the kind's place.
void ShowMessagePopup(std::uint8_t kind, IVxXMPPMessage* message, std::int32_t lifeTime);
// The message notice window; none before the first notice or after FreePopupWindows.
TfrmMessagePop* MessagePopWindow();

// What a click on a notice of a normal or headline message opens (the
// message centre showing the waiting messages); nothing until it is set.
void SetShowMessageCentre(std::function<void()> show);

// The texts of a message's notice: caption, title and text; `shown` false
// for a room message, which has no notice.
struct TVxMessagePopText {
    bool Shown = true;
    QString Caption;
    QString Title;
    QString Text;
};
TVxMessagePopText MessagePopText(IVxXMPPMessage* message);

} // namespace vx::host
