/*
 * Carries clipboard text both ways between the host's clipboard service and one end of a remote
 * desktop. Outgoing text arrives as a notice at the sink, passes the echo check in Changed and
 * goes to the send procedure. Incoming text is left in a mailbox by the Receiver callback, and a
 * posted message has Deliver place it from the main thread. The mailbox is shared and locked, so
 * the callback can outlive the link.
 */
#include "REZAVoz/RemoteDesktop/RDClipboardLink.h"

#include "VxCommon/VxDebug.h"
#include "VxCommon/VxFrameCommon.h"
#include "VxInterface/VxClipboard.h"
#include "platform/loop/MessageLoop.h"

#include <mutex>

namespace rd {

namespace {

constexpr vx::UINT kMsgReceived = vx::WM_USER + 1;

// The host's clipboard service, or none.
vx::ComPtr<vx::IVxClipboard> HostClipboard()
{
    if (!vx::PluginResourceInstalled())
        return nullptr;
    vx::ComPtr<vx::IVxServiceManager> registry;
    vx::ComPtr<vx::IVxService> service;
    if (vx::Failed(vx::PluginResource()->Get_ServiceManager(registry.ReleaseAndGetAddressOf())) || !registry ||
        vx::Failed(registry->Get_DefaultService(vx::SERVICE_UI_CLIPBOARD.Type, service.ReleaseAndGetAddressOf())) ||
        !service) {
        (void)vx::GetErrorInfo(); // no such service: the link stays idle
        return nullptr;
    }
    return service.As<vx::IVxClipboard>();
}

} // namespace

// The received text waiting for the main thread, shared with the end's thread.
struct TRDClipboardLink::TMailbox {
    std::mutex lock;
    vx::HWND target = 0; // 0 once the link is gone
    std::string text;
    // True while a message is under way that Deliver has not yet handled.
    bool posted = false;
};

class TRDClipboardLink::TSink : public vx::VxImplements<vx::TVxDispatchObject, vx::IVxClipboardSink> {
public:
    explicit TSink(TRDClipboardLink* link) : FLink(link) {}
    void Detach() noexcept { FLink = nullptr; }

    vx::HRESULT TextChanged(const vx::WideString& text) override
    {
        return SafeCall([&] {
            if (FLink)
                FLink->Changed(vx::WideToUtf8(text));
        });
    }

private:
    TRDClipboardLink* FLink;
};

TRDClipboardLink::TRDClipboardLink(TextProc send)
    : FSend(std::move(send)), FMailbox(std::make_shared<TMailbox>())
{
    FClipboard = HostClipboard();
    if (!FClipboard)
        return;
    FTarget.SetProcedure([this](vx::UINT msg, vx::WPARAM, vx::LPARAM) {
        if (msg == kMsgReceived)
            Deliver();
        return vx::LRESULT{0};
    });
    // Set only when a clipboard exists; otherwise the target stays 0 and Receiver drops every
    // text.
    FMailbox->target = FTarget.Handle();
    FSink = vx::MakeCom<TSink>(this);
    if (vx::Failed(FClipboard->Advise(FSink.Get(), &FAdvise))) {
        (void)vx::GetErrorInfo();
        // Without notices nothing is sent, but received texts are still placed.
        FSink->Detach();
        FSink = nullptr;
    }
}

TRDClipboardLink::~TRDClipboardLink()
{
    {
        // Under the lock, a receiver has either posted already or finds 0, so none posts to a
        // destroyed target.
        std::lock_guard lock(FMailbox->lock);
        FMailbox->target = 0;
    }
    if (FSink) {
        // The sink is reference-counted and may outlive the link; once detached, a late notice
        // does nothing.
        FSink->Detach();
        (void)FClipboard->Unadvise(FAdvise);
    }
}

bool TRDClipboardLink::Connected() const noexcept { return static_cast<bool>(FClipboard); }

TRDClipboardLink::TextProc TRDClipboardLink::Receiver() const
{
    return [mailbox = FMailbox](const std::string& utf8) {
        if (utf8.empty())
            return;
        std::lock_guard lock(mailbox->lock);
        if (!mailbox->target)
            return;
        // Only the newest text matters: the clipboard keeps one.
        mailbox->text = utf8;
        // Three texts before one Deliver cost one message, and the third is placed. A failed post
        // leaves the flag false, so the next text tries again.
        if (!mailbox->posted)
            mailbox->posted = vx::PostMessage(mailbox->target, kMsgReceived);
    };
}

void TRDClipboardLink::Deliver()
{
    std::string text;
    {
        // Held only to take the text, so the end's thread need not wait for Set_Text.
        std::lock_guard lock(FMailbox->lock);
        text = std::move(FMailbox->text);
        FMailbox->text.clear();
        FMailbox->posted = false;
    }
    if (text.empty() || !FClipboard)
        return;
    // Set before the call, so a notice raised during Set_Text is already recognised.
    FPlaced = text;
    if (vx::Failed(FClipboard->Set_Text(vx::Utf8ToWide(text)))) {
        (void)vx::GetErrorInfo();
        vx::DebugMsg("remote desktop: the clipboard did not take the text");
    }
}

void TRDClipboardLink::Changed(const std::string& utf8)
{
    if (utf8.empty() || utf8 == FPlaced)
        return; // nothing, or the text the peer just sent
    // After other text, the placed one counts as new: "a" received, then "b" and "a" copied here,
    // sends both.
    FPlaced.clear();
    if (!FSend)
        return;
    try {
        FSend(utf8);
    } catch (const std::exception& e) {
        // A broken stream ends the session on the end's own thread.
        vx::DebugMsg(vx::kDebugNormal, "remote desktop: clipboard text not sent: %s", e.what());
    }
}

} // namespace rd
