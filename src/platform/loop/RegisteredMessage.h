// Registered message numbers: the same name (letter case aside) always gives
// the same number in 0xC000..0xFFFF. The number is derived from the name, so
// separate modules agree on it unless two names collide.
#pragma once

#include "platform/loop/Message.h"

#include <string_view>

namespace vx {

// 0 for an empty name.
UINT RegisterWindowMessage(std::string_view name);

} // namespace vx
