// What each plugin receives at its Load: the process's bus and service
// registry, its own configuration store, the host functions and the
// program's folders. Main thread only.
#pragma once

#include "VxCommon/VxComObj.h"

namespace vx::host {

class TVxPluginResource : public VxImplements<TVxDispatchObject, IVxPluginResource> {
public:
    // `classId`: the plugin's class id in the registry form with braces.
    explicit TVxPluginResource(WideString classId);

    HRESULT Get_EventDispatch(IVxEventDispatch** result) override;
    HRESULT Get_ServiceManager(IVxServiceManager** result) override;
    // The store of the plugin's class (ConfigData/<32 hex digits>.pdat),
    // shared by every resource of that class; none without the configuration
    // object or a class id. Fails for a class id that is not one.
    HRESULT Get_ConfigData(IVxConfigData** result) override;
    HRESULT Get_FrameFunction(IVxFrameFunction** result) override;
    // Folders end in "/"; VxptSounds is the test sound's file; kinds outside
    // 1 to 9 answer the empty text.
    HRESULT Get_PathInfo(TVxPathType pathType, WideString* result) override;

    const WideString& PluginClassID() const { return FPluginClassID; }

private:
    WideString FPluginClassID;
};

} // namespace vx::host
