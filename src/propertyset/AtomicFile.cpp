/*
 * Passes writes and the removal of leftovers on to the platform layer, and reads whole files
 * itself under a size limit that is checked before and during the read.
 */
#include "propertyset/AtomicFile.h"

#include "platform/sys/AtomicFile.h"
#include "platform/sys/FileDescriptor.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sharbox {

using vx::FileDescriptor;

void RemoveStaleTemporaries(const std::filesystem::path& path) { vx::RemoveStaleTemporaries(path); }

int WriteFileAtomically(const std::filesystem::path& path, ByteView data)
{
    return vx::WriteFileAtomically(path, std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
}

std::optional<std::string> ReadWholeFile(const std::filesystem::path& path, std::size_t limit, int& error)
{
    error = 0;
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.Get() < 0) {
        error = errno;
        return std::nullopt;
    }
    struct stat st {};
    // Asks the open descriptor, not the path, so the answers concern the file being read even if
    // the path is replaced meanwhile.
    if (::fstat(fd.Get(), &st) != 0) {
        error = errno;
        return std::nullopt;
    }
    // A directory can be opened read-only, so it has to be caught here. Other files that are not
    // regular report the same error.
    if (!S_ISREG(st.st_mode)) {
        error = EISDIR;
        return std::nullopt;
    }
    if (static_cast<std::uint64_t>(st.st_size) > limit) {
        error = EFBIG;
        return std::nullopt;
    }
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(st.st_size));
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd.Get(), buffer, sizeof buffer);
        if (n < 0) {
            // A signal interrupted the read before any data came; this is no failure of the file.
            if (errno == EINTR)
                continue;
            error = errno;
            return std::nullopt;
        }
        if (n == 0)
            break;
        // The file may have grown since its size was taken, so the limit is checked again before
        // each append. Exactly limit bytes still pass.
        if (bytes.size() + static_cast<std::size_t>(n) > limit) {
            error = EFBIG;
            return std::nullopt;
        }
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    return bytes;
}

} // namespace sharbox
