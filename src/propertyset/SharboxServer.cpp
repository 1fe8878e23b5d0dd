/*
 * Carries out the work behind the exported entry points. A class request is matched against a
 * table of creator functions and answered with a factory built around the match. Registration
 * walks the separate class table and turns exceptions into result codes, so none crosses the
 * module boundary.
 */
#include "propertyset/SharboxServer.h"

#include "propertyset/ClassFactory.h"
#include "propertyset/ConfigData.h"
#include "propertyset/ErrorMessage.h"
#include "propertyset/Property.h"
#include "propertyset/PropertySet.h"
#include "propertyset/SharboxClasses.h"
#include "propertyset/SharboxModule.h"

#include "platform/com/Errors.h"

#include <new>

namespace sharbox {

namespace {

// Pairs a CLSID with the function its factory is built around.
struct Creator {
    vx::CLSID clsid;
    CreateInstanceFn create;
};

// A new class needs an entry here to be created and one in SharboxClassTable to be registered.
constexpr Creator kCreators[] = {
    {CLSID_Property, &Property::CreateInstance},
    {CLSID_PropertySet, &PropertySet::CreateInstance},
    {CLSID_ConfigData, &ConfigData::CreateInstance},
    {CLSID_ErrorMessage, &ErrorMessage::CreateInstance},
};

// Registry writes raise when the file cannot be written.
template <class Body>
vx::HRESULT SafeCallRegistry(Body&& body) noexcept
{
    try {
        body();
        return vx::S_OK;
    } catch (const vx::Exception&) {
        // The registry's own exceptions become the standard self-registration failure; anything
        // else is reported as unexpected.
        return vx::SELFREG_E_CLASS;
    } catch (...) {
        return vx::E_UNEXPECTED;
    }
}

} // namespace

vx::HRESULT GetSharboxClassObject(const vx::CLSID& clsid, const vx::IID& riid, void** ppv)
{
    if (!ppv)
        return vx::E_POINTER;
    *ppv = nullptr;
    for (const auto& c : kCreators) {
        if (c.clsid != clsid)
            continue;
        auto* factory = new (std::nothrow) ClassFactory(c.create);
        if (!factory)
            return vx::E_OUTOFMEMORY;
        // This reference keeps the factory alive during QueryInterface. The Release below then
        // destroys it if the interface was refused, or leaves it to the caller's reference.
        factory->AddRef();
        const vx::HRESULT hr = factory->QueryInterface(riid, ppv);
        factory->Release();
        return hr;
    }
    // The out pointer has already been cleared, so the caller sees null here.
    return vx::CLASS_E_CLASSNOTAVAILABLE;
}

vx::HRESULT SharboxCanUnloadNow()
{
    return ModuleCanUnload() ? vx::S_OK : vx::S_FALSE;
}

vx::HRESULT RegisterSharbox(vx::ClassRegistry& registry, const std::filesystem::path& module)
{
    if (module.empty())
        return vx::SELFREG_E_CLASS;
    return SafeCallRegistry([&] {
        // An exception ends the walk, so later classes and the type library are not attempted.
        for (const auto& c : SharboxClassTable()) {
            registry.RegisterClass(c.clsid, c.independentProgId, module);
            registry.RegisterClass(c.clsid, c.progId, module);
        }
        // Version 1.0 must agree with kLibrary and with the numbers used to unregister.
        registry.RegisterTypeLib(LIBID_SHRB, 1, 0, module);
    });
}

vx::HRESULT UnregisterSharbox(vx::ClassRegistry& registry)
{
    return SafeCallRegistry([&] {
        // Removal goes by CLSID, so one call per class stands against two at registration.
        for (const auto& c : SharboxClassTable())
            registry.UnregisterClass(c.clsid);
        registry.UnregisterTypeLib(LIBID_SHRB, 1, 0);
    });
}

} // namespace sharbox
