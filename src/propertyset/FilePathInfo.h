// What a text says as a file path: whether it can be a path at all, whether
// something exists there, and its folder, name and extension.
#pragma once

#include <string>
#include <string_view>

namespace sharbox {

class FilePathInfo {
public:
    explicit FilePathInfo(std::string_view text);

    // The file system accepts the text as a path (it exists, or looking it up
    // failed for another reason than a malformed name).
    bool IsUsable() const { return usable_; }
    bool Exists() const { return exists_; }
    bool IsFile() const { return isFile_; }

    // Parts of a usable path with doubled separators collapsed.
    const std::string& Folder() const { return folder_; }
    const std::string& FileName() const { return fileName_; }
    const std::string& Extension() const { return extension_; }

private:
    bool usable_ = false;
    bool exists_ = false;
    bool isFile_ = false;
    std::string folder_;
    std::string fileName_;
    std::string extension_;
};

} // namespace sharbox
