// The contract's type library as a module of its own beside the program.
#include "VxCommon/VxSDK.h"

#include "platform/com/ClassRegistry.h"
#include "platform/com/ComCreate.h"
#include "platform/com/Errors.h"
#include "platform/com/ModuleLoader.h"

using namespace vx;

namespace {
// Only its address matters: ModulePathOf gets it in DllRegisterServer and looks up the path of the
// module that holds this object.
const char gHere = 0;
}

VX_EXPORT HRESULT VxGetTypeLibrary(ITypeLib** lib)
{
    if (!lib)
        return E_POINTER;
    *lib = VxSDKTypeLibrary();
    return S_OK;
}

VX_EXPORT HRESULT DllGetClassObject(const CLSID*, const IID*, void** ppv)
{
    // The out pointer is cleared although every request is refused, so the caller is not left with
    // a stale value.
    if (ppv)
        *ppv = nullptr;
    return CLASS_E_CLASSNOTAVAILABLE;
}

// S_FALSE tells COM to keep the module loaded, whatever objects are still in use.
VX_EXPORT HRESULT DllCanUnloadNow() { return S_FALSE; }

VX_EXPORT HRESULT DllRegisterServer()
{
    return SafeCallGuard([] {
        ClassRegistry::Instance().RegisterTypeLib(LIBID_VxSDKLibrary, VxSDKLibrary_MajorVersion,
                                                  VxSDKLibrary_MinorVersion, ModulePathOf(&gHere));
    });
}

VX_EXPORT HRESULT DllUnregisterServer()
{
    return SafeCallGuard([] {
        ClassRegistry::Instance().UnregisterTypeLib(LIBID_VxSDKLibrary, VxSDKLibrary_MajorVersion,
                                                    VxSDKLibrary_MinorVersion);
    });
}
