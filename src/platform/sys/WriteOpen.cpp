#include "platform/sys/WriteOpen.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vx {

namespace {

// A special file at the name: told apart from the system's own errors.
constexpr int kNotPlain = EINVAL;
// A file there of another user's: no error open(2) gives, so told apart too.
constexpr int kOthers = EBADE;

WriteOpened Open(const std::filesystem::path& path, int flags, mode_t mode)
{
    WriteOpened result;
    // Without O_NONBLOCK a FIFO at the name would hold the open until
    // someone reads it; a plain file does not heed the flag.
    result.File = FileDescriptor(::open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode));
    if (result.File.Get() < 0) {
        result.Error = errno;
        return result;
    }
    struct stat st {};
    if (::fstat(result.File.Get(), &st) != 0)
        result.Error = errno;
    else if (!S_ISREG(st.st_mode))
        result.Error = kNotPlain;
    // Written into only when it is the user's, or made here: a name another
    // account made first (in a shared folder, between a check and this
    // open) would get the data and keep it readable to that account.
    else if ((flags & O_EXCL) == 0 && st.st_uid != ::geteuid())
        result.Error = kOthers;
    if (result.Error != 0) {
        result.File.Close();
        return result;
    }
    const int status = ::fcntl(result.File.Get(), F_GETFL);
    if (status == -1 || ::fcntl(result.File.Get(), F_SETFL, status & ~O_NONBLOCK) != 0) {
        result.Error = errno;
        result.File.Close();
    }
    return result;
}

} // namespace

std::string WriteOpened::Why() const
{
    switch (Error) {
    case 0: return {};
    case ELOOP: return "it is a link, and a write never follows one";
    case kNotPlain: return "it is not a plain file";
    case kOthers: return "it belongs to another user";
    case ENXIO: return "it is not a plain file";
    default: return std::strerror(Error);
    }
}

WriteOpened OpenForWriting(const std::filesystem::path& path, WriteOpen how, mode_t mode, bool alsoRead)
{
    const int access = alsoRead ? O_RDWR : O_WRONLY;
    switch (how) {
    case WriteOpen::New: {
        WriteOpened made = Open(path, access | O_CREAT | O_EXCL, mode);
        made.Created = made.Error == 0;
        return made;
    }
    case WriteOpen::Replace:
        // Emptied only once it is known to be a plain file.
        if (WriteOpened there = Open(path, access, mode); there.Error != ENOENT) {
            if (there.Error == 0 && ::ftruncate(there.File.Get(), 0) != 0) {
                there.Error = errno;
                there.File.Close();
            }
            return there;
        }
        return OpenForWriting(path, WriteOpen::New, mode, alsoRead);
    case WriteOpen::Keep: {
        WriteOpened made = OpenForWriting(path, WriteOpen::New, mode, alsoRead);
        if (made.Error != EEXIST)
            return made;
        return Open(path, access, mode);
    }
    case WriteOpen::Existing: return Open(path, access, mode);
    }
    return {FileDescriptor(), EINVAL, false};
}

int WriteAllTo(int fd, std::string_view data)
{
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

} // namespace vx
