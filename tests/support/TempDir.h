// A temporary folder removed with everything in it when the holder goes, and
// the test program's own folder, removed as the program ends. Main thread.
#pragma once

#include <filesystem>

#include <sys/types.h>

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
    pid_t owner_; // a forked child that ends leaves the folder to its maker
};

// Makes the test program's own folder (the test main points HOME and the XDG
// folders into it) and has it removed as the program ends, once every static
// object made after this call is gone: libraries keep the paths they first
// read, and a later write through one makes a folder again after its holder
// went. Every TempDir made since, here or in a test program this one starts
// (a death test, a child or peer run from the same file, which may be killed),
// goes again then too. Call it first thing in main.
std::filesystem::path MakeProgramFolder();

// The folder that holds the test programs and the built modules.
std::filesystem::path BinDir();

} // namespace vxtest
