// The module exports of a test plugin: its classes and the type library it
// announces, installed as the module's own when the module loads. Used once,
// at file scope, after the classes and the type library are defined.
#pragma once

#include "VxCommon/VxComServer.h"
#include "platform/disp/TypeLibrary.h"

// Gives a test plugin the exported entry points of a module, with every one of them drawing on the
// same class table and type library. A static initialiser installs the type library while the
// module loads, so this happens before a caller can reach any export. Class requests and
// registration are passed on to the shared module helpers; the address of gModuleHere, a constant
// in this module's own image, goes along with registration. DllCanUnloadNow answers S_FALSE every
// time, so a host that asks keeps the module loaded. Both arguments are pasted in several places,
// so pass plain names without side effects.
#define KELVO_TEST_PLUGIN_MODULE(classes, typeLib)                                                                   \
    namespace {                                                                                                      \
    const char gModuleHere = 0;                                                                                      \
    const bool gModuleTypeLibrary = [] {                                                                             \
        ::vx::SetModuleTypeLibrary(::vx::StaticTypeLib(typeLib));                                                    \
        return true;                                                                                                 \
    }();                                                                                                             \
    }                                                                                                                \
    VX_EXPORT ::vx::HRESULT VxGetTypeLibrary(::vx::ITypeLib** lib)                                                   \
    {                                                                                                                \
        if (!lib)                                                                                                    \
            return ::vx::E_POINTER;                                                                                  \
        *lib = ::vx::StaticTypeLib(typeLib);                                                                         \
        return ::vx::S_OK;                                                                                           \
    }                                                                                                                \
    VX_EXPORT ::vx::HRESULT DllGetClassObject(const ::vx::CLSID* clsid, const ::vx::IID* iid, void** ppv)            \
    {                                                                                                                \
        return ::vx::VxModuleGetClassObject(classes, clsid, iid, ppv);                                               \
    }                                                                                                                \
    VX_EXPORT ::vx::HRESULT DllCanUnloadNow() { return ::vx::S_FALSE; }                                              \
    VX_EXPORT ::vx::HRESULT DllRegisterServer()                                                                      \
    {                                                                                                                \
        return ::vx::VxModuleRegister(classes, ::vx::StaticTypeLib(typeLib), &gModuleHere);                          \
    }                                                                                                                \
    VX_EXPORT ::vx::HRESULT DllUnregisterServer()                                                                    \
    {                                                                                                                \
        return ::vx::VxModuleUnregister(classes, ::vx::StaticTypeLib(typeLib));                                      \
    }
