// Runs a piece of a test where file modes bind. For an ordinary user that is
// here and now; for root (as CI runs) it is a child process that hands the
// test's folder to an unprivileged uid and drops to it first. The child's
// failures fail the calling test. Main thread only.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>
#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vxtest {

// `prepare` runs first with the caller's rights (loading modules the
// unprivileged user could not read); `body` runs with the user's.
inline void RunUnprivileged(const std::filesystem::path& folder, const std::function<void()>& prepare,
                            const std::function<void()>& body)
{
    if (geteuid() != 0) {
        prepare();
        body();
        return;
    }
    std::fflush(nullptr);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const passwd* nobody = getpwnam("nobody");
        const uid_t uid = nobody ? nobody->pw_uid : 65534;
        const gid_t gid = nobody ? nobody->pw_gid : 65534;
        prepare();
        // The runtime folder of the user: lock files live there.
        const std::filesystem::path run = folder / "run-unprivileged";
        std::filesystem::create_directories(run);
        std::filesystem::permissions(run, std::filesystem::perms::owner_all);
        setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
        std::error_code ec;
        (void)!lchown(folder.c_str(), uid, gid);
        for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, ec))
            (void)!lchown(entry.path().c_str(), uid, gid);
        if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0) {
            std::fprintf(stderr, "cannot drop to uid %u\n", static_cast<unsigned>(uid));
            std::_Exit(2);
        }
        body();
        std::fflush(nullptr);
        std::_Exit(testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // The folder is the caller's again: root loads no module and reads no
    // class registry that another user could have changed.
    std::error_code ec;
    (void)!lchown(folder.c_str(), geteuid(), getegid());
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, ec))
        (void)!lchown(entry.path().c_str(), geteuid(), getegid());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the unprivileged part failed (status " << status
                                                               << ")";
}

// Lets the unprivileged user read a file in the test program's own temporary
// folders (the class registry): the file becomes readable and its folders
// below the temporary folder searchable. Only for root, in the child.
inline void ShareWithUnprivileged(const std::filesystem::path& file)
{
    if (geteuid() != 0)
        return;
    namespace fs = std::filesystem;
    const fs::path tmp = fs::temp_directory_path();
    std::error_code ec;
    fs::permissions(file, fs::perms::others_read, fs::perm_options::add, ec);
    for (fs::path p = file.parent_path(); p.has_relative_path() && p != tmp; p = p.parent_path()) {
        if (std::mismatch(tmp.begin(), tmp.end(), p.begin(), p.end()).first != tmp.end())
            break; // outside the temporary folder: left as it is
        fs::permissions(p, fs::perms::others_exec, fs::perm_options::add, ec);
    }
}

// Whether the account database makes `group` the private group of `owner`:
// named after the owner, with no other member, and no other account's
// primary group. Read here from the database itself: a test that asked the
// code under test would skip its private-group cases whenever that code went
// wrong.
inline bool OwnersPrivateGroup(gid_t group, uid_t owner)
{
    const passwd* account = getpwuid(owner);
    if (!account)
        return false;
    const std::string ownerName = account->pw_name;
    const struct group* entry = getgrgid(group);
    if (!entry || entry->gr_name != ownerName)
        return false;
    for (char** member = entry->gr_mem; member && *member; ++member)
        if (*member != ownerName)
            return false;
    bool another = false;
    setpwent();
    while (const passwd* other = getpwent())
        another = another || (other->pw_gid == group && other->pw_uid != owner);
    endpwent();
    return !another;
}

// A group the caller may give its files that is not the caller's alone
// (root: the group of nobody; another user: a supplementary group of its own
// that others belong to), or none where it has no such group.
inline std::optional<gid_t> SharedGroup()
{
    if (geteuid() == 0) {
        const passwd* nobody = getpwnam("nobody");
        return nobody ? nobody->pw_gid : 65534;
    }
    const int count = getgroups(0, nullptr);
    std::vector<gid_t> groups(static_cast<std::size_t>(std::max(count, 0)));
    if (count > 0 && getgroups(count, groups.data()) == count)
        for (const gid_t group : groups)
            if (!OwnersPrivateGroup(group, geteuid()))
                return group;
    return std::nullopt;
}

} // namespace vxtest
