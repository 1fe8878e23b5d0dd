// The library's own reduced plugin resource, for hosts that use the library
// through its application object: the module's bus and registry, no
// configuration store, no frame functions, every folder the host program's.
#pragma once

#include "REZAVoz/session/VxModuleObject.h"
#include "VxCommon/VxComObj.h"

namespace vx {

class TVxPluginResource : public VxImplements<TVxDispatchObject, IVxPluginResource> {
public:
    HRESULT Get_EventDispatch(IVxEventDispatch** result) override;
    HRESULT Get_ServiceManager(IVxServiceManager** result) override;
    HRESULT Get_ConfigData(IVxConfigData** result) override;
    HRESULT Get_FrameFunction(IVxFrameFunction** result) override;
    HRESULT Get_PathInfo(TVxPathType pathType, WideString* result) override;

    WideString FPluginClassID; // not used by the library

private:
    TVxModuleObject FModuleObject;
};

} // namespace vx
