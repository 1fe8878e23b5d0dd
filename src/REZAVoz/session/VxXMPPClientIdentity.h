// The client's name, version and idle time as the host set them through the
// session; the responders to peers' queries answer from them.
#pragma once

#include "platform/text/WideString.h"

#include <cstdint>

namespace vx {

extern WideString g_AppName;
extern WideString g_AppVersion;
extern std::int32_t g_IdleTime;

} // namespace vx
