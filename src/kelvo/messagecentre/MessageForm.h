// The single-message window: writes normal messages with a subject to one
// or several recipients, and shows a received message with, for a normal
// message, a reply box under it. One per login. Main thread only.
#pragma once

#include "REZAVoz/VxREZAVozrary.h"
#include "kelvo/base/Form.h"
#include "kelvo/chat/FormSend.h"

#include <cstdint>
#include <functional>

class QGroupBox;
class QSplitter;

namespace vx {
class TVxClickLabel;
class TVxHtmlEditor;
}

namespace vx::host {

class TVxRosterNode;

class TfrmMessage : public TVxStandAloneEventForm {
public:
    explicit TfrmMessage(QWidget* owner = nullptr, TVxComposerSession session = ProgramComposerSession());
    ~TfrmMessage() override;

    // Layout modes: 0 compose, 1 read, 2 read and reply.
    void SetLayout(std::uint8_t mode);
    std::uint8_t Layout() const noexcept { return FLayout; }
    void ComposeTo(const WideString& recipients);
    void SetMessage(IVxXMPPMessage* message);
    void DisplayMessage();
    IVxXMPPMessage* Message() const noexcept { return FMessage.Get(); }

    // The end of a send: the box, then the window closes. The box is the
    // program's information box unless a test sets another.
    std::function<void(const WideString& caption, const WideString& text)> OnShowDone;

    QWidget* pnlMessage = nullptr;
    TVxClickLabel* lblStatus = nullptr;
    TVxHtmlEditor* memRecive = nullptr;
    QSplitter* Splitter1 = nullptr;
    QGroupBox* grbSend = nullptr;
    TfrmSend* frmSend = nullptr;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void ShowSender();
    // Steps of showing a message that do not touch the view.
    void ArrangeForMessage();
    void SendDone();

    std::uint8_t FLayout = 1;
    ComPtr<IVxXMPPMessage> FMessage;
};

// Shows the window composing a new message to the recipients (JIDs separated by ";").
void ShowMessageWindow(const WideString& recipients);
// Shows the window with a received message.
void ShowMessageInWindow(IVxXMPPMessage* message);
// The login's window, made on first use; none after FreeMessageWindow.
TfrmMessage* GetMessageWindow();
TfrmMessage* MessageWindow() noexcept;
void FreeMessageWindow() noexcept;

// The recipients "Send message" writes to for a roster node: each online
// resource of a contact as "JID/resource;", a contact without resources as
// its JID, a resource node as "JID/resource"; nothing for a group.
WideString MessageRecipientsOf(const TVxRosterNode* node);

} // namespace vx::host
