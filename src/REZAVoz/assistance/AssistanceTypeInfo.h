// Automation descriptions of the remote-assistance interfaces, for the
// library's type library. Constant data.
#pragma once

#include "platform/disp/Dispatch.h"

namespace vx {

extern const TypeDesc kTypeIVxXMPPVNCService;
extern const TypeDesc kTypeIVxXMPPVNCServer;
extern const TypeDesc kTypeIVxXMPPVNCClient;

} // namespace vx
