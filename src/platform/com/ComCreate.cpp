/*
 * Turns a class id or ProgID into a live object: the registry names the module, the loader maps
 * it, and its exported entry point hands out a class factory that makes the object. The HRESULT
 * functions report each failing stage by its own code, and the two raising forms at the end pass
 * those codes through OleCheck.
 */
#include "platform/com/ComCreate.h"

#include "platform/com/ClassRegistry.h"
#include "platform/com/Errors.h"
#include "platform/com/ModuleLoader.h"

namespace vx {

HRESULT CoGetClassObject(const CLSID& clsid, const IID& riid, void** ppv)
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    const auto entry = ClassRegistry::Instance().FindClass(clsid);
    if (!entry)
        return REGDB_E_CLASSNOTREG;
    // Loading is tried apart from the symbol look-up so that a module that won't load and one
    // without the export give different codes; Symbol then reuses the loaded handle.
    if (!ModuleLoader::Instance().Load(entry->module))
        return CO_E_DLLNOTFOUND;
    auto get = reinterpret_cast<DllGetClassObjectFn>(ModuleLoader::Instance().Symbol(entry->module, "DllGetClassObject"));
    if (!get)
        return CO_E_ERRORINDLL;
    return get(&clsid, &riid, ppv);
}

HRESULT CoCreateInstance(const CLSID& clsid, IUnknown* outer, const IID& riid, void** ppv)
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    ComPtr<IClassFactory> factory;
    HRESULT hr = CoGetClassObject(clsid, IClassFactory::iid, factory.VoidAddress());
    if (Failed(hr))
        return hr;
    return factory->CreateInstance(outer, riid, ppv);
}

HRESULT CLSIDFromProgID(const WideString& progId, CLSID* clsid)
{
    if (!clsid)
        return E_POINTER;
    // FindProgID lower-cases the name, so case doesn't matter. On failure *clsid is left
    // untouched.
    const auto found = ClassRegistry::Instance().FindProgID(WideToUtf8(progId));
    if (!found)
        return CO_E_CLASSSTRING;
    *clsid = *found;
    return S_OK;
}

HRESULT ProgIDFromCLSID(const CLSID& clsid, WideString* progId)
{
    if (!progId)
        return E_POINTER;
    const auto entry = ClassRegistry::Instance().FindClass(clsid);
    // A class registered without a ProgID still succeeds and gives an empty string.
    if (!entry)
        return REGDB_E_CLASSNOTREG;
    *progId = Utf8ToWide(entry->progId);
    return S_OK;
}

HRESULT RegisterServer(const std::filesystem::path& module)
{
    auto reg = reinterpret_cast<DllRegisterServerFn>(ModuleLoader::Instance().Symbol(module, "DllRegisterServer"));
    // Symbol returns null for both a failed load and a missing export; asking Load again tells
    // which it was.
    if (!reg)
        return ModuleLoader::Instance().Load(module) ? CO_E_ERRORINDLL : CO_E_DLLNOTFOUND;
    return reg();
}

ComPtr<IUnknown> CreateComObject(const CLSID& clsid)
{
    ComPtr<IUnknown> obj;
    OleCheck(CoCreateInstance(clsid, nullptr, IUnknown::iid, obj.VoidAddress()));
    return obj;
}

ComPtr<IDispatch> CreateOleObject(const WideString& progId)
{
    CLSID clsid;
    // An unknown ProgID throws here, before clsid is read.
    OleCheck(CLSIDFromProgID(progId, &clsid));
    ComPtr<IDispatch> obj;
    OleCheck(CoCreateInstance(clsid, nullptr, IDispatch::iid, obj.VoidAddress()));
    return obj;
}

} // namespace vx
