// The application object: any host other than the program creates it to use
// the library. Its creation loads the plugin with the library's own plugin
// resource, so the session service lands in the module's registry and the
// events on the module's bus; releasing it unloads.
#pragma once

#include "REZAVoz/session/VxModuleObject.h"
#include "REZAVoz/entry/VxPluginResource.h"
#include "REZAVoz/VxREZAVozrary.h"

namespace vx {

class TVxXMPPApplication : public VxImplements<TVxDispatchObject, IVxXMPPApplication> {
public:
    TVxXMPPApplication();
    ~TVxXMPPApplication() override;

    HRESULT Get_XMPPSession(IVxXMPPSession** result) override;
    HRESULT Get_EventDispatch(IVxEventDispatch** result) override;

private:
    ComPtr<TVxPluginResource> FPluginResource;
    ComPtr<IVxPlugin> FPlugin;
    TVxModuleObject FModuleObject;
};

} // namespace vx
