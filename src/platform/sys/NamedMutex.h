// A mutex that excludes across processes by file: it is keyed by the
// canonical path of the file it guards, so every spelling of one file names
// one mutex. Between processes it is an flock on a lock file in the user's
// runtime folder (released by the kernel when a holder dies); inside a
// process it is recursive per thread, like a system mutex. Without a path it
// is a plain recursive mutex of this object; by name it excludes every
// holder of that name in the user's processes.
#pragma once

#include "platform/sys/WaitableHandle.h"

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

namespace vx {

class NamedMutex : public WaitableHandle {
public:
    explicit NamedMutex(const std::filesystem::path& guarded = {});
    // A mutex known by a name rather than by a file (any text).
    struct Name {
        std::string value;
    };
    explicit NamedMutex(const Name& name);
    ~NamedMutex() override;

    bool Wait(std::chrono::milliseconds timeout) override;
    void Release() override;

    // After a failed wait: the system error that kept the lock file from being
    // made (the failure was then no time-out), else 0.
    int LockFileError() const;

    // The key of the mutex (the canonical path); empty for an unnamed one.
    const std::string& Key() const;

    // Folder of the lock files: $XDG_RUNTIME_DIR/kelvo/locks when that
    // folder exists, else kelvo/locks in the user's cache folder.
    static std::filesystem::path LockFolder();

    class PathLock;

private:
    std::shared_ptr<PathLock> path_;
    std::unique_ptr<std::recursive_timed_mutex> local_;
};

} // namespace vx
