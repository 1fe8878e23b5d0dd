// Who a room occupant is: the real address behind a nickname where the room
// shows it, now and for each private message as it passed. Main thread only.
#pragma once

#include "REZAVoz/VxREZAVozrary.h"

namespace vx::host {

// Where a room's occupant stands now: whether the user is in the room,
// whether the nickname is there, and the real address behind it (bare) where
// the room shows it to the user.
struct TOccupantNow {
    bool RoomEntered = false;
    bool Present = false;
    WideString RealJID;
};

// The occupant's full address (room/nickname) as the room's list has it now.
TOccupantNow OccupantNow(const WideString& occupant);

// Notes the person a private chat message with an occupant is with: its
// writer's real address as the room shows it when it comes, the recipient's
// when the user sends it. Nothing for any other message, or where the room
// hides the address. Kept for the newest messages of the run.
void NoteOccupantPerson(IVxXMPPMessage* message);
// The real address (bare) noted for the message, or a copy of it read back
// from the store; empty when none was noted.
WideString OccupantPersonOf(IVxXMPPMessage* message);

} // namespace vx::host
