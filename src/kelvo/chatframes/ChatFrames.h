// The conversation frames the routers make: the one-to-one frame and the
// room frame. Installed once by the program, after its main window exists;
// the frames show their conversations in the web engine view. Main thread only.
#pragma once

#include "kelvo/chatform/ChatForm.h"

namespace vx::host {

// Sets the routers' frame factory and the frames' host; a host without its
// own ShowAVSettings opens the program's audio and video settings form.
void InstallChatFrames(TVxChatFormHost host);
// Back to no frames (the routers then only log what they are asked).
void UninstallChatFrames();

} // namespace vx::host
