/*
 * Tries mkdir on the whole path first and recurses to the parent only when that fails for a
 * missing folder, so an existing parent costs a single call.
 */
#include "propertyset/DirectoryChain.h"

#include <cerrno>
#include <string>
#include <sys/stat.h>

namespace sharbox {

int CreateDirectoryChain(std::string_view path)
{
    while (path.size() > 1 && path.back() == '/')
        path.remove_suffix(1);
    if (path.empty() || path.find('\0') != std::string_view::npos)
        return EINVAL;
    const std::string folder(path);
    if (mkdir(folder.c_str(), 0777) == 0 || errno == EEXIST)
        return 0;
    if (errno != ENOENT)
        return errno;
    const auto separator = path.rfind('/');
    if (separator == std::string_view::npos || separator == 0)
        return EINVAL;
    // With only a present, a/b/c makes a/b here and c below.
    if (CreateDirectoryChain(path.substr(0, separator)) != 0)
        return EINVAL;
    if (mkdir(folder.c_str(), 0777) == 0 || errno == EEXIST)
        return 0;
    return errno;
}

} // namespace sharbox
