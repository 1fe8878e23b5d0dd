// Fills the session's table of families (VxXMPPSessionParts.h) with the
// families this library links. Main thread, once at load.
#pragma once

namespace vx {

void InstallSessionParts();

} // namespace vx
