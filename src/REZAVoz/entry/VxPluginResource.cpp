/*
 * Answers a host's requests with the module's own event bus and service registry, nothing for
 * configuration or frame functions, and one folder for paths; each body runs inside SafeCall,
 * which yields the HRESULT.
 */
#include "REZAVoz/entry/VxPluginResource.h"

#include "VxCommon/VxEventDispatch.h"
#include "VxCommon/VxServiceManager.h"
#include "platform/com/ModuleLoader.h"

namespace vx {

HRESULT TVxPluginResource::Get_EventDispatch(IVxEventDispatch** result)
{
    return SafeCall([&] { OleCheck(ComPtr<IVxEventDispatch>(EventDispatchObject()).CopyTo(result)); });
}

HRESULT TVxPluginResource::Get_ServiceManager(IVxServiceManager** result)
{
    return SafeCall([&] { OleCheck(ComPtr<IVxServiceManager>(ServiceManagerObject()).CopyTo(result)); });
}

HRESULT TVxPluginResource::Get_ConfigData(IVxConfigData** result)
{
    // Success with a null pointer: callers must test the pointer, not only the HRESULT.
    return SafeCall([&] { *result = nullptr; });
}

HRESULT TVxPluginResource::Get_FrameFunction(IVxFrameFunction** result)
{
    return SafeCall([&] { *result = nullptr; });
}

HRESULT TVxPluginResource::Get_PathInfo(TVxPathType, WideString* result)
{
    return SafeCall([&] {
        std::string folder = ProgramDir().string();
        // "/opt/app" becomes "/opt/app/", "/" stays as it is, and an empty folder becomes "/".
        if (folder.empty() || folder.back() != '/')
            folder += '/';
        *result = Utf8ToWide(folder);
    });
}

} // namespace vx
