// Automation descriptions of the transfer interfaces, for the library's type
// library. Constant data.
#pragma once

#include "platform/disp/Dispatch.h"

namespace vx {

extern const TypeDesc kTypeIVxXMPPFileTransfer;
extern const TypeDesc kTypeIVxXMPPFileTransferRecv;
extern const TypeDesc kTypeIVxXMPPByteStreamSend;

} // namespace vx
