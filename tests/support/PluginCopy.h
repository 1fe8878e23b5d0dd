// A fresh file name for another copy of a plugin's library, one per call.
// A library loaded in a test stays in the process after it unloads: what its
// sessions post to the loop while they go away reaches that library's own
// globals later. When every test loads a copy of its own, such posts from one
// test's library never touch the registrations of the next test's.
#pragma once

#include "support/TempDir.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace vxtest {

// A name under a folder the process keeps until it ends (the loaded copies
// stay mapped until then); `tag` tells the copies of one program apart.
inline std::filesystem::path FreshPluginCopy(std::string_view tag)
{
    static TempDir dir;
    static int copies = 0;
    return dir.Path() / ("VxREZAVoz-" + std::string(tag) + "-" + std::to_string(++copies) + ".so");
}

} // namespace vxtest
