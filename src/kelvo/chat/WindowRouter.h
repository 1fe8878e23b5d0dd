// The router that gives every conversation a window of its own
// (`TfrmChatHost`), each new window 20 pixels right of and below the one made
// before it. Main thread only.
#pragma once

#include "kelvo/chat/ChatHost.h"
#include "kelvo/chat/ChatRouter.h"

#include <QPointer>

#include <functional>

namespace vx::host {

class TVxMsgConcentrator : public TVxChatRouter {
public:
    TVxMsgConcentrator() = default;
    // Frees every window left.
    ~TVxMsgConcentrator() override;

    // Frees every window, the newest first, without asking their frames.
    HRESULT CloseAll() override;
    HRESULT GetCount(std::int32_t* result) override;

    // The windows in creation order.
    std::vector<TfrmChatHost*> Hosts() const;

protected:
    std::vector<TVxChatFrame*> Frames() const override;
    TVxPeerChatFrame* OpenChatFrame(const WideString& jid) override;
    TVxRoomChatFrame* OpenRoomFrame(IVxXMPPConferenceRoom* room) override;

private:
    TfrmChatHost* HostOf(TVxChatFrame* frame) const;
    // A window placed after the newest other; it joins the list.
    TfrmChatHost* NewHost();
    void FreeHost(TfrmChatHost* host);
    // A new window with the frame `make` builds in it, closed through the
    // frame's close request and set up by `setup`; the window goes again when
    // either fails. None without a maker; `host` is the new window.
    template <class Frame>
    Frame* NewFrame(const std::function<Frame*(QWidget*)>& make, TfrmChatHost*& host,
                    const std::function<void(Frame*, TfrmChatHost*)>& setup);

    std::vector<QPointer<TfrmChatHost>> FHosts;
};

} // namespace vx::host
