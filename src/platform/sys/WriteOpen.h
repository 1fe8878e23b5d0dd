// Opening a file to write into without following a link: the last part of
// the name is never a link (O_NOFOLLOW), only a plain file is written, one
// there already only when it is the user's own (else "it belongs to another
// user"), and the caller writes through the one descriptor it got, never
// through the name again. Any thread.
#pragma once

#include "platform/sys/FileDescriptor.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace vx {

enum class WriteOpen {
    New,      // made here; fails when anything has the name (O_CREAT | O_EXCL)
    Replace,  // made, or the plain file there emptied (O_CREAT | O_TRUNC)
    Keep,     // made (O_CREAT | O_EXCL), or the plain file there opened as it is
    Existing, // the plain file there opened as it is; fails when none is
};

struct WriteOpened {
    FileDescriptor File; // open for writing (and reading when asked); none on failure
    int Error = 0;       // errno of the failure, 0 on success
    bool Created = false;
    // In English, for the log and the user: why the file cannot be written
    // ("it is a link, and a write never follows one").
    std::string Why() const;
};

// `mode`: the rights of a file made here (under the umask). The folders
// above the last part are followed as the system follows them.
WriteOpened OpenForWriting(const std::filesystem::path& path, WriteOpen how, mode_t mode = 0600,
                           bool alsoRead = false);

// Writes all of `data` at the descriptor's position; 0, or the errno of the failure.
int WriteAllTo(int fd, std::string_view data);

} // namespace vx
