#include "REZAVoz/session/VxXMPPClientIdentity.h"

namespace vx {

// Main thread only, as everything the responders do.
WideString g_AppName;
WideString g_AppVersion;
std::int32_t g_IdleTime = 0;

} // namespace vx
