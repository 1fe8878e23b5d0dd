/*
 * Implements the COM factory calls around a plain function pointer: identity and lifetime are
 * handled here, object creation goes to that function, and server locks go to the module.
 */
#include "propertyset/ClassFactory.h"

#include "propertyset/SharboxModule.h"

namespace sharbox {

vx::HRESULT ClassFactory::QueryInterface(const vx::IID& riid, void** ppv)
{
    if (!ppv)
        return vx::E_POINTER;
    *ppv = nullptr;
    if (riid != vx::IUnknown::iid && riid != vx::IClassFactory::iid)
        return vx::E_NOINTERFACE;
    *ppv = static_cast<vx::IClassFactory*>(this);
    AddRef();
    return vx::S_OK;
}

std::uint32_t ClassFactory::Release()
{
    // The new count is kept in a local because refs_ no longer exists after the delete.
    const std::uint32_t left = --refs_;
    if (left == 0)
        delete this;
    return left;
}

vx::HRESULT ClassFactory::CreateInstance(vx::IUnknown* outer, const vx::IID& riid, void** ppv)
{
    if (!ppv)
        return vx::E_POINTER;
    *ppv = nullptr;
    // Objects cannot be made as part of an outer object, so any outer pointer is refused before
    // creation.
    if (outer)
        return vx::CLASS_E_NOAGGREGATION;
    return create_(riid, ppv);
}

vx::HRESULT ClassFactory::LockServer(vx::WordBool lock)
{
    ModuleLockServer(lock != vx::VARIANT_FALSE);
    return vx::S_OK;
}

} // namespace sharbox
