// The user's base folders of the XDG base-directory rules. Any thread.
#pragma once

#include <filesystem>
#include <optional>

namespace vx {

enum class XdgKind {
    Data,   // $XDG_DATA_HOME, else ~/.local/share
    Config, // $XDG_CONFIG_HOME, else ~/.config
    Cache,  // $XDG_CACHE_HOME, else ~/.cache
};

// The folder of that kind, read from the environment at every call; a value
// that is not an absolute path is ignored, as the rules say. Not created.
// Without a home folder ($HOME, else the account's), the fallbacks lie in a
// private folder this process makes once (raises vx::Exception when it
// cannot).
std::filesystem::path XdgFolder(XdgKind kind);

// The session's runtime folder ($XDG_RUNTIME_DIR) when it names a folder
// that is there, the user's own, that nobody else can write (nor any folder
// above it, as OpenTrustedFolder judges them); none otherwise. Whoever needs one then uses a folder among
// the user's own (XdgFolder), never a name in a shared folder.
std::optional<std::filesystem::path> RuntimeFolder();

// The program's own runtime folder: "kelvo" in the session's runtime folder,
// else in the user's cache folder (never a name in a shared folder such as
// /tmp, which another account could make first). Not created.
std::filesystem::path ProgramRuntimeFolder();

// Makes the folder (mode 0700) when missing and makes sure it is a real
// folder of this user that nobody else may enter; raises vx::Exception when
// it is not (a link, a file, another user's folder).
void EnsurePrivateFolder(const std::filesystem::path& folder);

} // namespace vx
