// XDG base folders from the environment. Any thread.
#include "platform/sys/XdgFolder.h"

#include "platform/com/Errors.h"
#include "platform/sys/TrustedFile.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vx {

namespace {

// An account without a home gets a folder of this process's own making in
// the temporary folder, under a name nobody could guess: never a name there
// that another account could have made first and own.
std::filesystem::path HomelessFolder()
{
    static const std::filesystem::path folder = [] {
        const char* tmp = std::getenv("TMPDIR");
        std::string name = std::string(tmp && tmp[0] == '/' ? tmp : "/tmp") + "/kelvo-home-XXXXXX";
        if (!mkdtemp(name.data()))
            throw Exception("There is no home folder, and no private folder can be made in its place: " +
                            std::string(std::strerror(errno)));
        return std::filesystem::path(name);
    }();
    return folder;
}

std::filesystem::path HomeFolder()
{
    if (const char* home = std::getenv("HOME"); home && home[0] == '/')
        return home;
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && pw->pw_dir[0] == '/')
        return pw->pw_dir;
    return HomelessFolder();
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

std::optional<std::filesystem::path> RuntimeFolder()
{
    // Only a folder that is there: a name of one that is not could be made
    // by anyone who may write where it would be. And only the user's own,
    // that nobody else can write or move away (every folder above it judged
    // as code's are): a variable left from another account (su without -)
    // names that account's.
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/') {
        struct stat st {};
        if (stat(runtime, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
            (st.st_mode & S_IWOTH) == 0 && UntrustedFolderReason(runtime).empty())
            return std::filesystem::path(runtime);
    }
    return std::nullopt;
}

std::filesystem::path ProgramRuntimeFolder()
{
    if (const std::optional<std::filesystem::path> runtime = RuntimeFolder())
        return *runtime / "kelvo";
    return XdgFolder(XdgKind::Cache) / "kelvo";
}

void EnsurePrivateFolder(const std::filesystem::path& folder)
{
    const auto fail = [&](const std::string& what) {
        throw Exception("The folder " + folder.string() + " " + what);
    };
    struct stat st {};
    if (lstat(folder.c_str(), &st) != 0) {
        if (errno != ENOENT || (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST))
            fail(std::string("cannot be made: ") + std::strerror(errno));
        if (lstat(folder.c_str(), &st) != 0)
            fail(std::string("cannot be inspected: ") + std::strerror(errno));
    }
    if (!S_ISDIR(st.st_mode))
        fail("is not a folder");
    if (st.st_uid != geteuid())
        fail("belongs to another user");
    if ((st.st_mode & 077) != 0 && chmod(folder.c_str(), 0700) != 0)
        fail(std::string("cannot be made private: ") + std::strerror(errno));
}

} // namespace vx
