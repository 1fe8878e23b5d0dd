/*
 * Turns constant description tables into type library and type info objects that answer lookups
 * and calls straight from those tables. StaticTypeLib makes one library object per description,
 * and that object makes one type info per described type. Both refer to the tables instead of
 * copying them, so the tables must outlive the objects. GetIDsOfNames turns a name into the dispid
 * by which Invoke finds the member's function. LoadTypeLib and LoadRegTypeLib instead obtain a
 * library from a module's exported function, the second after looking up the module's path.
 */
#include "platform/disp/TypeLibrary.h"

#include "platform/com/ClassRegistry.h"
#include "platform/com/ModuleLoader.h"

#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace vx {

namespace {

// Objects of static lifetime: references are counted by nobody.
template <class I>
class StaticObject : public I {
public:
    // The fixed counts are nonzero, so a caller that tests the result of Release does not take the
    // object for destroyed.
    std::uint32_t AddRef() override { return 2; }
    std::uint32_t Release() override { return 1; }

protected:
    // Hands out the pointer without counting a reference, since the object's lifetime does not
    // depend on one. A refused interface id clears *ppv, so no stale pointer is left behind.
    HRESULT QueryAs(const IID& riid, void** ppv)
    {
        if (!ppv)
            return E_POINTER;
        if (riid == IUnknown::iid || riid == I::iid) {
            *ppv = static_cast<I*>(this);
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
};

class StaticTypeInfo final : public StaticObject<ITypeInfo> {
public:
    // Neither the description nor the library is copied or owned; both must outlive this object.
    StaticTypeInfo(const TypeDesc& desc, ITypeLib* lib) : desc_(desc), lib_(lib) {}

    HRESULT QueryInterface(const IID& riid, void** ppv) override { return QueryAs(riid, ppv); }

    HRESULT GetTypeAttr(TypeAttr* attr) override
    {
        if (!attr)
            return E_POINTER;
        *attr = TypeAttr{desc_.guid, desc_.kind, desc_.name, static_cast<std::uint32_t>(desc_.members.size()),
                         static_cast<std::uint32_t>(desc_.implTypes.size())};
        return S_OK;
    }

    // names[0] is the member, the rest are its argument names. With a count of 3 and a member
    // whose dispid is 7, the slots become 7, DISPID_UNKNOWN, DISPID_UNKNOWN and the result is
    // DISP_E_UNKNOWNNAME, so the first slot is usable despite the failure code.
    HRESULT GetIDsOfNames(const WideString* names, std::uint32_t count, DISPID* dispids) override
    {
        if (count == 0)
            return S_OK;
        if (!names || !dispids)
            return E_POINTER;
        HRESULT hr = S_OK;
        dispids[0] = DISPID_UNKNOWN;
        // The first entry with the name wins. Entries that read and write one property may share a
        // name and a dispid; Invoke tells them apart by its flags.
        for (const auto& m : desc_.members) {
            if (WideSameText(m.name, names[0])) {
                dispids[0] = m.dispid;
                break;
            }
        }
        if (dispids[0] == DISPID_UNKNOWN)
            hr = DISP_E_UNKNOWNNAME;
        // Argument names are not described: positional arguments only.
        for (std::uint32_t i = 1; i < count; ++i) {
            dispids[i] = DISPID_UNKNOWN;
            hr = DISP_E_UNKNOWNNAME;
        }
        return hr;
    }

    // Passes instance on untyped, so it must point to the type that the member's invoke function
    // expects. Nothing is written to excepInfo.
    HRESULT Invoke(void* instance, DISPID dispid, std::uint16_t flags, DISPPARAMS* params, Variant* result,
                   EXCEPINFO* excepInfo, std::uint32_t* argErr) override
    {
        (void)excepInfo;
        if (!instance)
            return E_INVALIDARG;
        const MemberDesc* found = nullptr;
        for (const auto& m : desc_.members) {
            if (m.dispid != dispid)
                continue;
            // Several entries can share a dispid, so the flags choose among them. With
            // DISPATCH_METHOD and DISPATCH_PROPERTYGET both set, a PropGet listed first is taken
            // and then replaced by a Method with the same dispid. Without a Method, the first
            // match stays.
            const bool match =
                ((flags & DISPATCH_METHOD) && (m.kind == MemberKind::Method || m.kind == MemberKind::PropGet)) ||
                ((flags & DISPATCH_PROPERTYGET) && m.kind == MemberKind::PropGet) ||
                ((flags & DISPATCH_PROPERTYPUT) && m.kind == MemberKind::PropPut) ||
                ((flags & DISPATCH_PROPERTYPUTREF) && (m.kind == MemberKind::PropPutRef || m.kind == MemberKind::PropPut));
            // Prefer a method over a property read when both could answer.
            if (match && (!found || m.kind == MemberKind::Method))
                found = &m;
        }
        if (!found)
            return DISP_E_MEMBERNOTFOUND;
        // The member is described but has no function to call, which is reported differently from
        // an unknown dispid.
        if (!found->invoke)
            return DISP_E_TYPEMISMATCH;
        return found->invoke(instance, params, result, argErr);
    }

    HRESULT GetImplType(std::uint32_t index, ImplTypeDesc* impl) override
    {
        if (!impl)
            return E_POINTER;
        if (index >= desc_.implTypes.size())
            return TYPE_E_ELEMENTNOTFOUND;
        *impl = desc_.implTypes[index];
        return S_OK;
    }

    // The pointer handed out leads into the description table itself, so the caller must not free
    // it.
    HRESULT GetMember(std::uint32_t index, const MemberDesc** member) override
    {
        if (!member)
            return E_POINTER;
        if (index >= desc_.members.size())
            return TYPE_E_ELEMENTNOTFOUND;
        *member = &desc_.members[index];
        return S_OK;
    }

    HRESULT GetContainingTypeLib(ITypeLib** lib) override
    {
        if (!lib)
            return E_POINTER;
        *lib = lib_;
        return S_OK;
    }

private:
    const TypeDesc& desc_;
    ITypeLib* lib_;
};

class StaticTypeLibImpl final : public StaticObject<ITypeLib> {
public:
    // Keeps infos_ in the order of desc.types. GetTypeInfoOfGuid compares the guid at an index in
    // one and returns the object at the same index in the other.
    explicit StaticTypeLibImpl(const TypeLibDesc& desc) : desc_(desc)
    {
        infos_.reserve(desc.types.size());
        for (const TypeDesc* t : desc.types)
            infos_.push_back(std::make_unique<StaticTypeInfo>(*t, this));
    }

    HRESULT QueryInterface(const IID& riid, void** ppv) override { return QueryAs(riid, ppv); }

    HRESULT GetLibAttr(LibAttr* attr) override
    {
        if (!attr)
            return E_POINTER;
        *attr = LibAttr{desc_.libid, desc_.majorVersion, desc_.minorVersion, desc_.name};
        return S_OK;
    }
    std::uint32_t GetTypeInfoCount() override { return static_cast<std::uint32_t>(infos_.size()); }
    HRESULT GetTypeInfo(std::uint32_t index, ITypeInfo** info) override
    {
        if (!info)
            return E_POINTER;
        if (index >= infos_.size())
            return TYPE_E_ELEMENTNOTFOUND;
        *info = infos_[index].get();
        return S_OK;
    }
    HRESULT GetTypeInfoOfGuid(const GUID& guid, ITypeInfo** info) override
    {
        if (!info)
            return E_POINTER;
        for (size_t i = 0; i < infos_.size(); ++i) {
            if (desc_.types[i]->guid == guid) {
                *info = infos_[i].get();
                return S_OK;
            }
        }
        *info = nullptr;
        return TYPE_E_ELEMENTNOTFOUND;
    }

private:
    const TypeLibDesc& desc_;
    std::vector<std::unique_ptr<StaticTypeInfo>> infos_;
};

} // namespace

// The key is the description's address, not its content: two equal descriptions at different
// addresses get two library objects.
ITypeLib* StaticTypeLib(const TypeLibDesc& desc)
{
    // Never destroyed: other modules may hold the library until their own exit.
    static std::mutex& lock = *new std::mutex;
    static auto& libs = *new std::map<const TypeLibDesc*, std::unique_ptr<StaticTypeLibImpl>>;
    // Held across both lookup and creation, so threads asking at the same time for one description
    // get the same object.
    std::lock_guard guard(lock);
    auto& slot = libs[&desc];
    if (!slot)
        slot = std::make_unique<StaticTypeLibImpl>(desc);
    return slot.get();
}

HRESULT LoadTypeLib(const std::filesystem::path& modulePath, ITypeLib** lib)
{
    if (!lib)
        return E_POINTER;
    *lib = nullptr;
    void* sym = ModuleLoader::Instance().Symbol(modulePath, kTypeLibraryExport);
    if (!sym)
        return TYPE_E_CANTLOADLIBRARY;
    return reinterpret_cast<GetTypeLibraryFn>(sym)(lib);
}

// The locale is ignored. A missing registration and a module that lacks the export give different
// errors, the first from here and the second from LoadTypeLib.
HRESULT LoadRegTypeLib(const GUID& libid, std::uint16_t major, std::uint16_t minor, LCID, ITypeLib** lib)
{
    if (!lib)
        return E_POINTER;
    *lib = nullptr;
    const auto path = ClassRegistry::Instance().TypeLibPath(libid, major, minor);
    if (!path)
        return TYPE_E_LIBNOTREGISTERED;
    return LoadTypeLib(*path, lib);
}

} // namespace vx
