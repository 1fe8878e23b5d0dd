#include "REZAVoz/session/VxXMPPClientIdentity.h"

namespace vx {

// Main thread only, as everything the responders do.
WideString g_AppName = u"Tavrin";
WideString g_AppVersion = u"2.0.6";
std::int32_t g_IdleTime = 0;

} // namespace vx
