// Owner and mode checks of files that decide which code runs, on open
// descriptors from the root down. Any thread.
#include "platform/sys/TrustedFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <mutex>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vx {

namespace {

// A buffer for the reentrant look-ups of the user and group databases.
std::vector<char> LookupBuffer()
{
    const long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    return std::vector<char>(size > 0 ? static_cast<std::size_t>(size) : 16384);
}

std::string UserName(uid_t uid)
{
    std::vector<char> buffer = LookupBuffer();
    passwd entry{};
    passwd* found = nullptr;
    while (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == ERANGE && buffer.size() < (1u << 20))
        buffer.resize(buffer.size() * 2);
    return found ? std::string(found->pw_name) : std::string();
}

// The group's name and members; false when there is no such group.
bool ReadGroup(gid_t gid, std::string& name, std::vector<std::string>& members)
{
    std::vector<char> buffer = LookupBuffer();
    group entry{};
    group* found = nullptr;
    while (::getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) == ERANGE && buffer.size() < (1u << 20))
        buffer.resize(buffer.size() * 2);
    if (!found)
        return false;
    name = found->gr_name;
    for (char** member = found->gr_mem; member && *member; ++member)
        members.emplace_back(*member);
    return true;
}

// Whether an account other than `owner` has `gid` as its primary group. The
// walk through the user database keeps one position for the whole process.
bool AnotherAccountsPrimaryGroup(gid_t gid, uid_t owner)
{
    static std::mutex lock;
    std::lock_guard guard(lock);
    std::vector<char> buffer = LookupBuffer();
    bool another = false;
    ::setpwent();
    for (;;) {
        passwd entry{};
        passwd* found = nullptr;
        const int error = ::getpwent_r(&entry, buffer.data(), buffer.size(), &found);
        if (error == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (error != 0 || !found)
            break;
        if (found->pw_gid == gid && found->pw_uid != owner) {
            another = true;
            break;
        }
    }
    ::endpwent();
    return another;
}

std::string GroupName(gid_t gid)
{
    std::string name;
    std::vector<std::string> members;
    return ReadGroup(gid, name, members) ? name : std::to_string(gid);
}

// Who may change what `st` describes; empty when nobody but this user or the
// system. A folder's sticky bit keeps those who may write it from moving or
// replacing what they do not own.
std::string OwnerAndModeReason(const struct stat& st)
{
    if (st.st_uid != ::geteuid() && st.st_uid != 0) {
        const std::string name = UserName(st.st_uid);
        return "owned by another user (" + (name.empty() ? std::to_string(st.st_uid) : name) + ")";
    }
    const bool sticky = S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) != 0;
    if (sticky)
        return {};
    if ((st.st_mode & S_IWOTH) != 0)
        return "writable by others";
    if ((st.st_mode & S_IWGRP) != 0 && !IsPrivateGroup(st.st_gid, st.st_uid))
        return "writable by its group " + GroupName(st.st_gid) + ", which is not its owner's alone";
    return {};
}

std::string ErrorText(int error)
{
    if (error == ENOENT)
        return "missing";
    if (error == ELOOP)
        return "a link";
    if (error == ENOTDIR)
        return "not a folder";
    return std::strerror(error);
}

