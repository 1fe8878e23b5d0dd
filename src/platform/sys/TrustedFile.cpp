// Owner and mode checks of files that decide which code runs, on open
// descriptors from the root down. Any thread.
#include "platform/sys/TrustedFile.h"

#include <acl/libacl.h>
#include <sys/acl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <type_traits>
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

// Whether every line of the group database that bears `gid` is named
// `ownerName` and names no member but it: a second line for the same number
// (groupadd -o) gives its members that group's rights as well.
bool OnlyOwnersGroupLines(gid_t gid, const std::string& ownerName)
{
    static std::mutex lock;
    std::lock_guard guard(lock);
    std::vector<char> buffer = LookupBuffer();
    bool alone = true;
    ::setgrent();
    for (;;) {
        group entry{};
        group* found = nullptr;
        const int error = ::getgrent_r(&entry, buffer.data(), buffer.size(), &found);
        if (error == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (error != 0 || !found)
            break;
        if (found->gr_gid != gid)
            continue;
        if (ownerName != found->gr_name) {
            alone = false;
            break;
        }
        for (char** member = found->gr_mem; alone && member && *member; ++member)
            alone = ownerName == *member;
        if (!alone)
            break;
    }
    ::endgrent();
    return alone;
}

std::string GroupName(gid_t gid)
{
    std::string name;
    std::vector<std::string> members;
    return ReadGroup(gid, name, members) ? name : std::to_string(gid);
}

struct AclDeleter {
    void operator()(void* acl) const { ::acl_free(acl); }
};
using AclHandle = std::unique_ptr<std::remove_pointer_t<acl_t>, AclDeleter>;

// Who but the owner may write what `fd` (any descriptor, O_PATH too) is,
// by its extended access list (`extendedList` tells whether it has one);
// empty when it has none or grants nobody else write. The group bits of the mode show only the list's mask then, so the
// mode alone does not tell. A named user may write only when root (or the
// owner named again); a group, the file's own or a named one, only when it
// is the owner's private group.
std::string AccessListReason(int fd, const struct stat& st, bool& extendedList)
{
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    const int extended = ::acl_extended_file(path.c_str());
    extendedList = extended != 0;
    if (extended == 0 || (extended < 0 && (errno == ENOTSUP || errno == EOPNOTSUPP))) {
        extendedList = false;
        return {};
    }
    if (extended < 0)
        return std::string("of an access list that cannot be read: ") + std::strerror(errno);
    const AclHandle acl(::acl_get_file(path.c_str(), ACL_TYPE_ACCESS));
    if (!acl)
        return std::string("of an access list that cannot be read: ") + std::strerror(errno);
    struct Grant {
        acl_tag_t tag;
        id_t id;
    };
    std::vector<Grant> writers;
    bool maskWrites = true;
    acl_entry_t entry = nullptr;
    for (int which = ACL_FIRST_ENTRY; ::acl_get_entry(acl.get(), which, &entry) == 1; which = ACL_NEXT_ENTRY) {
        acl_tag_t tag = ACL_UNDEFINED_TAG;
        acl_permset_t perms = nullptr;
        if (::acl_get_tag_type(entry, &tag) != 0 || ::acl_get_permset(entry, &perms) != 0)
            return "of an access list that cannot be read";
        const bool writes = ::acl_get_perm(perms, ACL_WRITE) == 1;
        if (tag == ACL_MASK) {
            maskWrites = writes;
            continue;
        }
        if (!writes || tag == ACL_USER_OBJ)
            continue;
        id_t id = 0;
        if (tag == ACL_USER || tag == ACL_GROUP) {
            void* qualifier = ::acl_get_qualifier(entry);
            if (!qualifier)
                return "of an access list that cannot be read";
            id = tag == ACL_USER ? *static_cast<uid_t*>(qualifier) : *static_cast<gid_t*>(qualifier);
            ::acl_free(qualifier);
        } else if (tag == ACL_GROUP_OBJ) {
            id = st.st_gid;
        }
        writers.push_back({tag, id});
    }
    for (const Grant& grant : writers) {
        // The mask bounds every entry but the owner's and the others'.
        if (!maskWrites && grant.tag != ACL_OTHER)
            continue;
        switch (grant.tag) {
        case ACL_USER:
            if (grant.id != 0 && grant.id != st.st_uid) {
                const std::string name = UserName(grant.id);
                return "writable by the user " + (name.empty() ? std::to_string(grant.id) : name) +
                       " through its access list";
            }
            break;
        case ACL_GROUP_OBJ:
        case ACL_GROUP:
            if (!IsPrivateGroup(grant.id, st.st_uid))
                return "writable by the group " + GroupName(grant.id) +
                       " through its access list, which is not its owner's alone";
            break;
        case ACL_OTHER:
            return "writable by others";
        default:
            break;
        }
    }
    return {};
}

// Who may change what `st` describes (open as `fd`); empty when nobody but
// this user or the system. A folder's sticky bit keeps those who may write
// it from moving or replacing what they do not own.
std::string OwnerAndModeReason(int fd, const struct stat& st)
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
    bool extendedList = false;
    if (std::string reason = AccessListReason(fd, st, extendedList); !reason.empty() || extendedList)
        return reason;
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
        std::string reason = OwnerAndModeReason(fd, st);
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

// A walk of a tree of files, each judged as it is found; a folder is
// walked once however many links lead to it.
class TreeWalk {
public:
    std::vector<RefusedCode> Refused;

    // `folder` and every folder above it, then all below it.
    void Folder(const std::filesystem::path& folder)
    {
        TrustedFile verdict = OpenTrustedFolder(folder);
        if (!verdict.Reason.empty()) {
            Refuse(folder, verdict.Reason, verdict.Changeable, false);
            return;
        }
        std::error_code ec;
        const std::filesystem::path real = std::filesystem::canonical(folder, ec);
        Below(verdict.Fd.Get(), ec ? folder : real, 0);
    }

private:
    std::vector<std::pair<dev_t, ino_t>> walked_;

    static bool Steers(const std::filesystem::path& file, mode_t mode)
    {
        const std::string name = file.filename().string();
        const bool code = S_ISDIR(mode) || (mode & 0111) != 0 || name.ends_with(".so") ||
                          name.find(".so.") != std::string::npos;
        return !code;
    }

    void Refuse(const std::filesystem::path& file, const std::string& reason, bool changeable, bool steers)
    {
        if (std::none_of(Refused.begin(), Refused.end(), [&](const RefusedCode& known) { return known.File == file.string(); }))
            Refused.push_back({file.string(), reason, changeable, steers});
    }

    // What a link at `link` leads to, wherever it is.
    void Target(const std::filesystem::path& link)
    {
        std::error_code ec;
        const std::filesystem::path real = std::filesystem::canonical(link, ec);
        if (ec) {
            Refuse(link, "a link that leads nowhere", false, true);
            return;
        }
        if (std::filesystem::is_directory(real, ec)) {
            Folder(real);
            return;
        }
        const TrustedFile verdict = OpenTrustedFile(real);
        if (!verdict.Reason.empty()) {
            struct stat st {};
            const bool steers = ::stat(real.c_str(), &st) != 0 || Steers(real, st.st_mode);
            Refuse(real, verdict.Reason, verdict.Changeable, steers);
        }
    }

    // Everything in the folder open as `folderFd` (judged already), shown as `shown`.
    void Below(int folderFd, const std::filesystem::path& shown, int depth)
    {
        struct stat self {};
        if (::fstat(folderFd, &self) != 0)
            return Refuse(shown, ErrorText(errno), false, false);
        const std::pair<dev_t, ino_t> key{self.st_dev, self.st_ino};
        if (std::find(walked_.begin(), walked_.end(), key) != walked_.end())
            return;
        walked_.push_back(key);
        if (depth > 64)
            return Refuse(shown, "nested too deep", false, false);
        std::vector<std::string> names;
        {
            const int listing = ::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            DIR* dir = listing < 0 ? nullptr : ::fdopendir(listing);
            if (!dir) {
                const int error = errno;
                if (listing >= 0)
                    ::close(listing);
                return Refuse(shown, "a folder that cannot be read: " + ErrorText(error), false, false);
            }
            while (const dirent* entry = ::readdir(dir)) {
                const std::string name = entry->d_name;
                if (name != "." && name != "..")
                    names.push_back(name);
            }
            ::closedir(dir);
        }
        std::sort(names.begin(), names.end());
        for (const std::string& name : names) {
            const std::filesystem::path path = shown / name;
            FileDescriptor entry(::openat(folderFd, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
            struct stat st {};
            if (entry.Get() < 0 || ::fstat(entry.Get(), &st) != 0) {
                if (errno != ENOENT)
                    Refuse(path, ErrorText(errno), false, true);
                continue;
            }
            if (S_ISLNK(st.st_mode)) {
                Target(path);
                continue;
            }
            if (std::string reason = OwnerAndModeReason(entry.Get(), st); !reason.empty()) {
                Refuse(path, reason, true, Steers(path, st.st_mode));
                continue;
            }
            if (S_ISDIR(st.st_mode))
                Below(entry.Get(), path, depth + 1);
        }
    }
};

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
    return OnlyOwnersGroupLines(group, ownerName) && !AnotherAccountsPrimaryGroup(group, owner);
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
    if (result.Reason = OwnerAndModeReason(fd.Get(), st); !result.Reason.empty()) {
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

std::vector<RefusedCode> JudgeTree(const std::filesystem::path& folder)
{
    TreeWalk walk;
    walk.Folder(folder);
    return std::move(walk.Refused);
}

void NoteCodeVerdict(const std::filesystem::path& file, const TrustedFile& verdict, bool steers)
{
    std::lock_guard guard(gRefusedLock);
    std::erase_if(gRefused, [&](const RefusedCode& known) { return known.File == file.string(); });
    // A file that is not there was not refused.
    if (!verdict.Reason.empty() && verdict.Reason != "missing")
        gRefused.push_back({file.string(), verdict.Reason, verdict.Changeable, steers});
}

std::vector<RefusedCode> RefusedCodeSoFar()
{
    std::lock_guard guard(gRefusedLock);
    return gRefused;
}

std::string RefusedCodeText(const RefusedCode& refused)
{
    if (refused.Steers) {
        if (refused.Changeable)
            return refused.File + " can be changed by other users of this computer (" + refused.Reason +
                   "): the program takes servers, addresses, secrets and code only from files that only you and the "
                   "system can change.";
        return refused.File + " cannot be read: " + refused.Reason + ".";
    }
    if (refused.Changeable)
        return refused.File + " can be changed by other users of this computer (" + refused.Reason +
               "): the program loads only code that only you and the system can change.";
    return refused.File + " cannot be loaded: " + refused.Reason + ".";
}

TrustedRead ReadTrustedFile(const std::filesystem::path& file, std::size_t maxBytes)
{
    TrustedRead result;
    TrustedFile verdict = OpenTrustedFile(file);
    if (verdict.Reason.empty()) {
        std::string bytes;
        char buffer[65536];
        for (;;) {
            const ssize_t got = ::read(verdict.Fd.Get(), buffer, sizeof buffer);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0) {
                verdict.Reason = ErrorText(errno);
                break;
            }
            if (got == 0)
                break;
            if (bytes.size() + static_cast<std::size_t>(got) > maxBytes) {
                verdict.Reason = "larger than " + std::to_string(maxBytes) + " bytes";
                break;
            }
            bytes.append(buffer, static_cast<std::size_t>(got));
        }
        if (verdict.Reason.empty()) {
            result.Present = true;
            result.Bytes = std::move(bytes);
        }
    }
    NoteCodeVerdict(file, verdict, /*steers=*/true);
    if (!verdict.Reason.empty() && verdict.Reason != "missing")
        result.Refusal = RefusedCodeText({file.string(), verdict.Reason, verdict.Changeable, true});
    return result;
}

KeyFile LoadTrustedKeyFile(const std::filesystem::path& file, KeyFileStyle style)
{
    const TrustedRead read = ReadTrustedFile(file);
    if (!read.Refusal.empty())
        throw std::runtime_error(read.Refusal);
    return KeyFile::Parse(read.Bytes, style);
}

} // namespace vx
