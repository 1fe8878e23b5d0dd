/*
 * Splits a location text at its password mark and tests whether the path part can hold a file,
 * making its folder first if asked.
 */
#include "propertyset/SaveLocation.h"

#include "propertyset/DirectoryChain.h"
#include "propertyset/FilePathInfo.h"

#include <sys/stat.h>

namespace sharbox {

LocationText SplitLocation(vx::WideStringView text)
{
    // Only the first mark splits: "a?b?c" gives the path "a" and the password "b?c".
    const auto mark = text.find(u'?');
    if (mark == vx::WideStringView::npos)
        return {vx::WideString(text), {}};
    return {vx::WideString(text.substr(0, mark)), vx::WideString(text.substr(mark + 1))};
}

bool CheckLocation(std::string_view path, bool createFolders)
{
    // An embedded NUL would cut the path short in the C calls.
    if (path.empty() || path.find('\0') != std::string_view::npos)
        return false;
    if (createFolders) {
        const auto slash = path.rfind('/');
        // A slash at index 0 means the root folder, which needs no creating.
        if (slash != std::string_view::npos && slash > 0) {
            const std::string folder(path.substr(0, slash));
            CreateDirectoryChain(folder);
            struct stat st {};
            if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
                return false;
        }
    }
    return FilePathInfo(path).IsUsable();
}

} // namespace sharbox
