// The protocol's enumeration texts as the numbers of the library's
// enumerations. Letter case is ignored; an unknown text gives 0.
#pragma once

#include "platform/text/WideString.h"

namespace vx {

// "none", "away", "chat", "dnd", "xa", "unavailable"
int ShowStrToShowType(WideStringView text);
// "none", "to", "from", "both"
int SubStrToSubType(WideStringView text);
// "chat", "groupchat", "headline", "normal", "error"
int MsgStrToMsgType(WideStringView text);
// "none", "visitor", "participant", "moderator" (the room objects' table)
int RoleStrToRoleType(WideStringView text);
// "none", "outcast", "member", "admin", "owner"
int AffiStrToAffiType(WideStringView text);

} // namespace vx
