// Base classes of every COM object of the system, and the routines around them.
#pragma once

#include "VxCommon/VxSDK.h"
#include "platform/com/Errors.h"

#include <atomic>
#include <cstdint>
#include <exception>
#include <mutex>
#include <span>
#include <utility>

namespace vx {

class TVxInterfacedObject;

// One interface a class declares, and how to reach it from the object.
struct VxInterfaceEntry {
    IID iid;
    void* (*cast)(TVxInterfacedObject* self);
};

// The interfaces one class declares itself, in declaration order, and its parent's.
struct VxClassInfo {
    std::span<const VxInterfaceEntry> own;
    const VxClassInfo* parent;
};

// Reference counting that the StopRef flag can freeze. A new object holds no
// reference once made with MakeCom or CreateAddRef; while its constructor
// runs it holds one, so code there may hand out `this` safely.
class TVxInterfacedObject : public IUnknown {
public:
    TVxInterfacedObject() = default;
    TVxInterfacedObject(const TVxInterfacedObject&) = delete;
    TVxInterfacedObject& operator=(const TVxInterfacedObject&) = delete;

    HRESULT QueryInterface(const IID& riid, void** ppv) override;
    std::uint32_t AddRef() override { return _AddRef(); }
    std::uint32_t Release() override { return _Release(); }
    virtual std::uint32_t _AddRef();
    virtual std::uint32_t _Release();
    // Takes a reference unless the count has already reached zero, and says
    // whether it did. A table that holds objects by raw pointer takes its
    // references this way: an object whose last reference has gone may still
    // be listed there (its deletion running on another thread, or posted to
    // the main thread), and a count taken back up from zero deletes it twice.
    bool TryAddRef() noexcept;

    bool StopRef() const noexcept { return stopRef_; }
    void SetStopRef(bool value) noexcept { stopRef_ = value; }
    std::int32_t RefCount() const noexcept { return refCount_.load(); }

    // The interfaces of the object's class chain.
    virtual const VxClassInfo& ClassInfo() const;
    static const VxClassInfo& StaticClassInfo();
    // Tells objects of this module from framework objects of another module.
    virtual const void* ModuleToken() const;

    // Ends the construction reference without freeing (used by MakeCom/CreateAddRef).
    void EndConstruction() noexcept { --refCount_; }

protected:
    virtual ~TVxInterfacedObject() = default;

    // An object bound to the main thread (its Qt connections, its place in
    // the main thread's tables, a message target or timer that calls it)
    // answers true: when its last reference goes on another thread, its
    // deletion is posted to the main thread instead of run there (without a
    // loop it is deleted where it was released, as nothing else could).
    virtual bool DeletesOnMainThread() const noexcept { return false; }

    // Maps an exception that escaped an interface member to its result code.
    virtual HRESULT SafeCallException(std::exception_ptr e);

    // Runs the body of an interface member: exceptions become result codes.
    template <class Body>
    HRESULT SafeCall(Body&& body) noexcept
    {
        try {
            body();
            return S_OK;
        } catch (...) {
            return SafeCallException(std::current_exception());
        }
    }

private:
    std::atomic<std::int32_t> refCount_{1};
    bool stopRef_ = false;
};

// Automation through the type description of the object's default interface,
// COM error information, and IVxQuerySelf.
// (IDispatch comes through IVxQuerySelf, which is a dual interface.)
class TVxDispatchObject : public TVxInterfacedObject, public ISupportErrorInfo, public IVxQuerySelf {
public:
    TVxDispatchObject() = default;

    HRESULT QueryInterface(const IID& riid, void** ppv) override { return TVxInterfacedObject::QueryInterface(riid, ppv); }
    std::uint32_t AddRef() override { return _AddRef(); }
    std::uint32_t Release() override { return _Release(); }

    // IDispatch
    HRESULT GetTypeInfoCount(std::uint32_t* count) override;
    HRESULT GetTypeInfo(std::uint32_t index, LCID lcid, ITypeInfo** info) override;
    HRESULT GetIDsOfNames(const IID& riid, const WideString* names, std::uint32_t count, LCID lcid,
                          DISPID* dispids) override;
    HRESULT Invoke(DISPID dispid, const IID& riid, LCID lcid, std::uint16_t flags, DISPPARAMS* params,
                   Variant* result, EXCEPINFO* excepInfo, std::uint32_t* argErr) override;
    // ISupportErrorInfo: 0 for the default interface, 1 for any other.
    HRESULT InterfaceSupportsErrorInfo(const IID& riid) override;
    // IVxQuerySelf
    HRESULT GetSelfObject(void** result) override;

    // Switches automation and error information to another interface.
    virtual void SetDefaultInterface(const GUID& iid);
    const GUID& DefaultInterface();

    const VxClassInfo& ClassInfo() const override;
    static const VxClassInfo& StaticClassInfo();

protected:
    HRESULT SafeCallException(std::exception_ptr e) override;

private:
    // The default interface is the last one declared by the most derived class
    // that declares any; found on first use, as construction cannot see the
    // derived class. Safe to reach from any thread: the first caller chooses,
    // the others wait for its choice.
    void EnsureDefaultInterface();
    void ChooseDefaultInterface(const GUID& iid);

