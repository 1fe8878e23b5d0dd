// XDG base folders from the environment. Any thread.
#include "platform/sys/XdgFolder.h"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

namespace vx {

namespace {

std::filesystem::path HomeFolder()
{
    if (const char* home = std::getenv("HOME"); home && home[0] == '/')
        return home;
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && pw->pw_dir[0] == '/')
        return pw->pw_dir;
    return "/tmp";
}

} // namespace

std::filesystem::path XdgFolder(XdgKind kind)
{
    const char* variable = "XDG_DATA_HOME";
    std::filesystem::path fallback = ".local/share";
    switch (kind) {
    case XdgKind::Data:
        break;
    case XdgKind::Config:
        variable = "XDG_CONFIG_HOME";
        fallback = ".config";
        break;
    case XdgKind::Cache:
        variable = "XDG_CACHE_HOME";
        fallback = ".cache";
        break;
    }
    if (const char* value = std::getenv(variable); value && value[0] == '/')
        return value;
    return HomeFolder() / fallback;
}

} // namespace vx
