// File and folder routines of the program. Paths are UTF-8. Any thread.
#pragma once

#include "platform/text/WideString.h"

#include <cstdint>
#include <string>

namespace vx::host {

// The canonical form of the path (links resolved, "." and ".." removed, as far
// as the path exists); the path unchanged when that fails.
std::string GetLongPath(const std::string& path);
// Their canonical forms are equal (exactly: Linux file names keep letter case).
bool SameFileName(const std::string& a, const std::string& b);
// There are no short forms here: the path itself.
std::string GetShortPath(const std::string& path);
// Size in bytes; -1 when there is no such file.
std::int64_t FileSizeByName(const std::string& fileName);
// True only when another holder keeps a lock on the file (flock or a record
// lock); false for a missing file and for one we may merely not write.
bool IsFileInUse(const std::string& fileName);
// Lower-casing the text changes it.
bool HasUpperCase(WideStringView text);
// Creates or empties the file and writes the text as UTF-8 without a
// byte-order mark; raises vx::Exception when the file cannot be written.
void WriteUTF8File(WideStringView text, const std::string& fileName);
// / \ : * ? " < > | each replaced by "_".
WideString ReplaceInvalidFileChars(WideStringView text);
std::string ReplaceInvalidFileChars(std::string_view text);
// A free path near the wanted one: its name cleaned, then "_1", "_2"... before
// the extension while a file of that name exists. Creates the folder.
std::string MakeUniqueFileName(const std::string& path);
// Whether the folder and everything in it could be deleted now: no file in
// it is in use and every folder concerned (its parent too) lets entries go.
bool FolderTreeDeletable(const std::string& folder);
// Deletes everything in the folder (entries in name order) and the folder.
// Nothing is deleted when the tree is not deletable as a whole; false too
// when a deletion fails after all (the rest then stays).
bool DeleteFolderTree(const std::string& folder);

struct TVxFileVersionInfo {
    WideString CompanyName;
    WideString FileDescription;
    WideString FileVersion;
    WideString InternalName;
    WideString LegalCopyright;
    WideString LegalTradeMarks;
    WideString OriginalFilename;
    WideString ProductName;
    WideString ProductVersion;
    WideString Comments;
};
// Files carry no version block here: only the program's own file is known,
// by the version it was built with. Fields of other files keep their values.
void ReadFileVersionInfo(const std::string& path, TVxFileVersionInfo& info);

} // namespace vx::host
