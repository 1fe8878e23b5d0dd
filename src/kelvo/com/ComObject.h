// Bases of the program's own COM objects: one for objects served by class
// factories, one whose automation answers nothing. Any thread.
#pragma once

#include "VxCommon/VxComObj.h"

namespace vx::host {

// An object made by a class factory. The framework's construction reference
// already keeps it alive while it is built, so references taken and dropped
// in a constructor cannot free it.
class TVxComObject : public TVxInterfacedObject {};

// Every member of IDispatch answers E_NOTIMPL; subclasses add their own interfaces.
class TVxAutoObject : public VxImplementsUnknown<TVxComObject, IDispatch> {
public:
    HRESULT GetTypeInfoCount(std::uint32_t* count) override;
    HRESULT GetTypeInfo(std::uint32_t index, LCID lcid, ITypeInfo** info) override;
    HRESULT GetIDsOfNames(const IID& riid, const WideString* names, std::uint32_t count, LCID lcid,
                          DISPID* dispids) override;
    HRESULT Invoke(DISPID dispid, const IID& riid, LCID lcid, std::uint16_t flags, DISPPARAMS* params,
                   Variant* result, EXCEPINFO* excepInfo, std::uint32_t* argErr) override;
};

} // namespace vx::host
