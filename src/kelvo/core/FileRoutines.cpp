// File and folder routines. Any thread.
#include "kelvo/core/FileRoutines.h"

#include "VxCommon/VxDebug.h"
#include "platform/com/ModuleLoader.h"

#include <algorithm>
#include <fcntl.h>
#include <fstream>
#include <sys/file.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace vx::host {

// Path, lock, name-cleaning, writing and deletion helpers built on std::filesystem and POSIX
// calls, keeping no state between calls. Failures come back as return values, except in
// WriteUTF8File, which throws. Names are compared by resolving both with GetLongPath, which
// ReadFileVersionInfo also relies on. DeleteFolderTree makes two passes: FolderTreeDeletable first
// walks the tree, asking IsFileInUse about its files, and only when that succeeds does RemoveTree
// start deleting.
std::string GetLongPath(const std::string& path)
{
    if (path.empty())
        return path;
    std::error_code ec;
    const fs::path p = fs::weakly_canonical(fs::absolute(path, ec), ec);
    return ec ? path : p.string();
}

bool SameFileName(const std::string& a, const std::string& b) { return GetLongPath(a) == GetLongPath(b); }

std::string GetShortPath(const std::string& path) { return path; }

std::int64_t FileSizeByName(const std::string& fileName)
{
    std::error_code ec;
    const fs::path full = fs::absolute(fileName, ec);
    // A folder or device gives -1 just as a missing file does; a link is measured by its target.
    if (ec || !fs::is_regular_file(full, ec))
        return -1;
    const auto size = fs::file_size(full, ec);
    return ec ? -1 : static_cast<std::int64_t>(size);
}

bool IsFileInUse(const std::string& fileName)
{
    // Only a lock says so: a read-only file or one without rights for us is
    // not in use (whether it can go is its folder's business).
    const int fd = open(fileName.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    // O_NOFOLLOW makes a link fail here, so a link counts as not in use whatever its target's
    // state. O_NONBLOCK keeps a FIFO without a writer from hanging the open.
    if (fd < 0)
        return false;
    bool inUse = flock(fd, LOCK_EX | LOCK_NB) != 0;
    if (!inUse) {
        // flock does not see fcntl record locks on a local file, so they are asked for separately.
        // A zero l_len covers the whole file, and a write probe conflicts with read locks too.
        // F_GETLK takes no lock; it sets l_type to F_UNLCK when nothing conflicts.
        struct flock probe{};
        probe.l_type = F_WRLCK;
        probe.l_whence = SEEK_SET;
        inUse = fcntl(fd, F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
        flock(fd, LOCK_UN);
    }
    close(fd);
    return inUse;
}

bool HasUpperCase(WideStringView text) { return WideLowerCase(text) != text; }

void WriteUTF8File(WideStringView text, const std::string& fileName)
{
    std::ofstream out(fileName, std::ios::binary | std::ios::trunc);
    if (!out)
        throw Exception("Cannot create file " + fileName);
    const std::string bytes = WideToUtf8(text);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Pushes buffered bytes out now, so that a failed write shows in the check below; the
    // destructor would swallow it.
    out.flush();
    if (!out)
        throw Exception("Cannot write file " + fileName);
}

namespace {

template <class Char>
bool InvalidFileChar(Char c)
{
    // These are all ASCII, so the byte-wise version cannot hit part of a multibyte UTF-8
    // character. The slash is among them: pass a single name, not a whole path.
    switch (c) {
    case '/': case '\\': case ':': case '*': case '?': case '"': case '<': case '>': case '|':
        return true;
    default:
        return false;
    }
}

} // namespace

WideString ReplaceInvalidFileChars(WideStringView text)
{
    WideString out(text);
    std::replace_if(out.begin(), out.end(), InvalidFileChar<char16_t>, u'_');
    return out;
}

std::string ReplaceInvalidFileChars(std::string_view text)
{
    std::string out(text);
    std::replace_if(out.begin(), out.end(), InvalidFileChar<char>, '_');
    return out;
}

std::string MakeUniqueFileName(const std::string& path)
{
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    const std::string name = ReplaceInvalidFileChars(std::string_view(path).substr(folder.size()));
    std::error_code ec;
    if (!folder.empty())
        fs::create_directories(folder, ec);
    const size_t dot = name.rfind('.');
    // "a.tar.gz" splits into "a.tar" and ".gz", giving "a.tar_1.gz"; a leading dot starts no
    // extension, so ".profile" becomes ".profile_1".
    const std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
    const std::string extension = name.substr(stem.size());
    std::string candidate = folder + name;
    // symlink_status does not follow links, so a dangling link also counts as a taken name.
    for (int n = 1; fs::exists(fs::symlink_status(candidate, ec)); ++n)
        candidate = folder + stem + "_" + std::to_string(n) + extension;
    return candidate;
}

namespace {

bool DeletableFolder(const std::string& folder)
{
    // Removing an entry needs write and search rights on its folder, not rights on the entry
    // itself.
    return access(folder.c_str(), W_OK | X_OK) == 0;
}

// Every entry below the folder could go now: no file is locked and every
// folder whose entries go lets us remove them.
bool TreeDeletable(const std::string& folder)
{
    if (!DeletableFolder(folder)) {
        DebugMsg(kDebugError, "cannot delete in %s", folder.c_str());
        return false;
    }
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        const std::string path = entry.path().string();
        // A link to a folder is treated as a file, so the walk never leaves the tree.
        if (entry.is_directory(ec) && !entry.is_symlink(ec)) {
            if (!TreeDeletable(path))
                return false;
        } else if (IsFileInUse(path)) {
            DebugMsg(kDebugError, "cannot delete %s: it is in use", path.c_str());
            return false;
        }
    }
    // A folder that cannot be listed skips the loop with ec set, and so counts as not deletable.
    return !ec;
}

bool RemoveTree(const std::string& folder)
{
    std::error_code ec;
    // Collected first, because deleting while iterating leaves it unspecified what the iterator
    // still returns.
    std::vector<fs::directory_entry> entries;
    for (const auto& entry : fs::directory_iterator(folder, ec))
        entries.push_back(entry);
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return a.path().filename() < b.path().filename(); });
    for (const auto& entry : entries) {
        const std::string path = entry.path().string();
        if (entry.is_directory(ec) && !entry.is_symlink(ec)) {
            if (!RemoveTree(path))
                return false;
            continue;
        }
        // remove returns false without an error when the entry is already gone; that stops the
        // deletion too.
        if (!fs::remove(entry.path(), ec) || ec) {
            DebugMsg(kDebugError, "cannot delete %s", path.c_str());
            return false;
        }
    }
    return fs::remove(folder, ec) && !ec;
}

} // namespace

bool FolderTreeDeletable(const std::string& folder)
{
    std::error_code ec;
    const fs::path parent = fs::absolute(folder, ec).parent_path();
    return !ec && DeletableFolder(parent.string()) && TreeDeletable(folder);
}

bool DeleteFolderTree(const std::string& folder)
{
    return FolderTreeDeletable(folder) && RemoveTree(folder);
}

void ReadFileVersionInfo(const std::string& path, TVxFileVersionInfo& info)
{
    if (!SameFileName(path, ProgramPath().string()))
        return;
    info.FileVersion = Utf8ToWide(KELVO_VERSION);
    info.ProductVersion = Utf8ToWide(KELVO_VERSION);
    info.ProductName = u"kelvo";
    info.InternalName = u"kelvo";
    info.OriginalFilename = u"kelvo";
}

} // namespace vx::host
