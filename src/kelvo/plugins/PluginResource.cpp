// Main thread only.
#include "kelvo/plugins/PluginResource.h"

#include "VxCommon/VxEventDispatch.h"
#include "VxCommon/VxServiceManager.h"
#include "kelvo/core/ConfigData.h"
#include "kelvo/core/Folders.h"
#include "kelvo/plugins/FrameFunction.h"

namespace vx::host {

// Gives one plugin access to the host's shared objects, its own configuration and the program's
// paths. The getters for objects set the result to null before anything can fail, then work inside
// SafeCall, so an error comes back as a code with no stale pointer. The class id kept here serves
// to pick the configuration store.
TVxPluginResource::TVxPluginResource(WideString classId) : FPluginClassID(std::move(classId)) {}

HRESULT TVxPluginResource::Get_EventDispatch(IVxEventDispatch** result)
{
    *result = nullptr;
    // CopyTo gives the caller a reference of its own, which the caller must release.
    return SafeCall([&] { OleCheck(ComPtr<IVxEventDispatch>(EventDispatchObject()).CopyTo(result)); });
}

HRESULT TVxPluginResource::Get_ServiceManager(IVxServiceManager** result)
{
    *result = nullptr;
    return SafeCall([&] { OleCheck(ComPtr<IVxServiceManager>(ServiceManagerObject()).CopyTo(result)); });
}

HRESULT TVxPluginResource::Get_ConfigData(IVxConfigData** result)
{
    *result = nullptr;
    return SafeCall([&] {
        TVxConfigData* config = GlobalConfigData();
        // This is success with a null result, so callers must test the pointer as well as the
        // code. A text that does not parse as a class id is a failure instead.
        if (!config || FPluginClassID.empty())
            return;
        const auto classId = GUID::Parse(WideToUtf8(FPluginClassID));
        if (!classId)
            throw Exception("Not a class id: " + WideToUtf8(FPluginClassID));
        *result = config->GetPluginConfig(*classId).Detach();
    });
}

HRESULT TVxPluginResource::Get_FrameFunction(IVxFrameFunction** result)
{
    *result = nullptr;
    return SafeCall([&] { OleCheck(ComPtr<IVxFrameFunction>(GetFrameFunction()).CopyTo(result)); });
}

HRESULT TVxPluginResource::Get_PathInfo(TVxPathType pathType, WideString* result)
{
    result->clear();
    return SafeCall([&] {
        // Stays null for a kind without a case, and the call then succeeds with the text cleared
        // above.
        const std::string* path = nullptr;
        switch (pathType) {
        case VxptMain: path = &AppPath; break;
        case VxptConfigData: path = &ConfigDataPath; break;
        case VxptImages: path = &ImagesPath; break;
        case VxptLangage: path = &LocalePath; break;
        case VxptPlugins: path = &PluginPath; break;
        case VxptSkins: path = &SkinPath; break;
        case VxptSounds: path = &TestSoundFile; break;
        case VxptTemp: path = &TempPath; break;
        case VxptThemes: path = &ThemesPath; break;
        }
        if (path)
            *result = Utf8ToWide(*path);
    });
}

} // namespace vx::host
