// The chat windows' video page shows the video call panel: each video page
// gets a TframeVideo handed its session, whose snapshot notices go to the
// conversation of the page's chat frame with the program's own links to the
// file and its folder (none while no login gave the links their key). Installed once at program start.
// Main thread only.
#pragma once

namespace vx::video {

void InstallVideoPages();

} // namespace vx::video
