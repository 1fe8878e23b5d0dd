#include "VxCommon/VxInterfaceBaseService.h"

namespace vx {

HRESULT TVxInterfaceBaseService::Get_ID(WideString* result)
{
    return SafeCall([&] { *result = FID; });
}

HRESULT TVxInterfaceBaseService::Get_Name(WideString* result)
{
    return SafeCall([&] { *result = FName; });
}

HRESULT TVxInterfaceBaseService::Get_Description(WideString* result)
{
    return SafeCall([&] { *result = FDescription; });
}

} // namespace vx
