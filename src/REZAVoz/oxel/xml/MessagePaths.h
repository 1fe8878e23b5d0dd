// Paths compiled once for every received message.
#pragma once

#include "REZAVoz/oxel/xml/XPLite.h"

namespace vx {

// "/message/x[@xmlns="jabber:x:data"]"
const TXPLite& XP_MSGXDATA();
// "/message/*[@xmlns="jabber:x:event"]/composing"
const TXPLite& XP_MSGCOMPOSING();
// "/message/x[@xmlns="jabber:x:delay"]"
const TXPLite& XP_MSGDELAY();
// "/message/x[@xmlns="jabber:x:oob"]"
const TXPLite& XP_XOOB();

} // namespace vx
