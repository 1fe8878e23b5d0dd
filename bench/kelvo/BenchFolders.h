// The temporary program and data folders of a host-core benchmark run:
// program/ with ConfigData/ and a link to sharbox.so, and HOME and the XDG
// folders pointed inside. Main thread.
#pragma once

#include "platform/com/ModuleLoader.h"

#include <cstdlib>
#include <filesystem>
#include <string>

namespace vxbench {

inline std::filesystem::path MakeBenchRoot(const char* name)
{
    std::string pattern = (std::filesystem::temp_directory_path() / (std::string(name) + "-XXXXXX")).string();
    if (!::mkdtemp(pattern.data()))
        std::abort();
    const std::filesystem::path root = pattern;
    for (const char* sub : {"program/ConfigData", "config", "data", "home"})
        std::filesystem::create_directories(root / sub);
    std::filesystem::create_symlink(vx::ProgramDir() / "sharbox.so", root / "program" / "sharbox.so");
    setenv("HOME", (root / "home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    return root;
}

// A root removed with everything in it when the run ends.
struct TBenchRoot {
    explicit TBenchRoot(const char* name) : path(MakeBenchRoot(name)) {}
    ~TBenchRoot()
    {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    std::filesystem::path path;
};

} // namespace vxbench
