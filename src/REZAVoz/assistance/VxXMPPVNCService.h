// The per-login remote-assistance service behind IVxXMPPVNCService: offers
// the own desktop to a viewer. Main thread.
#pragma once

#include "REZAVoz/assistance/AssistanceTypes.h"
#include "REZAVoz/transfer/TransferSession.h"
#include "VxCommon/VxComObj.h"

namespace vx {

class TJabberSessionLink;

class TVxXMPPVNCService : public VxImplements<TVxDispatchObject, IVxXMPPVNCService> {
public:
    // Offers go through the library's core session, or the given one, which
    // must outlive this object and its sharing objects.
    TVxXMPPVNCService() = default;
    explicit TVxXMPPVNCService(TJabberSessionLink& session) : FSession(session) {}

    // Offers the area (screen coordinates, 1..8192 pixels a side) to the
    // viewer. Fails before anything is sent: E_NOTIMPL where this session
    // cannot share its screen (Wayland, no X11 display, or one without
    // MIT-SHM, DAMAGE or XTEST), VNC_E_ONLY_ONE_SESSION while a sharing object
    // lives, E_INVALIDARG for an empty JID or an area out of bounds.
    HRESULT Start(const WideString& valJID, std::int32_t valLeft, std::int32_t valTop, std::int32_t valRight,
                  std::int32_t valBottom, IVxXMPPVNCServer** pValServer) override;

private:
    TTransferSession FSession;
};

} // namespace vx
