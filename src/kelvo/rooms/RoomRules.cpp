// Main thread only.
#include "kelvo/rooms/RoomRules.h"

#include "REZAVoz/VxREZAVozrary.h"
#include "kelvo/core/XMPPSession.h"

namespace vx::host {

std::vector<WideString> ConferenceServices()
{
    std::vector<WideString> jids;
    const ComPtr<IVxXMPPSession> session = GetXMPPSession();
    if (!IsXMPPConnected(session.Get()))
        return jids;
    ComPtr<IVxXMPPService> root;
    OleCheck(session->Get_Service(root.ReleaseAndGetAddressOf()));
    if (!root)
        return jids;
    ComPtr<IVxXMPPServiceSet> subServices;
    OleCheck(root->Get_SubServices(subServices.ReleaseAndGetAddressOf()));
    std::int32_t count = 0;
    if (subServices)
        OleCheck(subServices->Get_Count(&count));
    for (std::int32_t i = 0; i < count; ++i) {
        ComPtr<IVxXMPPService> service;
        OleCheck(subServices->Get_Items(i, service.ReleaseAndGetAddressOf()));
        if (!ServiceHasFeature(service.Get(), kMucFeature, false))
            continue;
        WideString jid;
        OleCheck(service->Get_JID(&jid));
        jids.push_back(jid);
    }
    return jids;
}

} // namespace vx::host
