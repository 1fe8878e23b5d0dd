// The chat windows' video page shows the video call panel: each video page
// gets a TframeVideo handed its session, whose snapshot notices go to the
// conversation of the page's chat frame. Installed once at program start.
// Main thread only.
#pragma once

namespace vx::video {

void InstallVideoPages();

} // namespace vx::video
