/*
 * Serves COM class factories and registration from a caller's class table. VxModuleGetClassObject
 * finds the entry for a CLSID and wraps it in a TVxClassFactory, whose CreateInstance then calls
 * that entry's create function. VxModuleRegister and VxModuleUnregister walk the same table
 * against the ClassRegistry. The factories share one module-wide lock counter.
 */
#include "VxCommon/VxComServer.h"

#include "platform/com/ClassRegistry.h"
#include "platform/com/ModuleLoader.h"

#include <atomic>

namespace vx {

namespace {

std::atomic<std::int32_t> gLocks{0};

class TVxClassFactory final : public VxImplementsUnknown<TVxInterfacedObject, IClassFactory> {
public:
    explicit TVxClassFactory(const VxModuleClass& cls) : class_(cls) {}

    HRESULT CreateInstance(IUnknown* outer, const IID& riid, void** ppv) override
    {
        // The output is nulled before the aggregation check, so a refused caller finds null there.
        if (!ppv)
            return E_POINTER;
        *ppv = nullptr;
        if (outer)
            return CLASS_E_NOAGGREGATION;
        // `obj` holds its own reference during the query. If the interface is missing, that
        // reference is the last one and the new object goes with it.
        return SafeCall([&] {
            ComPtr<IUnknown> obj = class_.create();
            OleCheck(obj->QueryInterface(riid, ppv));
        });
    }

    HRESULT LockServer(WordBool lock) override
    {
        if (lock)
            ++gLocks;
        else
            --gLocks;
        return S_OK;
    }

private:
    // Refers into the caller's table, so the table must outlive every factory made from it.
    const VxModuleClass& class_;
};

} // namespace

HRESULT VxModuleGetClassObject(std::span<const VxModuleClass> classes, const CLSID* clsid, const IID* iid,
                               void** ppv)
{
    if (!ppv || !clsid || !iid)
        return E_POINTER;
    *ppv = nullptr;
    for (const auto& cls : classes) {
        if (cls.clsid == *clsid) {
            ComPtr<TVxClassFactory> factory = MakeCom<TVxClassFactory>(cls);
            return factory->QueryInterface(*iid, ppv);
        }
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}

HRESULT VxModuleRegister(std::span<const VxModuleClass> classes, ITypeLib* typeLib, const void* moduleAddress)
{
    return SafeCallGuard([&] {
        const auto path = ModulePathOf(moduleAddress);
        auto& registry = ClassRegistry::Instance();
        for (const auto& cls : classes)
            registry.RegisterClass(cls.clsid, cls.progId ? cls.progId : "", path);
        if (typeLib) {
            LibAttr attr{};
            OleCheck(typeLib->GetLibAttr(&attr));
            registry.RegisterTypeLib(attr.libid, attr.majorVersion, attr.minorVersion, path);
        }
    });
}

HRESULT VxModuleUnregister(std::span<const VxModuleClass> classes, ITypeLib* typeLib)
{
    return SafeCallGuard([&] {
        auto& registry = ClassRegistry::Instance();
        for (const auto& cls : classes)
            registry.UnregisterClass(cls.clsid);
        // Needs the library used at registration: its id and version pick the entry to remove.
        if (typeLib) {
            LibAttr attr{};
            OleCheck(typeLib->GetLibAttr(&attr));
            registry.UnregisterTypeLib(attr.libid, attr.majorVersion, attr.minorVersion);
        }
    });
}

// A snapshot: another thread may lock or unlock right after the load.
std::int32_t VxModuleLockCount() { return gLocks.load(); }

} // namespace vx
