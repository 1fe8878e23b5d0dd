// Reader and writer of the key files of the freedesktop rules (desktop
// entries, mimeapps.list): groups of key=value lines, kept in their order with
// comments and unknown keys, written back whole. Any thread; one owner.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vx {

class DesktopEntryFile {
public:
    // Reads the file; a missing or unreadable file gives an empty one.
    static DesktopEntryFile Load(const std::filesystem::path& file);

    // The value with the escapes \s \n \t \r \\ undone; none when absent.
    std::optional<std::string> Get(std::string_view group, std::string_view key) const;
    // Replaces the key's value (escaping it), adding group and key when missing.
    void Set(std::string_view group, std::string_view key, std::string_view value);
    // True when the key was there.
    bool Remove(std::string_view group, std::string_view key);

    // Writes through a temporary file and a rename, making the folder; false on failure.
    bool Save(const std::filesystem::path& file) const;

private:
    struct Line {
        std::string group; // the group the line belongs to
        std::string key;   // empty for headers, comments and blank lines
        std::string text;  // the whole line as written
    };
    std::vector<Line> lines_;
};

// One argument of an Exec line in double quotes, with ", `, $ and \ escaped.
std::string QuoteExecArgument(std::string_view argument);

} // namespace vx
