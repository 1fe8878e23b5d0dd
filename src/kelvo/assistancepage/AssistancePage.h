// The chat windows' desktop page shows the desktop frame: each desktop page
// gets a TfrmVNCServer handed its session; the page control asks it whether a
// control question is open before it drops the page of an ended session.
// Installed once at program start. Main thread only.
#pragma once

#include <functional>

namespace vx::assistance {

// `hotKeyArmed` answers whether the assistance hot key is registered and
// enabled (the main window's); empty counts as armed.
void InstallAssistancePage(std::function<bool()> hotKeyArmed = {});

} // namespace vx::assistance
