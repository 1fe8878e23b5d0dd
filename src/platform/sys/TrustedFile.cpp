// Owner and mode checks of files that decide which code runs. Any thread.
#include "platform/sys/TrustedFile.h"

#include <sys/stat.h>
#include <unistd.h>

namespace vx {

namespace {

// Owner and mode of what `st` describes; empty when both are safe.
std::string OwnerAndModeReason(const struct stat& st)
{
    if (st.st_uid != geteuid() && st.st_uid != 0)
        return "owned by another user";
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return "writable by others";
    return {};
}

} // namespace

std::string UntrustedFolderReason(const std::filesystem::path& folder)
{
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0)
        return "missing";
    if (!S_ISDIR(st.st_mode))
        return "not a folder";
    return OwnerAndModeReason(st);
}

std::string UntrustedReason(const std::filesystem::path& file)
{
    std::error_code ec;
    const std::filesystem::path real = std::filesystem::canonical(file, ec);
    struct stat st {};
    if (ec || ::stat(real.c_str(), &st) != 0)
        return "missing";
    if (!S_ISREG(st.st_mode))
        return "not a regular file";
    if (std::string reason = OwnerAndModeReason(st); !reason.empty())
        return reason;
    if (std::string reason = UntrustedFolderReason(real.parent_path()); !reason.empty())
        return "its folder " + reason;
    return {};
}

} // namespace vx
