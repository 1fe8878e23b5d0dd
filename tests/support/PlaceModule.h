// Places a built module inside a test's program folder. Main thread.
#pragma once

#include "platform/com/ModuleLoader.h"

#include <filesystem>

namespace vxtest {

// A hard link to the module's file, so that the module lies inside the folder
// it is placed in (the plugin folder loads no link leading out of it); a copy
// where no hard link can be made (another file system). The build's file is
// loaded first, so the library goes by the build's name as before (the
// loader finds the hard link's library by its inode) and registers that
// name, which outlives the test's folder.
inline void PlaceModule(const std::filesystem::path& module, const std::filesystem::path& at)
{
    const std::filesystem::path real = std::filesystem::canonical(module);
    (void)vx::ModuleLoader::Instance().Load(real);
    std::error_code ec;
    std::filesystem::create_hard_link(real, at, ec);
    if (ec)
        std::filesystem::copy_file(real, at);
}

} // namespace vxtest
