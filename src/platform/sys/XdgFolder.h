// The user's base folders of the XDG base-directory rules. Any thread.
#pragma once

#include <filesystem>

namespace vx {

enum class XdgKind {
    Data,   // $XDG_DATA_HOME, else ~/.local/share
    Config, // $XDG_CONFIG_HOME, else ~/.config
    Cache,  // $XDG_CACHE_HOME, else ~/.cache
};

// The folder of that kind, read from the environment at every call; a value
// that is not an absolute path is ignored, as the rules say. Not created.
std::filesystem::path XdgFolder(XdgKind kind);

// Makes the folder (mode 0700) when missing and makes sure it is a real
// folder of this user that nobody else may enter; raises vx::Exception when
// it is not (a link, a file, another user's folder).
void EnsurePrivateFolder(const std::filesystem::path& folder);

} // namespace vx