// Opens every folder of `folder` (an absolute path without links) from the
// root down, each through the one above it, and judges each. The last one's
// descriptor in `last`; a reason for the first at fault, `itself` naming the
// folder's own, else "its folder <path> is <reason>".
std::string WalkFolders(const std::filesystem::path& folder, FileDescriptor& last, bool& changeable,
                        bool itself = false)
{
    changeable = false;
    std::filesystem::path walked = "/";
    FileDescriptor at(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    const auto judge = [&](int fd, int error) -> std::string {
        const bool own = itself && walked == folder;
        const std::string prefix = own ? std::string() : "its folder " + walked.string() + " is ";
        if (fd < 0)
            return prefix + ErrorText(error);
        struct stat st {};
        if (::fstat(fd, &st) != 0)
            return prefix + ErrorText(errno);
        if (!S_ISDIR(st.st_mode))
            return prefix + "not a folder";
        std::string reason = OwnerAndModeReason(st);
        if (reason.empty())
            return {};
        changeable = true;
        return prefix + reason;
    };
    if (std::string reason = judge(at.Get(), errno); !reason.empty())
        return reason;
    for (const std::filesystem::path& part : folder.relative_path()) {
        if (part.empty())
            continue;
        FileDescriptor next(::openat(at.Get(), part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        const int error = errno;
        walked /= part;
        if (std::string reason = judge(next.Get(), error); !reason.empty())
            return reason;
        at = std::move(next);
    }
    last = std::move(at);
    return {};
}

std::mutex gRefusedLock;
std::vector<RefusedCode> gRefused;

} // namespace

bool IsPrivateGroup(gid_t group, uid_t owner)
{
    const std::string ownerName = UserName(owner);
    std::string name;
    std::vector<std::string> members;
    if (ownerName.empty() || !ReadGroup(group, name, members) || name != ownerName)
        return false;
    for (const std::string& member : members)
        if (member != ownerName)
            return false;
    return !AnotherAccountsPrimaryGroup(group, owner);
}

TrustedFile OpenTrustedFile(const std::filesystem::path& file)
{
    TrustedFile result;
    std::error_code ec;
    const std::filesystem::path absolute = file.is_absolute() ? file : std::filesystem::absolute(file, ec);
    if (ec || !absolute.has_filename()) {
        result.Reason = "missing";
        return result;
    }
    const std::filesystem::path folder = std::filesystem::canonical(absolute.parent_path(), ec);
    if (ec) {
        result.Reason = "missing";
        return result;
    }
    FileDescriptor at;
    if (result.Reason = WalkFolders(folder, at, result.Changeable); !result.Reason.empty())
        return result;
    // O_NONBLOCK: a pipe put in its place must not hold the open.
    FileDescriptor fd(::openat(at.Get(), absolute.filename().c_str(),
                               O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (fd.Get() < 0) {
        result.Reason = ErrorText(errno);
        return result;
    }
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0) {
        result.Reason = ErrorText(errno);
        return result;
    }
    if (!S_ISREG(st.st_mode)) {
        result.Reason = "not a regular file";
        return result;
    }
    if (result.Reason = OwnerAndModeReason(st); !result.Reason.empty()) {
        result.Changeable = true;
        return result;
    }
    ::fcntl(fd.Get(), F_SETFL, ::fcntl(fd.Get(), F_GETFL) & ~O_NONBLOCK);
    result.Fd = std::move(fd);
    return result;
}

std::string UntrustedReason(const std::filesystem::path& file)
{
    std::error_code ec;
    const std::filesystem::path real = std::filesystem::canonical(file, ec);
    if (ec)
        return "missing";
    return OpenTrustedFile(real).Reason;
}

TrustedFile OpenTrustedFolder(const std::filesystem::path& folder)
{
    TrustedFile result;
    std::error_code ec;
    const std::filesystem::path real = std::filesystem::canonical(folder, ec);
    if (ec) {
        result.Reason = "missing";
        return result;
    }
    FileDescriptor last;
    result.Reason = WalkFolders(real, last, result.Changeable, /*itself=*/true);
    if (result.Reason.empty())
        result.Fd = std::move(last);
    return result;
}

std::string UntrustedFolderReason(const std::filesystem::path& folder) { return OpenTrustedFolder(folder).Reason; }

void NoteCodeVerdict(const std::filesystem::path& file, const TrustedFile& verdict)
{
    std::lock_guard guard(gRefusedLock);
    std::erase_if(gRefused, [&](const RefusedCode& known) { return known.File == file.string(); });
    // A file that is not there was not refused.
    if (!verdict.Reason.empty() && verdict.Reason != "missing")
        gRefused.push_back({file.string(), verdict.Reason, verdict.Changeable});
}

std::vector<RefusedCode> RefusedCodeSoFar()
{
    std::lock_guard guard(gRefusedLock);
    return gRefused;
}

std::string RefusedCodeText(const RefusedCode& refused)
{
    if (refused.Changeable)
        return refused.File + " can be changed by other users of this computer (" + refused.Reason +
               "): the program loads only code that only you and the system can change.";
    return refused.File + " cannot be loaded: " + refused.Reason + ".";
}

} // namespace vx
