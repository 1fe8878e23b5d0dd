// One bus event as a test's hook saw it: its path and both parameters.
#pragma once

#include "platform/com/Variant.h"

#include <string>

namespace vxtest {

struct TFired {
    std::u16string path;
    vx::Variant wParam;
    vx::Variant lParam;
};

} // namespace vxtest
