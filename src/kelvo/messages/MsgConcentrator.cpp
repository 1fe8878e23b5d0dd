// The program's one chat-window router. Main thread only.
#include "kelvo/messages/MsgConcentrator.h"

namespace vx::host {

namespace {

IVxMsgConcentrator* gMsgConcentrator = nullptr;

} // namespace

IVxMsgConcentrator* MsgConcentrator() { return gMsgConcentrator; }
void SetMsgConcentrator(IVxMsgConcentrator* router) { gMsgConcentrator = router; }

} // namespace vx::host
