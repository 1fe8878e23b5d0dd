// Base of the library's COM objects: reference counting, QueryInterface over
// the listed interfaces, IDispatch through the type library's description of
// the default interface, and error information for the default interface.
#pragma once

#include "propertyset/SharboxModule.h"
#include "propertyset/SharboxTypeLibrary.h"

#include "platform/com/Errors.h"

#include <atomic>
#include <new>

namespace sharbox {

// Runs a COM member body; no exception leaves it (an escaped one becomes its
// result code, or E_UNEXPECTED).
template <class Body>
vx::HRESULT SafeCall(Body&& body) noexcept
{
    try {
        return body();
    } catch (...) {
        return vx::DefaultSafeCallException(std::current_exception());
    }
}

template <class Default, class... Others>
class SharboxObject : public Default, public Others..., public vx::ISupportErrorInfo {
public:
    SharboxObject() { ModuleObjectCreated(); }
    virtual ~SharboxObject() { ModuleObjectDestroyed(); }
    SharboxObject(const SharboxObject&) = delete;
    SharboxObject& operator=(const SharboxObject&) = delete;

    vx::HRESULT QueryInterface(const vx::IID& riid, void** ppv) override
    {
        if (!ppv)
            return vx::E_POINTER;
        *ppv = nullptr;
        if (riid == vx::IUnknown::iid || riid == vx::IDispatch::iid || riid == Default::iid)
            *ppv = static_cast<Default*>(this);
        else if (riid == vx::ISupportErrorInfo::iid)
            *ppv = static_cast<vx::ISupportErrorInfo*>(this);
        else
            (void)((riid == Others::iid ? (*ppv = static_cast<Others*>(this), true) : false) || ... || false);
        if (!*ppv && !QueryOwn(riid, ppv))
            return vx::E_NOINTERFACE;
        AddRef();
        return vx::S_OK;
    }
    std::uint32_t AddRef() override { return ++refs_; }
    std::uint32_t Release() override
    {
        const std::uint32_t left = --refs_;
        if (left == 0)
            delete this;
        return left;
    }

    vx::HRESULT GetTypeInfoCount(std::uint32_t* count) override
    {
        if (!count)
            return vx::E_POINTER;
        *count = 1;
        return vx::S_OK;
    }
    vx::HRESULT GetTypeInfo(std::uint32_t index, vx::LCID, vx::ITypeInfo** info) override
    {
        return SharboxGetTypeInfo(Default::iid, index, info);
    }
    vx::HRESULT GetIDsOfNames(const vx::IID&, const vx::WideString* names, std::uint32_t count, vx::LCID,
                              vx::DISPID* dispids) override
    {
        return SharboxGetIDsOfNames(Default::iid, names, count, dispids);
    }
    vx::HRESULT Invoke(vx::DISPID dispid, const vx::IID&, vx::LCID, std::uint16_t flags, vx::DISPPARAMS* params,
                       vx::Variant* result, vx::EXCEPINFO* excepInfo, std::uint32_t* argErr) override
    {
        return SharboxInvoke(Default::iid, static_cast<Default*>(this), dispid, flags, params, result, excepInfo,
                             argErr);
    }

    vx::HRESULT InterfaceSupportsErrorInfo(const vx::IID& riid) override
    {
        return riid == Default::iid ? vx::S_OK : vx::S_FALSE;
    }

    // Makes an object of class T and asks it for `riid`.
    template <class T>
    static vx::HRESULT Create(const vx::IID& riid, void** ppv)
    {
        if (!ppv)
            return vx::E_POINTER;
        *ppv = nullptr;
        T* object = new (std::nothrow) T();
        if (!object)
            return vx::E_OUTOFMEMORY;
        object->AddRef();
        const vx::HRESULT hr = object->QueryInterface(riid, ppv);
        object->Release();
        return hr;
    }

protected:
    // Further interfaces of a class (no AddRef: the caller adds it).
    virtual bool QueryOwn(const vx::IID&, void**) { return false; }

private:
    std::atomic<std::uint32_t> refs_{0};
};

} // namespace sharbox
