// What a module needs to serve its classes: a class table, the class factory,
// and the bodies of DllGetClassObject, DllRegisterServer and DllUnregisterServer.
#pragma once

#include "VxCommon/VxComObj.h"
#include "platform/com/ComCreate.h"

#include <span>

namespace vx {

struct VxModuleClass {
    CLSID clsid;
    const char* progId;
    // Makes a new object and returns its IUnknown holding one reference.
    ComPtr<IUnknown> (*create)();
};

// `create` for a class made with MakeCom.
template <class T>
ComPtr<IUnknown> VxCreateInstance()
{
    ComPtr<T> obj = MakeCom<T>();
    return QueryAs<IUnknown>(static_cast<TVxInterfacedObject*>(obj.Get()));
}

// Body of DllGetClassObject for a class table.
HRESULT VxModuleGetClassObject(std::span<const VxModuleClass> classes, const CLSID* clsid, const IID* iid,
                               void** ppv);
// Bodies of DllRegisterServer/DllUnregisterServer: the classes, and the type
// library when the module has one. `moduleAddress` is any address inside the module.
HRESULT VxModuleRegister(std::span<const VxModuleClass> classes, ITypeLib* typeLib, const void* moduleAddress);
HRESULT VxModuleUnregister(std::span<const VxModuleClass> classes, ITypeLib* typeLib);

// Server locks (IClassFactory::LockServer) held on this module.
std::int32_t VxModuleLockCount();

} // namespace vx
