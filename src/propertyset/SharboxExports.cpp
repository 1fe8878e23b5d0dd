// The entry points of sharbox.so, the only symbols it exports.
#include "propertyset/ModulePath.h"
#include "propertyset/SharboxServer.h"
#include "propertyset/SharboxTypeLibrary.h"

#include "platform/com/ComCreate.h"

using vx::HRESULT;

VX_EXPORT HRESULT DllGetClassObject(const vx::CLSID* clsid, const vx::IID* iid, void** ppv)
{
    // Both ids are dereferenced for the call below, so null must be caught here; ppv is checked by
    // the function called.
    if (!clsid || !iid)
        return vx::E_POINTER;
    return sharbox::GetSharboxClassObject(*clsid, *iid, ppv);
}

VX_EXPORT HRESULT DllCanUnloadNow()
{
    return sharbox::SharboxCanUnloadNow();
}

VX_EXPORT HRESULT DllRegisterServer()
{
    // If the module path comes back empty, registration stops with SELFREG_E_CLASS before the
    // registry is touched.
    return sharbox::RegisterSharbox(vx::ClassRegistry::Instance(), sharbox::GetModulePath());
}

VX_EXPORT HRESULT DllUnregisterServer()
{
    return sharbox::UnregisterSharbox(vx::ClassRegistry::Instance());
}

VX_EXPORT HRESULT VxGetTypeLibrary(vx::ITypeLib** lib)
{
    if (!lib)
        return vx::E_POINTER;
    *lib = sharbox::SharboxTypeLib();
    (*lib)->AddRef();
    // The reference added above belongs to the caller, who must release it.
    return vx::S_OK;
}
