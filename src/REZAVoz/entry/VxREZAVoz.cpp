#include "REZAVoz/entry/VxREZAVoz.h"

#include "REZAVoz/jingle2/net/VxXMPPUPnPCenter.h"
#include "REZAVoz/oxel/session/JabberSession.h"
#include "REZAVoz/oxel/stream/ParseThread.h"
#include "REZAVoz/session/VxXMPPSession.h"
#include "VxCommon/VxFrameCommon.h"
#include "VxInterface/Events/VxService.h"
#include "platform/loop/MessageLoop.h"

namespace vx {

namespace {

// The host's entry: its marks count on the library's core session, each
// Enter with its Leave (a session made meanwhile gets none of the balance).
class TVxXMPPHandEntry : public VxImplementsUnknown<TVxInterfacedObject, IVxXMPPHandEntry> {
public:
    HRESULT Enter() override
    {
        if (!MainSession)
            return S_FALSE;
        MainSession->EnterByHand();
        FEntered.push_back(MainSession);
        return S_OK;
    }
    HRESULT Leave() override
    {
        if (FEntered.empty())
            return S_FALSE;
        TJabberSession* session = FEntered.back();
        FEntered.pop_back();
        if (session == MainSession && MainSession)
            MainSession->LeaveByHand();
        return S_OK;
    }

private:
    std::vector<TJabberSession*> FEntered;
};

} // namespace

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
            FHandEntryDue = true;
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
    FHandEntryDue = false;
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

HRESULT TVxREZAVoz::TakeHandEntry(IVxXMPPHandEntry** result)
{
    if (!result)
        return E_POINTER;
    *result = nullptr;
    if (!FHandEntryDue || !FXMPPSession)
        return E_ACCESSDENIED;
    FHandEntryDue = false;
    return SafeCall([&] { *result = MakeCom<TVxXMPPHandEntry>().As<IVxXMPPHandEntry>().Detach(); });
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
