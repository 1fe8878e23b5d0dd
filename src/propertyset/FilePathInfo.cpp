/*
 * Looks the path up once, on construction, and splits its text, so the answers describe that
 * moment and are not refreshed.
 */
#include "propertyset/FilePathInfo.h"

#include <cerrno>
#include <sys/stat.h>

namespace sharbox {

FilePathInfo::FilePathInfo(std::string_view text)
{
    if (text.empty() || text.find('\0') != std::string_view::npos)
        return;
    const std::string path(text);
    struct stat st {};
    if (stat(path.c_str(), &st) == 0) {
        exists_ = true;
        isFile_ = S_ISREG(st.st_mode);
        usable_ = true;
    } else {
        // A missing file still counts as usable; only a name that is too long does not.
        usable_ = errno != ENAMETOOLONG;
    }
    if (!usable_)
        return;

    std::string clean;
    clean.reserve(path.size());
    for (const char c : path)
        if (c != '/' || clean.empty() || clean.back() != '/')
            clean += c;
    // "/a//b.tar.gz" gives folder "/a/", name "b.tar.gz" and extension ".gz"; ".conf" has no
    // extension.
    const auto slash = clean.rfind('/');
    folder_ = slash == std::string::npos ? std::string() : clean.substr(0, slash + 1);
    fileName_ = slash == std::string::npos ? clean : clean.substr(slash + 1);
    const auto dot = fileName_.rfind('.');
    if (dot != std::string::npos && dot > 0)
        extension_ = fileName_.substr(dot);
}

} // namespace sharbox
