// A file made immutable for a test's scope, as `chattr +i` does. Any thread.
#pragma once

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <string>
#include <utility>

namespace vxtest {

// A file made immutable: nobody writes it or renames over it, root neither.
// Set false where the file system has no such flag.
class ImmutableFile {
public:
    explicit ImmutableFile(std::string file) : file_(std::move(file)) { set = Flag(true); }
    ~ImmutableFile()
    {
        if (set)
            (void)Flag(false);
    }
    bool set = false;

private:
    bool Flag(bool on) const
    {
        const int fd = ::open(file_.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return false;
        int flags = 0;
        bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        ::close(fd);
        return done;
    }
    std::string file_;
};

} // namespace vxtest