    std::atomic<bool> defaultChosen_{false};
    std::mutex defaultLock_;
    GUID defaultInterface_{};
    const VxInterfaceEntry* dispIntfEntry_ = nullptr;
    ComPtr<ITypeInfo> dispTypeInfo_;
};

namespace comobj_detail {
template <class Self, class I>
void* CastTo(TVxInterfacedObject* self)
{
    return static_cast<I*>(static_cast<Self*>(self));
}
} // namespace comobj_detail

// Declares the interfaces a class adds to a TVxInterfacedObject base:
//   class TFoo : public VxImplementsUnknown<TVxInterfacedObject, IFoo> { ... };
template <class Base, class... Interfaces>
class VxImplementsUnknown : public Base, public Interfaces... {
public:
    using Base::Base;
    HRESULT QueryInterface(const IID& riid, void** ppv) override { return Base::QueryInterface(riid, ppv); }
    std::uint32_t AddRef() override { return Base::AddRef(); }
    std::uint32_t Release() override { return Base::Release(); }

    const VxClassInfo& ClassInfo() const override { return StaticClassInfo(); }
    static const VxClassInfo& StaticClassInfo()
    {
        static constexpr VxInterfaceEntry entries[] = {
            {Interfaces::iid, &comobj_detail::CastTo<VxImplementsUnknown, Interfaces>}...};
        static const VxClassInfo info{entries, &Base::StaticClassInfo()};
        return info;
    }
};

// Declares the dual interfaces a class adds to a TVxDispatchObject base:
//   class TFoo : public VxImplements<TVxDispatchObject, IVxFoo> { ... };
// The last interface listed becomes the default interface.
template <class Base, class... Interfaces>
class VxImplements : public Base, public Interfaces... {
public:
    using Base::Base;
    HRESULT QueryInterface(const IID& riid, void** ppv) override { return Base::QueryInterface(riid, ppv); }
    std::uint32_t AddRef() override { return Base::AddRef(); }
    std::uint32_t Release() override { return Base::Release(); }
    HRESULT GetTypeInfoCount(std::uint32_t* count) override { return Base::GetTypeInfoCount(count); }
    HRESULT GetTypeInfo(std::uint32_t index, LCID lcid, ITypeInfo** info) override
    {
        return Base::GetTypeInfo(index, lcid, info);
    }
    HRESULT GetIDsOfNames(const IID& riid, const WideString* names, std::uint32_t count, LCID lcid,
                          DISPID* dispids) override
    {
        return Base::GetIDsOfNames(riid, names, count, lcid, dispids);
    }
    HRESULT Invoke(DISPID dispid, const IID& riid, LCID lcid, std::uint16_t flags, DISPPARAMS* params,
                   Variant* result, EXCEPINFO* excepInfo, std::uint32_t* argErr) override
    {
        return Base::Invoke(dispid, riid, lcid, flags, params, result, excepInfo, argErr);
    }

    const VxClassInfo& ClassInfo() const override { return StaticClassInfo(); }
    static const VxClassInfo& StaticClassInfo()
    {
        static constexpr VxInterfaceEntry entries[] = {
            {Interfaces::iid, &comobj_detail::CastTo<VxImplements, Interfaces>}...};
        static const VxClassInfo info{entries, &Base::StaticClassInfo()};
        return info;
    }
};

// The error of the object and interface lists for an index out of their range.
[[noreturn]] void RaiseListIndexError(std::int32_t index);

// Makes an object; the result holds the only reference.
template <class T, class... Args>
ComPtr<T> MakeCom(Args&&... args)
{
    T* obj = new T(std::forward<Args>(args)...);
    ComPtr<T> result(obj);
    obj->EndConstruction();
    return result;
}

// Makes an object holding one reference, for owners that keep the raw object
// and give it back with ReleaseAndNil.
template <class T, class... Args>
T* CreateAddRef(Args&&... args)
{
    return MakeCom<T>(std::forward<Args>(args)...).Detach();
}

// A reference to an object found through a raw pointer that holds none (a
// table's entry, a callback's `this`); none once the object's count has
// reached zero, as it is then on its way out.
template <class T>
ComPtr<T> LiveRef(T* object) noexcept
{
    return object && object->TryAddRef() ? ComPtr<T>::Adopt(object) : ComPtr<T>();
}

// Empties the variable first, then releases what it held.
template <class T>
void ReleaseAndNil(ComPtr<T>& ref) noexcept
{
    ref.Reset();
}
template <class T>
void ReleaseAndNil(T*& ref) noexcept
{
    if (T* p = std::exchange(ref, nullptr))
        p->Release();
}

// The object behind an interface made by this module, or none.
TVxInterfacedObject* InterfaceToObject(IUnknown* intf);
template <class T, class I>
T* InterfaceToObject(I* intf)
{
    return dynamic_cast<T*>(InterfaceToObject(static_cast<IUnknown*>(intf)));
}

// Looks up a type description: the module's own type library first, then the
// contract's (registered, else the file beside the program).
HRESULT GetTypeInfoOfGuid(const GUID& guid, ITypeInfo** info);

// Each module names its own type library once (none for modules without one).
void SetModuleTypeLibrary(ITypeLib* lib);
ITypeLib* ModuleTypeLibrary();

// File name of the contract's type library beside the program.
inline constexpr const char* kVxSDKLibraryFile = "VxSDK.so";

// Shared throw-away result for fire routines.
Variant& EMPTYRESULT();

} // namespace vx
