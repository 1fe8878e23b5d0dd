/*
 * Reads and writes whole files through POSIX descriptors and turns failures into exceptions with
 * the path and the system's reason. FileHandle owns the descriptor, so it is closed on the
 * throwing paths too.
 */
#include "VxCommon/VxFileIO.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vx {

namespace {

// Closes the descriptor when the holder goes.
class FileHandle {
public:
    explicit FileHandle(int fd) : fd_(fd) {}
    ~FileHandle()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    // A copy would close the same descriptor twice.
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    int Get() const { return fd_; }
    // Closes now and reports whether the close went well.
    bool Close()
    {
        const int fd = fd_;
        // Cleared first, so the destructor does not close a number the system may have given out
        // again.
        fd_ = -1;
        return ::close(fd) == 0;
    }

private:
    int fd_;
};

[[noreturn]] void RaiseFileError(const char* what, const std::string& path, int error)
{
    throw Exception(std::string(what) + " \"" + path + "\". " + std::strerror(error));
}

} // namespace

std::string ReadFileBytes(const std::string& path)
{
    FileHandle file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.Get() < 0)
        RaiseFileError("Cannot open file", path, errno);
    struct stat st {};
    if (::fstat(file.Get(), &st) != 0)
        RaiseFileError("Cannot open file", path, errno);
    // Opening a directory read-only can succeed, so it is refused here as an open error.
    if (S_ISDIR(st.st_mode))
        RaiseFileError("Cannot open file", path, EISDIR);
    std::string bytes;
    char buffer[64 * 1024];
    for (;;) {
        // Reads until end of file and does not rely on the size from fstat.
        const ssize_t n = ::read(file.Get(), buffer, sizeof buffer);
        if (n < 0) {
            // A signal interrupted the call before any data arrived, so it is repeated.
            if (errno == EINTR)
                continue;
            RaiseFileError("Cannot read file", path, errno);
        }
        if (n == 0)
            break;
        bytes.append(buffer, static_cast<size_t>(n));
    }
    return bytes;
}

void WriteFileBytes(const std::string& path, std::string_view bytes)
{
    FileHandle file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (file.Get() < 0)
        RaiseFileError("Cannot create file", path, errno);
    while (!bytes.empty()) {
        const ssize_t n = ::write(file.Get(), bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            RaiseFileError("Cannot write file", path, errno);
        }
        // write may accept less than asked: if 4 of 10 bytes go out, the next round sends the
        // other 6.
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    // Closed explicitly because a delayed write error may only show up here, and the destructor
    // would ignore it.
    if (!file.Close())
        RaiseFileError("Cannot write file", path, errno);
}

} // namespace vx
