// Creating objects by class id or ProgID through the modules that serve them.
#pragma once

#include "platform/com/Unknown.h"
#include "platform/disp/Dispatch.h"

#include <filesystem>

namespace vx {

struct IClassFactory : IUnknown {
    static constexpr GUID iid = "{00000001-0000-0000-C000-000000000046}"_guid;
    virtual HRESULT CreateInstance(IUnknown* outer, const IID& riid, void** ppv) = 0;
    virtual HRESULT LockServer(WordBool lock) = 0;
};

// The entry points every module exports with C linkage.
using DllGetClassObjectFn = HRESULT (*)(const CLSID* clsid, const IID* iid, void** ppv);
using DllCanUnloadNowFn = HRESULT (*)();
using DllRegisterServerFn = HRESULT (*)();
using DllUnregisterServerFn = HRESULT (*)();

#define VX_EXPORT extern "C" __attribute__((visibility("default")))

HRESULT CoGetClassObject(const CLSID& clsid, const IID& riid, void** ppv);
HRESULT CoCreateInstance(const CLSID& clsid, IUnknown* outer, const IID& riid, void** ppv);
HRESULT CLSIDFromProgID(const WideString& progId, CLSID* clsid);
HRESULT ProgIDFromCLSID(const CLSID& clsid, WideString* progId);

// Registers a module file by calling its DllRegisterServer.
HRESULT RegisterServer(const std::filesystem::path& module);

// Raising forms for code inside a deliverable.
ComPtr<IUnknown> CreateComObject(const CLSID& clsid);
ComPtr<IDispatch> CreateOleObject(const WideString& progId);

} // namespace vx
