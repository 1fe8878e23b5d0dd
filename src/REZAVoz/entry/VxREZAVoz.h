// The plugin object through which the program loads the library: Load makes
// the XMPP session and registers it as "/service/protocol/xmpp" in the
// registry of the resource it was given; UnLoad takes it away again.
#pragma once

#include "REZAVoz/session/VxModuleObject.h"
#include "REZAVoz/VxREZAVozrary.h"
#include "VxCommon/VxComObj.h"

#include <memory>

namespace vx {

class MessageLoop;

class TVxREZAVoz : public VxImplements<TVxDispatchObject, IVxXMPPHandEntrySource, IVxPlugin> {
public:
    TVxREZAVoz();
    ~TVxREZAVoz() override;

    HRESULT Load(IVxPluginResource* PluginResource) override;
    HRESULT UnLoad() override;
    HRESULT Get_PluginInfo(TVxPluginInfo* result) override;
    // IVxXMPPHandEntrySource
    HRESULT TakeHandEntry(IVxXMPPHandEntry** result) override;

private:
    // Releases the session and the resource; the first failure is raised after all steps ran.
    void DoUnLoad();

    ComPtr<IVxXMPPSession> FXMPPSession;
    std::int32_t FXMPPSessionServiceID = 0;
    // The hand entry is still to be taken (once per load).
    bool FHandEntryDue = false;
    // The main thread's loop when the host had none, so that the library's
    // hidden windows and timers work in any host.
    std::unique_ptr<MessageLoop> FOwnLoop;
    TVxModuleObject FModuleObject;
};

} // namespace vx
