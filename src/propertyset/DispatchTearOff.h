// A further dual interface of a library object: it shares the object's
// identity and reference count, and automation reaches its members through
// the type library's description of that interface.
#pragma once

#include "propertyset/SharboxTypeLibrary.h"

#include "platform/com/Errors.h"
#include "platform/disp/Dispatch.h"

namespace sharbox {

template <class I>
class DispatchTearOff : public I {
public:
    // Keeps a plain reference without counting it, so the outer object must outlive this one. A
    // count held here by a tear-off that is the outer object's own member would keep that object
    // alive forever.
    explicit DispatchTearOff(vx::IUnknown& outer) : outer_(outer) {}
    DispatchTearOff(const DispatchTearOff&) = delete;
    DispatchTearOff& operator=(const DispatchTearOff&) = delete;

    vx::HRESULT QueryInterface(const vx::IID& riid, void** ppv) override { return outer_.QueryInterface(riid, ppv); }
    std::uint32_t AddRef() override { return outer_.AddRef(); }
    std::uint32_t Release() override { return outer_.Release(); }

    vx::HRESULT GetTypeInfoCount(std::uint32_t* count) override
    {
        if (!count)
            return vx::E_POINTER;
        *count = 1;
        return vx::S_OK;
    }
    vx::HRESULT GetTypeInfo(std::uint32_t index, vx::LCID, vx::ITypeInfo** info) override
    {
        return SharboxGetTypeInfo(I::iid, index, info);
    }
    vx::HRESULT GetIDsOfNames(const vx::IID&, const vx::WideString* names, std::uint32_t count, vx::LCID,
                              vx::DISPID* dispids) override
    {
        return SharboxGetIDsOfNames(I::iid, names, count, dispids);
    }
    vx::HRESULT Invoke(vx::DISPID dispid, const vx::IID&, vx::LCID, std::uint16_t flags, vx::DISPPARAMS* params,
                       vx::Variant* result, vx::EXCEPINFO* excepInfo, std::uint32_t* argErr) override
    {
        // Passes this object's I, not the outer object, so that the pointer matches the interface
        // named by the iid.
        return SharboxInvoke(I::iid, static_cast<I*>(this), dispid, flags, params, result, excepInfo, argErr);
    }

protected:
    // Not public, because Release goes to the outer object and nobody deletes a tear-off through
    // this type.
    ~DispatchTearOff() = default;

private:
    vx::IUnknown& outer_;
};

} // namespace sharbox
