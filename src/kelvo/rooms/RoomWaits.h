// Waiting for a room's configuration, and the settings of a new room kept
// until the room exists. Main thread only.
#pragma once

#include "REZAVoz/VxREZAVozrary.h"
#include "kelvo/roster/ConferenceTree.h"

class QWidget;

namespace vx::host {

// What became of a request for the room's configuration form.
enum class TRoomConfigFetch {
    Arrived,
    Refused,  // an error answer (the form is the owners' alone) or no form in the answer
    NoAnswer, // nothing within the wait
};

// Asks the room for its configuration form and waits for it in the loop's
// nested pump (at most 15 s).
TRoomConfigFetch FetchRoomConfigForm(IVxXMPPConferenceRoom* room);
// The same; true when the form arrived.
bool FetchRoomConfig(IVxXMPPConferenceRoom* room);

// The new room's description, maximum and password, applied to the room of
// that room window once it was joined as a new room (its configuration is
// submitted then). The room window keeps them when it takes them; otherwise
// they are kept beside the window and go with it.
void SetPendingRoomConfig(QWidget* roomFrame, const TVxNewRoom& room);

} // namespace vx::host
