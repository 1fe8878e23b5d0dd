#include "REZAVoz/assistance/VxXMPPVNCService.h"

namespace vx {

HRESULT TVxXMPPVNCService::Start(const WideString&, std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                                 IVxXMPPVNCServer** pValServer)
{
    if (pValServer)
        *pValServer = nullptr;
    return E_NOTIMPL;
}

} // namespace vx
