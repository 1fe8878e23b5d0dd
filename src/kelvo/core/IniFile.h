// A small INI file of sections and key=value lines in UTF-8: read whole,
// changed in memory, written whole. Section and key names compare without
// regard to ASCII letter case; order and unknown lines are kept. One owner.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vx::host {

class TIniFile {
public:
    // A missing or unreadable file reads as empty.
    static TIniFile Load(const std::filesystem::path& file);

    std::optional<std::string> Read(std::string_view section, std::string_view key) const;
    std::string ReadString(std::string_view section, std::string_view key, std::string_view def) const;
    void WriteString(std::string_view section, std::string_view key, std::string_view value);

    // Writes through a temporary file and a rename; raises vx::Exception on failure.
    void Save(const std::filesystem::path& file) const;

private:
    struct Line {
        std::string section;
        std::string key; // empty for headers, comments and blank lines
        std::string text;
    };
    std::vector<Line> lines_;
};

} // namespace vx::host
