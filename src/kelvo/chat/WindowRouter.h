// The router that gives every conversation a window of its own
// (`TfrmChatHost`), each new window 20 pixels right of and below the one made
// before it. Main thread only.
#pragma once

#include "kelvo/chat/ChatHost.h"
#include "kelvo/chat/ChatRouter.h"

#include <QPointer>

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

    std::vector<QPointer<TfrmChatHost>> FHosts;
};

} // namespace vx::host
