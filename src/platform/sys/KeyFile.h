// Reader and writer of key files: groups of key=value lines, kept in their
// order with comments and unknown keys, written back whole. Two styles: the
// freedesktop one (desktop entries, mimeapps.list: exact names, "#" comments,
// escapes \s \n \t \r \\ in values) and INI files (names compared without
// regard to ASCII letter case, ";" or "#" comments, values as written).
// Any thread; one owner.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vx {

enum class KeyFileStyle { DesktopEntry, Ini };

class KeyFile {
public:
    explicit KeyFile(KeyFileStyle style = KeyFileStyle::DesktopEntry) : style_(style) {}
    // Reads the file; a missing or unreadable file gives an empty one.
    static KeyFile Load(const std::filesystem::path& file, KeyFileStyle style = KeyFileStyle::DesktopEntry);
    static KeyFile Parse(std::string_view text, KeyFileStyle style = KeyFileStyle::DesktopEntry);

    // The value (unescaped in the freedesktop style); none when absent.
    std::optional<std::string> Get(std::string_view group, std::string_view key) const;
    // Replaces the key's value, adding group and key when missing.
    void Set(std::string_view group, std::string_view key, std::string_view value);
    // True when the key was there.
    bool Remove(std::string_view group, std::string_view key);

    // The whole file as it would be written.
    std::string Text() const;
    // Writes it so that a crash cannot tear it, making the folder; false on failure.
    bool Save(const std::filesystem::path& file) const;

private:
    struct Line {
        std::string group; // the group the line belongs to
        std::string key;   // empty for headers, comments and blank lines
        std::string text;  // the whole line as written
    };
    bool SameName(std::string_view a, std::string_view b) const;

    KeyFileStyle style_;
    std::vector<Line> lines_;
};

// One argument of a desktop entry's Exec line in double quotes, with ", `, $
// and \ escaped.
std::string QuoteExecArgument(std::string_view argument);
// The program an Exec line starts: its first argument, unquoted when quoted.
std::string ExecProgram(std::string_view exec);

} // namespace vx
