/*
 * Creates the sharing object for a viewer and starts its offer, after checking in turn that the
 * screen can be shared, that no other sharing object lives and that the area is usable. When one
 * of these checks fails, the caller's pointer is left null.
 */
#include "REZAVoz/assistance/VxXMPPVNCService.h"

#include "REZAVoz/RemoteDesktop/X11Desktop.h"
#include "REZAVoz/assistance/VxXMPPVNCServer.h"
#include "VxCommon/VxDebug.h"

namespace vx {

HRESULT TVxXMPPVNCService::Start(const WideString& valJID, std::int32_t valLeft, std::int32_t valTop,
                                 std::int32_t valRight, std::int32_t valBottom, IVxXMPPVNCServer** pValServer)
{
    return SafeCall([&] {
        if (!pValServer)
            RaiseHResult(E_POINTER);
        *pValServer = nullptr;
        if (std::string reason; !rd::X11SharingAvailable(&reason)) {
            DebugMsg(kDebugNormal, "remote assistance: cannot share the screen: %s", reason.c_str());
            throw EOleSysError("This session cannot share its screen: " + reason, E_NOTIMPL);
        }
        if (TVxXMPPVNCServer::LivingCount() > 0)
            RaiseHResult(VNC_E_ONLY_ONE_SESSION);
        // Widened before subtracting, as the difference may not fit 32 bits: left -2000000000 and
        // right 2000000000 give 4000000000, which the size limit then refuses.
        const std::int64_t width = std::int64_t(valRight) - valLeft;
        const std::int64_t height = std::int64_t(valBottom) - valTop;
        if (valJID.empty() || width < 1 || height < 1 || width > rd::kMaxScreenSide || height > rd::kMaxScreenSide)
            RaiseHResult(E_INVALIDARG);
        auto server = MakeCom<TVxXMPPVNCServer>(FSession);
        server->Request(valJID, {valLeft, valTop, valRight, valBottom});
        *pValServer = server.As<IVxXMPPVNCServer>().Detach();
    });
}

} // namespace vx
