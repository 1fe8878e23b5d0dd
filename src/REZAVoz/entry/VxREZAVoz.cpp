#include "REZAVoz/entry/VxREZAVoz.h"

#include "REZAVoz/jingle2/net/VxXMPPUPnPCenter.h"
#include "REZAVoz/oxel/stream/ParseThread.h"
#include "REZAVoz/session/VxXMPPSession.h"
#include "VxCommon/VxFrameCommon.h"
#include "VxInterface/Events/VxService.h"
#include "platform/loop/MessageLoop.h"

namespace vx {

TVxREZAVoz::TVxREZAVoz() = default;

TVxREZAVoz::~TVxREZAVoz()
{
    ReleaseAndNil(FXMPPSession);
}

HRESULT TVxREZAVoz::Load(IVxPluginResource* PluginResource)
{
    return SafeCall([&] {
        if (FXMPPSession)
            DoUnLoad(); // loaded again: the earlier session goes first
        InstallPluginResource(PluginResource);
        try {
            if (!MessageLoop::Current())
                FOwnLoop = std::make_unique<MessageLoop>();
            FXMPPSession = MakeCom<TVxXMPPSession>();
            const ComPtr<IVxService> service = FXMPPSession.As<IVxService>();
            OleCheck(RegisterService(SERVICE_PROTOCOL_XMPP.Type, service.Get(), &FXMPPSessionServiceID));
        } catch (...) {
            // Leave nothing of a failed load behind, the installed resource included.
            FXMPPSessionServiceID = 0;
            ReleaseAndNil(FXMPPSession);
            UnInstallPluginResource();
            FOwnLoop.reset();
            throw;
        }
    });
}

void TVxREZAVoz::DoUnLoad()
{
    const HRESULT removed = FXMPPSessionServiceID != 0 ? RemoveService(FXMPPSessionServiceID) : S_OK;
    FXMPPSessionServiceID = 0;
    ReleaseAndNil(FXMPPSession);
    // No reader thread of the library's connections outlives it.
    JoinReaderThreads(std::chrono::seconds(5));
    // The gateway's entries go now, while the library is whole, not in the
    // static teardown at exit.
    ReleaseUPnPCenter();
    UnInstallPluginResource();
    FOwnLoop.reset();
    OleCheck(removed);
}

HRESULT TVxREZAVoz::UnLoad()
{
    return SafeCall([&] { DoUnLoad(); });
}

HRESULT TVxREZAVoz::Get_PluginInfo(TVxPluginInfo* result)
{
    return SafeCall([&] {
        *result = TVxPluginInfo{};
        result->Name = u"XMPP library";
        result->Version = u"1.0.0.1";
        result->DependVersion = u"";
        result->Description = u"XMPP core, conference, bytestream, jingle";
        result->Author = u"kelvo developers";
        result->Email = u"";
        result->HomePage = u"";
        result->CopyRight = u"Copyright (c) kelvo developers";
        result->Priority = 0;
        result->PluginType = VxptProtocol;
    });
}

} // namespace vx
