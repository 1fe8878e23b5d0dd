// Whether a file that decides which code runs (a module, the class registry,
// a theme's page, the updater) or where the user's secrets go (configuration
// that names a server, an address, a secret or a module) may be trusted,
// judged on the open file and on every folder above it. Any thread.
#pragma once

#include "platform/sys/FileDescriptor.h"
#include "platform/sys/KeyFile.h"

#include <filesystem>
#include <string>
#include <sys/types.h>
#include <vector>

namespace vx {

// A file opened for reading (close-on-exec), or why it may not be trusted.
struct TrustedFile {
    FileDescriptor Fd; // open only when Reason is empty
    // Why not, naming the folder at fault ("writable by others", "its folder
    // /opt/k is owned by another user (ann)", "missing"...); empty when trusted.
    std::string Reason;
    // The reason is that someone but this user or the system could change
    // it (not that it is missing or no regular file).
    bool Changeable = false;
};

// Opens `file` without following a link in its last place, and judges the
// open file and every folder above it, up to the root, for what they are
// at that moment: a regular file, each owned by this user or root, and
// written by nobody else. A group may write where it is the owner's private
// group (IsPrivateGroup); everyone may write a folder whose sticky bit keeps
// them from moving what is not theirs. A file or folder with an extended
// access list is judged by its entries: no user but the owner and root, and
// no group but the owner's private one, may write. Links among the folders are followed
// before the walk; none can be swapped in between the judgement and a use of
// the descriptor.
TrustedFile OpenTrustedFile(const std::filesystem::path& file);

// The reason alone, the file's links followed first; empty when trusted.
std::string UntrustedReason(const std::filesystem::path& file);

// The same for a folder, with every folder above it (its links followed
// first); the descriptor is a path-only one (O_PATH).
TrustedFile OpenTrustedFolder(const std::filesystem::path& folder);
std::string UntrustedFolderReason(const std::filesystem::path& folder);

// True when `group` is `owner`'s alone: it bears the owner's name, names no
// other member, no other line of the group database bears its number, and
// it is no other account's primary group. Debian and Ubuntu
// give such a group to every account they make, and the umask 002 with it.
bool IsPrivateGroup(gid_t group, uid_t owner);

// Code that was not loaded, or a file that steers the program that was not
// read, and why.
struct RefusedCode {
    std::string File;
    std::string Reason;
    bool Changeable = false;
    // A file that names servers, addresses, secrets or modules, not code.
    bool Steers = false;
};

// Code refused is kept for the process (until it is found trusted), for
// whoever tells the user why something is missing (the start's message when
// the XMPP module is among it).
void NoteCodeVerdict(const std::filesystem::path& file, const TrustedFile& verdict, bool steers = false);
std::vector<RefusedCode> RefusedCodeSoFar();

// Every file and folder below `folder` (itself judged with every folder
// above it), for what they are now: and for every link among them, the real
// file or folder it leads to with every folder above that, a folder walked
// as the rest. A link that leads nowhere is refused: whoever may make its
// target would steer what reads it. A refused folder is not walked further.
// Each refusal names the file as found (a link's target by its real path);
// a file that is no code (no execute bit, no shared object's name) steers.
std::vector<RefusedCode> JudgeTree(const std::filesystem::path& folder);

// What the user and the log are told of it, in English: "<file> can be
// changed by other users of this computer (<reason>): the program loads only
// code that only you and the system can change." for a file someone else
// could change, else "<file> cannot be loaded: <reason>." For a file that
// steers: "...: the program takes servers, addresses, secrets and code only
// from files that only you and the system can change.", else "<file> cannot
// be read: <reason>."
std::string RefusedCodeText(const RefusedCode& refused);

// A file that steers the program as code does, read whole through the
// descriptor that was judged (OpenTrustedFile), never reopened by name. The
// verdict is noted as code's is.
struct TrustedRead {
    bool Present = false; // read; false for a missing file and a refused one
    std::string Bytes;
    // What the user is told (RefusedCodeText) when the file is there but
    // others could change it, or it cannot be read; empty otherwise.
    std::string Refusal;
};
TrustedRead ReadTrustedFile(const std::filesystem::path& file, std::size_t maxBytes = std::size_t(16) << 20);

// A key file that steers the program, read through ReadTrustedFile: an empty
// one when it is missing; a refused one throws std::runtime_error with the
// refusal, so that nothing it would have named is used.
KeyFile LoadTrustedKeyFile(const std::filesystem::path& file, KeyFileStyle style);

} // namespace vx
