// The custom-face store and the picture-publishing centre for the main
// window's life, and its hand-over of announced Jingle sessions. Main thread.
#pragma once

#include "platform/com/Variant.h"

namespace vx::host {

// Makes CustomFaceDatabase and PublishFileCenter (once).
void CreateFaceServices();
// Frees them: the centre first, then the store.
void FreeFaceServices();
// "/event/xmpp/jingle/session/intiate" (lParam the session): true when a
// chat view's picture request took the session; anything else is left to the
// chat windows.
bool AttachFaceSession(const Variant& session);

} // namespace vx::host
