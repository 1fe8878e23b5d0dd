// The type library SHRB: member tables of the library's interfaces and its
// four coclasses.
#pragma once

#include "platform/disp/TypeLibrary.h"

namespace sharbox {

// Lives as long as the module.
vx::ITypeLib* SharboxTypeLib();
// Type description of one interface or coclass of SHRB; none for others.
vx::ComPtr<vx::ITypeInfo> SharboxTypeInfo(const vx::GUID& guid);

} // namespace sharbox
