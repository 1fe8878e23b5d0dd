// The room dialogs as the room tree runs them. Main thread only.
#pragma once

#include "kelvo/roster/ConferenceTree.h"

#include <optional>

class QWidget;

namespace vx::host {

// "Add Room" shown modally: the new room, or nothing on cancel.
std::optional<TVxNewRoom> AskNewRoom(QWidget* owner);

// Gives the tree its dialogs (create).
void InstallRoomDialogs(TVxConferenceTree& tree);

} // namespace vx::host
