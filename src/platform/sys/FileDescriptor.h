// FileDescriptor: owns one open POSIX file descriptor and closes it when it
// goes. Any thread.
#pragma once

#include <cerrno>
#include <unistd.h>

namespace vx {

class FileDescriptor {
public:
    explicit FileDescriptor(int fd = -1) noexcept : fd_(fd) {}
    ~FileDescriptor() { Close(); }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.Release()) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept
    {
        if (this != &other) {
            Close();
            fd_ = other.Release();
        }
        return *this;
    }

    // Hands the descriptor over to the caller; this one then holds none.
    int Release() noexcept
    {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

    int Get() const noexcept { return fd_; }
    // 0, or the error of close().
    int Close() noexcept
    {
        if (fd_ < 0)
            return 0;
        const int result = ::close(fd_);
        fd_ = -1;
        return result == 0 ? 0 : errno;
    }

private:
    int fd_;
};

} // namespace vx
