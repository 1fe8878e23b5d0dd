// The entry points of VxREZAVoz.so, the only symbols it exports.
#include "REZAVoz/session/VxModuleObject.h"
#include "REZAVoz/entry/VxREZAVoz.h"
#include "REZAVoz/VxREZAVozrary.h"
#include "REZAVoz/entry/VxSessionParts.h"
#include "REZAVoz/entry/VxXMPPApplication.h"
#include "VxCommon/VxComServer.h"
#include "VxCommon/VxEventDispatch.h"

using namespace vx;

namespace {

const VxModuleClass kClasses[] = {
    {CLSID_CoVxREZAVoz, "VxREZAVozrary.CoVxREZAVoz", &VxCreateInstance<TVxREZAVoz>},
    {CLSID_CoVxXMPPApplication, "VxREZAVozrary.CoVxXMPPApplication", &VxCreateInstance<TVxXMPPApplication>},
};

const char gHere = 0;

// At load: the module's objects find their descriptions in its own type
// library, the module's bus exists from the start, and the session knows the
// families it makes objects of.
const bool gInitialised = [] {
    SetModuleTypeLibrary(VxREZAVozraryTypeLibrary());
    EventDispatchObject();
    InstallSessionParts();
    return true;
}();

} // namespace

VX_EXPORT HRESULT VxGetTypeLibrary(ITypeLib** lib)
{
    if (!lib)
        return E_POINTER;
    *lib = VxREZAVozraryTypeLibrary();
    return S_OK;
}

VX_EXPORT HRESULT DllGetClassObject(const CLSID* clsid, const IID* iid, void** ppv)
{
    return VxModuleGetClassObject(kClasses, clsid, iid, ppv);
}

VX_EXPORT HRESULT DllCanUnloadNow()
{
    return ModuleObjectCount() == 0 && VxModuleLockCount() <= 0 ? S_OK : S_FALSE;
}

VX_EXPORT HRESULT DllRegisterServer()
{
    return VxModuleRegister(kClasses, VxREZAVozraryTypeLibrary(), &gHere);
}

VX_EXPORT HRESULT DllUnregisterServer()
{
    return VxModuleUnregister(kClasses, VxREZAVozraryTypeLibrary());
}
