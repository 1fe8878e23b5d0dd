#include "REZAVoz/session/VxXMPPConnectProfile.h"

namespace vx {

HRESULT TVxXMPPConnectProfile::Get_ProxyType(std::int32_t* result)
{
    return SafeCall([&] { *result = FProfile.ProxyType; });
}

HRESULT TVxXMPPConnectProfile::Set_ProxyType(std::int32_t value)
{
    // Copied unchanged into the core's proxy kind, where 4 is an HTTP CONNECT proxy.
    return SafeCall([&] { FProfile.ProxyType = static_cast<TVxXMPPProxyType>(value); });
}

HRESULT TVxXMPPConnectProfile::Get_SSL(std::int32_t* result)
{
    return SafeCall([&] { *result = FProfile.SSL; });
}

HRESULT TVxXMPPConnectProfile::Set_SSL(std::int32_t value)
{
    return SafeCall([&] {
        if (value < XMPPstAuto || value > XMPPstNever)
            RaiseHResult(E_INVALIDARG);
        FProfile.SSL = static_cast<TVxXMPPSSLType>(value);
    });
}

} // namespace vx
