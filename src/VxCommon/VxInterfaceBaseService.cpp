/*
 * Gives out copies of the service's three strings. A null result pointer returns E_POINTER before
 * SafeCall is entered, so the assignment inside has a valid target.
 */
#include "VxCommon/VxInterfaceBaseService.h"

namespace vx {

HRESULT TVxInterfaceBaseService::Get_ID(WideString* result)
{
    if (!result)
        return E_POINTER;
    return SafeCall([&] { *result = FID; });
}

HRESULT TVxInterfaceBaseService::Get_Name(WideString* result)
{
    if (!result)
        return E_POINTER;
    return SafeCall([&] { *result = FName; });
}

HRESULT TVxInterfaceBaseService::Get_Description(WideString* result)
{
    if (!result)
        return E_POINTER;
    return SafeCall([&] { *result = FDescription; });
}

} // namespace vx
