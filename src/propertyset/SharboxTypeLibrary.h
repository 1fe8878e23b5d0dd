// The type library SHRB: member tables of the library's interfaces and its
// four coclasses.
#pragma once

#include "platform/disp/TypeLibrary.h"

namespace sharbox {

// Lives as long as the module.
vx::ITypeLib* SharboxTypeLib();
// Type description of one interface or coclass of SHRB; none for others.
vx::ComPtr<vx::ITypeInfo> SharboxTypeInfo(const vx::GUID& guid);

// The IDispatch members of a library object, driven by the description of
// its interface `iid`; `instance` is the object seen as that interface.
vx::HRESULT SharboxGetTypeInfo(const vx::GUID& iid, std::uint32_t index, vx::ITypeInfo** info);
vx::HRESULT SharboxGetIDsOfNames(const vx::GUID& iid, const vx::WideString* names, std::uint32_t count,
                                 vx::DISPID* dispids);
// A failure also hands the error information over in the exception record.
vx::HRESULT SharboxInvoke(const vx::GUID& iid, void* instance, vx::DISPID dispid, std::uint16_t flags,
                          vx::DISPPARAMS* params, vx::Variant* result, vx::EXCEPINFO* excepInfo,
                          std::uint32_t* argErr);

} // namespace sharbox
