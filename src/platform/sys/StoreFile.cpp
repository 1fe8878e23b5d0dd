// Reading, setting aside and reporting the stores of the user's data. Any
// thread; the problem handler is kept under a lock and called outside it.
#include "platform/sys/StoreFile.h"

#include "platform/log/DebugLog.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace vx {

namespace {

// The log's kind of an error line.
constexpr std::uint8_t kStoreErrorKind = 2;

std::mutex gProblemMutex;
std::vector<StoreProblem> gPending;
StoreProblemHandler gHandler;

} // namespace

std::string StoreFileRead::Why() const
{
    if (State != StoreFileState::Unreadable)
        return {};
    return std::strerror(Error ? Error : EIO);
}

StoreFileRead ReadStoreFile(const std::filesystem::path& file, std::size_t maxBytes)
{
    StoreFileRead result;
    const auto unreadable = [&result](int error) {
        result.State = StoreFileState::Unreadable;
        result.Error = error;
        result.Bytes.clear();
        return result;
    };
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENOENT) {
            // A dangling link is a file that is not there to read, not a missing one.
            struct stat st {};
            if (::lstat(file.c_str(), &st) == 0)
                return unreadable(ENOENT);
            return result;
        }
        return unreadable(errno);
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return unreadable(errno);
    if (S_ISDIR(st.st_mode))
        return unreadable(EISDIR);
    if (!S_ISREG(st.st_mode))
        return unreadable(EINVAL);
    if (static_cast<std::uintmax_t>(st.st_size) > maxBytes)
        return unreadable(EFBIG);
    result.Bytes.resize(static_cast<std::size_t>(st.st_size));
    std::size_t done = 0;
    for (;;) {
        if (done == result.Bytes.size()) {
            if (result.Bytes.size() >= maxBytes)
                break;
            // The file grew since it was looked at.
            result.Bytes.resize(std::min(maxBytes, result.Bytes.size() + 4096));
        }
        const ssize_t n = ::read(fd, result.Bytes.data() + done, result.Bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return unreadable(errno);
        }
        if (n == 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    result.Bytes.resize(done);
    result.State = StoreFileState::Read;
    return result;
}

StoreAsideName NumberedAside(std::string suffix)
{
    return [suffix = std::move(suffix)](const std::string& file, int n) {
        return file + suffix + (n == 1 ? std::string() : "." + std::to_string(n));
    };
}

namespace {

// Renames without replacing: false with errno EEXIST when the name is taken.
bool RenameNew(const std::string& from, const std::string& to)
{
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // A file system without the flag: a new name only.
    struct stat st {};
    if (::lstat(to.c_str(), &st) == 0) {
        errno = EEXIST;
        return false;
    }
    return std::rename(from.c_str(), to.c_str()) == 0;
}

bool Exists(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

} // namespace

std::string SetStoreAside(const std::filesystem::path& file, const StoreAsideName& nameOf, std::string& why,
                          std::initializer_list<std::string_view> companions)
{
    const std::string from = file.string();
    for (int n = 1; n < 1000; ++n) {
        const std::string kept = nameOf(from, n);
        // A name is free only when none of the companions' names is taken either.
        bool taken = false;
        for (std::string_view companion : companions)
            taken = taken || Exists(kept + std::string(companion));
        if (taken)
            continue;
        if (!RenameNew(from, kept)) {
            if (errno == EEXIST)
                continue;
            why = std::strerror(errno);
            return {};
        }
        std::vector<std::string> moved;
        for (std::string_view companion : companions) {
            const std::string part = from + std::string(companion);
            if (!Exists(part))
                continue;
            if (!RenameNew(part, kept + std::string(companion))) {
                // The file goes back with what belongs to it, rather than
                // leaving a new store to take up its log.
                why = std::strerror(errno);
                for (const std::string& back : moved)
                    RenameNew(kept + back, from + back);
                RenameNew(kept, from);
                return {};
            }
            moved.emplace_back(companion);
        }
        return kept;
    }
    why = "too many earlier copies";
    return {};
}

void ReportStoreProblem(StoreProblem problem)
{
    DebugLogWrite("the store " + problem.File + " cannot be " + (problem.Saving ? "saved: " : "opened: ") + problem.Why,
                  kStoreErrorKind);
    StoreProblemHandler handler;
    {
        std::lock_guard lock(gProblemMutex);
        if (!gHandler) {
            gPending.push_back(std::move(problem));
            return;
        }
        handler = gHandler;
    }
    handler(problem);
}

void SetStoreProblemHandler(StoreProblemHandler handler)
{
    std::vector<StoreProblem> pending;
    {
        std::lock_guard lock(gProblemMutex);
        gHandler = std::move(handler);
        if (!gHandler)
            return;
        pending.swap(gPending);
        handler = gHandler;
    }
    for (const StoreProblem& problem : pending)
        handler(problem);
}

} // namespace vx
