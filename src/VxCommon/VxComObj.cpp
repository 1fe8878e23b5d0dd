/*
 * Gives COM objects their reference counting, interface lookup, automation and error reporting.
 * Each class has a table of interfaces linked to its parent's; QueryInterface searches that chain,
 * and the same tables supply the default interface. Automation and error information settle this
 * default first, taking its type description from the module's own type library or else the
 * contract's. The automatic choice is made once per object even when no description is found, so a
 * module names its library before its objects are used that way.
 */
#include "VxCommon/VxComObj.h"

#include "platform/com/ModuleLoader.h"
#include "platform/disp/TypeLibrary.h"
#include "platform/loop/MessageLoop.h"

#include <memory>
#include <mutex>
#include <string>

namespace vx {

namespace {

// Its address differs in every module that links this file.
const char gModuleToken = 0;

// Stored without taking a reference, so whoever names the library must keep it alive.
ITypeLib* gModuleTypeLib = nullptr;

std::mutex gSdkLock;
ComPtr<ITypeLib> gSdkTypeLib;

ComPtr<ITypeLib> ContractTypeLibrary()
{
    std::lock_guard guard(gSdkLock);
    if (gSdkTypeLib)
        return gSdkTypeLib;
    ComPtr<ITypeLib> lib;
    if (Failed(LoadRegTypeLib(LIBID_VxSDKLibrary, VxSDKLibrary_MajorVersion, VxSDKLibrary_MinorVersion, 0,
                              lib.ReleaseAndGetAddressOf())) ||
        !lib) {
        // The contract's file beside the running program (not beside this module).
        if (Failed(LoadTypeLib(ProgramDir() / kVxSDKLibraryFile, lib.ReleaseAndGetAddressOf())))
            lib = nullptr;
    }
    // A failed load is tried again on the next call.
    gSdkTypeLib = lib;
    return lib;
}

void* CastToUnknown(TVxInterfacedObject* self) { return static_cast<IUnknown*>(self); }
void* CastToDispatch(TVxInterfacedObject* self)
{
    // Subclasses may inherit further IDispatch bases from their dual interfaces; going through
    // IVxQuerySelf gives the same pointer whatever a subclass adds.
    return static_cast<IDispatch*>(static_cast<IVxQuerySelf*>(static_cast<TVxDispatchObject*>(self)));
}
void* CastToSupportErrorInfo(TVxInterfacedObject* self)
{
    return static_cast<ISupportErrorInfo*>(static_cast<TVxDispatchObject*>(self));
}
void* CastToQuerySelf(TVxInterfacedObject* self)
{
    return static_cast<IVxQuerySelf*>(static_cast<TVxDispatchObject*>(self));
}

constexpr VxInterfaceEntry kInterfacedEntries[] = {{IUnknown::iid, &CastToUnknown}};
// IVxQuerySelf stands last, which makes it the default interface of an object whose subclasses
// declare no interfaces of their own.
constexpr VxInterfaceEntry kDispatchEntries[] = {
    {IDispatch::iid, &CastToDispatch},
    {ISupportErrorInfo::iid, &CastToSupportErrorInfo},
    {IVxQuerySelf::iid, &CastToQuerySelf},
};

const VxInterfaceEntry* FindEntry(const VxClassInfo& info, const IID& riid)
{
    // Goes from the most derived class to the root, so an interface declared again in a subclass
    // is reached through the subclass's cast.
    for (const VxClassInfo* c = &info; c; c = c->parent)
        for (const auto& e : c->own)
            if (e.iid == riid)
                return &e;
    return nullptr;
}

} // namespace

// --- TVxInterfacedObject -------------------------------------------------

const VxClassInfo& TVxInterfacedObject::StaticClassInfo()
{
    static const VxClassInfo info{kInterfacedEntries, nullptr};
    return info;
}

const VxClassInfo& TVxInterfacedObject::ClassInfo() const { return StaticClassInfo(); }

const void* TVxInterfacedObject::ModuleToken() const { return &gModuleToken; }

HRESULT TVxInterfacedObject::QueryInterface(const IID& riid, void** ppv)
{
    if (!ppv)
        return E_POINTER;
    if (const VxInterfaceEntry* e = FindEntry(ClassInfo(), riid)) {
        *ppv = e->cast(this);
        _AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

std::uint32_t TVxInterfacedObject::_AddRef()
{
    // A frozen object reports its count unchanged, and _Release then neither counts nor deletes,
    // so letting go of the last reference does not end its life.
    if (stopRef_)
        return static_cast<std::uint32_t>(refCount_.load());
    return static_cast<std::uint32_t>(++refCount_);
}

bool TVxInterfacedObject::TryAddRef() noexcept
{
    if (stopRef_)
        return true;
    std::int32_t n = refCount_.load();
    // A failed exchange reloads n. If the count was 1 and another thread released it meanwhile, n
    // becomes 0 and the loop ends without a reference.
    while (n > 0)
        if (refCount_.compare_exchange_weak(n, n + 1))
            return true;
    return false;
}

std::uint32_t TVxInterfacedObject::_Release()
{
    if (stopRef_)
        return static_cast<std::uint32_t>(refCount_.load());
    // The decision uses the value this decrement returned; reading the count again could let two
    // threads both see zero and delete twice.
    const std::int32_t n = --refCount_;
    if (n != 0)
        return static_cast<std::uint32_t>(n);
    if (DeletesOnMainThread() && !MessageLoop::IsMainThread()) {
        // The call only holds the object: it is deleted where the call is
        // destroyed, on the main thread after it ran or when the loop's end
        // drops it, or here at once when there is no loop to post to.
        std::shared_ptr<TVxInterfacedObject> owner(this, [](TVxInterfacedObject* self) { delete self; });
        (void)PostCall([owner = std::move(owner)]() mutable { owner.reset(); });
        return 0;
    }
    delete this;
    return 0;
}

HRESULT TVxInterfacedObject::SafeCallException(std::exception_ptr e) { return DefaultSafeCallException(e); }

// --- TVxDispatchObject ---------------------------------------------------

const VxClassInfo& TVxDispatchObject::StaticClassInfo()
{
    static const VxClassInfo info{kDispatchEntries, &TVxInterfacedObject::StaticClassInfo()};
    return info;
}

const VxClassInfo& TVxDispatchObject::ClassInfo() const { return StaticClassInfo(); }

void TVxDispatchObject::EnsureDefaultInterface()
{
    // Acquire pairs with the release store below: a thread that sees true also sees the interface
    // id, entry and type description written before it.
    if (defaultChosen_.load(std::memory_order_acquire))
        return;
    std::lock_guard lock(defaultLock_);
    if (defaultChosen_.load(std::memory_order_relaxed))
        return;
    // ClassInfo is virtual, so the walk starts at the real class. TVxCustomAsynchronous adds only
    // IVxAsynchronous to its base, so that is its default unless a subclass declares more.
    for (const VxClassInfo* c = &ClassInfo(); c; c = c->parent) {
        if (!c->own.empty()) {
            ChooseDefaultInterface(c->own.back().iid);
            break;
        }
    }
    defaultChosen_.store(true, std::memory_order_release);
}

void TVxDispatchObject::SetDefaultInterface(const GUID& iid)
{
    std::lock_guard lock(defaultLock_);
    ChooseDefaultInterface(iid);
    // Marks the choice as made; otherwise the next automation call would replace it with the
    // class's own default.
    defaultChosen_.store(true, std::memory_order_release);
}

void TVxDispatchObject::ChooseDefaultInterface(const GUID& iid)
{
    if (iid == defaultInterface_)
        return;
    dispTypeInfo_ = nullptr;
    if (Failed(GetTypeInfoOfGuid(iid, dispTypeInfo_.ReleaseAndGetAddressOf())) || !dispTypeInfo_) {
        dispTypeInfo_ = nullptr;
        return;
    }
    defaultInterface_ = iid;
    // Null when a type library knows the interface but the object does not declare it; Invoke
    // tests for that before casting.
    dispIntfEntry_ = FindEntry(ClassInfo(), iid);
}

const GUID& TVxDispatchObject::DefaultInterface()
{
    EnsureDefaultInterface();
    return defaultInterface_;
}

HRESULT TVxDispatchObject::GetTypeInfoCount(std::uint32_t* count)
{
    if (!count)
        return E_POINTER;
    *count = 1;
    return S_OK;
}

HRESULT TVxDispatchObject::GetTypeInfo(std::uint32_t index, LCID, ITypeInfo** info)
{
    EnsureDefaultInterface();
    if (!dispTypeInfo_)
        return S_OK;
    if (!info)
        return E_POINTER;
    *info = nullptr;
    if (index != 0)
        return DISP_E_BADINDEX;
    return dispTypeInfo_.CopyTo(info);
}

HRESULT TVxDispatchObject::GetIDsOfNames(const IID&, const WideString* names, std::uint32_t count, LCID,
                                         DISPID* dispids)
{
    EnsureDefaultInterface();
    if (!dispTypeInfo_)
        return S_OK;
    return DispGetIDsOfNames(dispTypeInfo_.Get(), names, count, dispids);
}

HRESULT TVxDispatchObject::Invoke(DISPID dispid, const IID&, LCID, std::uint16_t flags, DISPPARAMS* params,
                                  Variant* result, EXCEPINFO* excepInfo, std::uint32_t* argErr)
{
    EnsureDefaultInterface();
    if (!dispTypeInfo_ || !dispIntfEntry_)
        return S_OK;
    // A put of either kind is sent with both flags, so DISPATCH_PROPERTYPUT alone also covers a
    // member described as put by reference. Other flags that came along are dropped.
    if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF))
        flags = DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF;
    return dispTypeInfo_->Invoke(dispIntfEntry_->cast(this), dispid, flags, params, result, excepInfo, argErr);
}

HRESULT TVxDispatchObject::InterfaceSupportsErrorInfo(const IID& riid)
{
    EnsureDefaultInterface();
    // While no default has been found the stored id is null, and without the second test a null id
    // would count as supported.
    return riid == defaultInterface_ && !defaultInterface_.IsNull() ? S_OK : S_FALSE;
}

// The pointer carries no reference. It is made a TVxInterfacedObject pointer before it becomes
// void, because InterfaceToObject casts back to exactly that type; with several bases, another
// type could mean another address.
HRESULT TVxDispatchObject::GetSelfObject(void** result)
{
    if (!result)
        return E_POINTER;
    *result = static_cast<TVxInterfacedObject*>(this);
    return S_OK;
}

HRESULT TVxDispatchObject::SafeCallException(std::exception_ptr e)
{
    EnsureDefaultInterface();
    WideString description;
    std::uint32_t helpContext = 0;
    HRESULT code = E_UNEXPECTED;
    try {
        std::rethrow_exception(e);
    } catch (const EOleSysError& ex) {
        description = Utf8ToWide(ex.Message());
        helpContext = static_cast<std::uint32_t>(ex.HelpContext());
        // An error raised with a success code such as S_FALSE still returns E_UNEXPECTED, as the
        // caller would otherwise take the failed call for a good one.
        if (Failed(ex.ErrorCode()))
            code = ex.ErrorCode();
    } catch (const Exception& ex) {
        description = Utf8ToWide(ex.Message());
        helpContext = static_cast<std::uint32_t>(ex.HelpContext());
    } catch (const std::exception& ex) {
        description = Utf8ToWide(ex.what());
    } catch (...) {
    }
    SetErrorInfo(CreateErrorInfo(defaultInterface_, {}, description, {}, helpContext));
    return code;
}

// --- routines -------------------------------------------------------------

TVxInterfacedObject* InterfaceToObject(IUnknown* intf)
{
    if (!intf)
        return nullptr;
    // This temporary reference ends on return, so the object found stays valid only while the
    // caller holds its own reference.
    ComPtr<IVxQuerySelf> self = QueryAs<IVxQuerySelf>(intf);
    if (!self)
        return nullptr;
    void* raw = nullptr;
    OleCheck(self->GetSelfObject(&raw));
    auto* obj = static_cast<TVxInterfacedObject*>(raw);
    // A framework object of another module is not ours to use.
    if (!obj || obj->ModuleToken() != &gModuleToken)
        return nullptr;
    return obj;
}

void SetModuleTypeLibrary(ITypeLib* lib) { gModuleTypeLib = lib; }
ITypeLib* ModuleTypeLibrary() { return gModuleTypeLib; }

HRESULT GetTypeInfoOfGuid(const GUID& guid, ITypeInfo** info)
{
    if (!info)
        return E_POINTER;
    *info = nullptr;
    // The result when neither library is there. If the module's own library fails and the
    // contract's cannot be loaded, the own library's code is returned; if both are there, the
    // contract's answer counts.
    HRESULT hr = TYPE_E_ELEMENTNOTFOUND;
    if (ITypeLib* own = gModuleTypeLib) {
        hr = own->GetTypeInfoOfGuid(guid, info);
        if (Succeeded(hr))
            return hr;
    }
    if (ComPtr<ITypeLib> sdk = ContractTypeLibrary())
        hr = sdk->GetTypeInfoOfGuid(guid, info);
    return hr;
}

void RaiseListIndexError(std::int32_t index)
{
    throw Exception("List index out of bounds (" + std::to_string(index) + ")");
}

Variant& EMPTYRESULT()
{
    // One object serves all callers and holds whatever the last use left in it, so nothing may
    // rely on its content.
    static Variant empty;
    return empty;
}

} // namespace vx
