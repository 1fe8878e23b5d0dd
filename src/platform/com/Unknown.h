// IUnknown and the smart reference that holds it.
#pragma once

#include "platform/com/Types.h"

#include <cstdint>
#include <utility>

namespace vx {

// Interfaces are pure abstract classes without virtual destructors; each
// declares its identity as `static constexpr GUID iid`.
struct IUnknown {
    static constexpr GUID iid = "{00000000-0000-0000-C000-000000000046}"_guid;
    virtual HRESULT QueryInterface(const IID& riid, void** ppv) = 0;
    virtual std::uint32_t AddRef() = 0;
    virtual std::uint32_t Release() = 0;

protected:
    ~IUnknown() = default;
};

template <class T>
constexpr const GUID& uuidof() { return T::iid; }

// Owns one reference to a COM object.
template <class T>
class ComPtr {
public:
    ComPtr() noexcept = default;
    ComPtr(std::nullptr_t) noexcept {}
    // Takes a new reference (AddRef).
    ComPtr(T* p) noexcept : p_(p) { if (p_) p_->AddRef(); }
    ComPtr(const ComPtr& o) noexcept : ComPtr(o.p_) {}
    ComPtr(ComPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    template <class U>
    ComPtr(const ComPtr<U>& o) noexcept : ComPtr(static_cast<T*>(o.Get())) {}
    ~ComPtr() { Reset(); }

    ComPtr& operator=(const ComPtr& o) noexcept { ComPtr(o).Swap(*this); return *this; }
    ComPtr& operator=(ComPtr&& o) noexcept { ComPtr(std::move(o)).Swap(*this); return *this; }
    ComPtr& operator=(T* p) noexcept { ComPtr(p).Swap(*this); return *this; }
    ComPtr& operator=(std::nullptr_t) noexcept { Reset(); return *this; }

    // Adopts a reference that the caller already owns (no AddRef).
    static ComPtr Adopt(T* p) noexcept { ComPtr r; r.p_ = p; return r; }

    T* Get() const noexcept { return p_; }
    T* operator->() const noexcept { return p_; }
    T& operator*() const noexcept { return *p_; }
    explicit operator bool() const noexcept { return p_ != nullptr; }

    // Gives the reference away to the caller.
    [[nodiscard]] T* Detach() noexcept { return std::exchange(p_, nullptr); }
    // Empties the holder first, then releases: code run by the release never
    // sees the stale pointer here.
    void Reset() noexcept
    {
        if (T* p = std::exchange(p_, nullptr))
            p->Release();
    }
    // For out-parameters: releases what is held and gives the slot.
    T** ReleaseAndGetAddressOf() noexcept { Reset(); return &p_; }
    void** VoidAddress() noexcept { Reset(); return reinterpret_cast<void**>(&p_); }
    void Swap(ComPtr& o) noexcept { std::swap(p_, o.p_); }

    // QueryInterface for U; empty when not supported.
    template <class U>
    ComPtr<U> As() const noexcept
    {
        ComPtr<U> r;
        if (p_)
            p_->QueryInterface(uuidof<U>(), r.VoidAddress());
        return r;
    }
    // Copies an added reference into an out-parameter.
    HRESULT CopyTo(T** out) const noexcept
    {
        if (!out)
            return E_POINTER;
        *out = p_;
        if (p_)
            p_->AddRef();
        return S_OK;
    }

    friend bool operator==(const ComPtr& a, const ComPtr& b) { return a.p_ == b.p_; }
    friend bool operator==(const ComPtr& a, std::nullptr_t) { return a.p_ == nullptr; }

private:
    T* p_ = nullptr;
};

// QueryInterface from a raw pointer.
template <class U, class T>
ComPtr<U> QueryAs(T* p) noexcept
{
    ComPtr<U> r;
    if (p)
        p->QueryInterface(uuidof<U>(), r.VoidAddress());
    return r;
}

// True when both pointers denote the same object (COM identity through IUnknown).
template <class A, class B>
bool SameObject(A* a, B* b)
{
    if (!a || !b)
        return a == nullptr && b == nullptr;
    return QueryAs<IUnknown>(a).Get() == QueryAs<IUnknown>(b).Get();
}

} // namespace vx
