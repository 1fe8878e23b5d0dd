// The room dialogs as the room tree runs them. Main thread only.
#pragma once

#include "kelvo/roster/ConferenceTree.h"

#include <optional>

class QWidget;

namespace vx::host {

// "Add Room" shown modally: the new room, or nothing on cancel.
std::optional<TVxNewRoom> AskNewRoom(QWidget* owner);

// Asks for the room's new password: it goes into the room object while the
// room is not joined, and into its bookmark, saved on the server when "save
// password" stays checked (the main window's "Change Password" of a room).
void ChangeRoomPassword(const TVxRoomNodeData* node);

// Gives the tree its dialogs (create, invitation) and the new room's settings for its window.
void InstallRoomDialogs(TVxConferenceTree& tree);

} // namespace vx::host
