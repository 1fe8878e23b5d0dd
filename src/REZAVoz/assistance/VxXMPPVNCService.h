// The per-login remote-assistance service behind IVxXMPPVNCService. Main thread.
#pragma once

#include "REZAVoz/assistance/AssistanceTypes.h"
#include "VxCommon/VxComObj.h"

namespace vx {

class TVxXMPPVNCService : public VxImplements<TVxDispatchObject, IVxXMPPVNCService> {
public:
    TVxXMPPVNCService() = default;

    // Sharing the own desktop comes with the desktop engine; until then E_NOTIMPL.
    HRESULT Start(const WideString& valJID, std::int32_t valLeft, std::int32_t valTop, std::int32_t valRight,
                  std::int32_t valBottom, IVxXMPPVNCServer** pValServer) override;
};

} // namespace vx
