// A temporary folder removed with everything in it when the holder goes.
#pragma once

#include <filesystem>

namespace vxtest {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& Path() const { return path_; }

private:
    std::filesystem::path path_;
};

// The folder that holds the test programs and the built modules.
std::filesystem::path BinDir();

} // namespace vxtest
