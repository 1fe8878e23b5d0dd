// Automation descriptions of the group-chat family's interfaces, for the
// library's type library. Constant data.
#pragma once

#include "platform/disp/Dispatch.h"

namespace vx {

extern const TypeDesc kTypeIVxXMPPRoomRosterItem;
extern const TypeDesc kTypeIVxXMPPRoomRoster;
extern const TypeDesc kTypeIVxXMPPRoomTransaction;
extern const TypeDesc kTypeIVxXMPPRegisterRoom;
extern const TypeDesc kTypeIVxXMPPConferenceRoom;
extern const TypeDesc kTypeIVxXMPPConference;

} // namespace vx
