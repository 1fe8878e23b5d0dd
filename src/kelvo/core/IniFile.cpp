/*
 * Reads an INI file into a list of lines, looks values up in that list, changes it in memory and
 * writes it back whole. Each Line keeps its text beside the section it stands in and its key, so
 * lookups compare section and key while saving only prints the texts. A header line carries its
 * own section and an empty key, which lets a write find a section that has no keys yet. Changes
 * reach the disk only through Save.
 */
#include "kelvo/core/IniFile.h"

#include "platform/com/Errors.h"
#include "platform/text/WideString.h"

#include <fstream>
#include <sstream>
#include <unistd.h>

namespace vx::host {

namespace {

std::string_view Trim(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

} // namespace

TIniFile TIniFile::Load(const std::filesystem::path& file)
{
    TIniFile ini;
    std::ifstream in(file, std::ios::binary);
    std::string section;
    bool first = true;
    for (std::string text; std::getline(in, text); first = false) {
        // A byte order mark would keep a header on the first line from starting with "[". It is
        // not stored, so Save writes the file without it.
        if (first && text.starts_with("\xEF\xBB\xBF"))
            text.erase(0, 3);
        if (!text.empty() && text.back() == '\r')
            text.pop_back();
        const std::string_view t = Trim(text);
        Line line{section, {}, text};
        if (t.size() >= 2 && t.front() == '[' && t.back() == ']') {
            section = std::string(Trim(t.substr(1, t.size() - 2)));
            line.section = section;
        } else if (!t.empty() && t.front() != ';' && t.front() != '#') {
            // A line without "=" or starting with it keeps an empty key: lookups pass over it, but
            // it is still saved.
            if (const size_t eq = t.find('='); eq != std::string_view::npos && eq > 0)
                line.key = std::string(Trim(t.substr(0, eq)));
        }
        ini.lines_.push_back(std::move(line));
    }
    return ini;
}

std::optional<std::string> TIniFile::Read(std::string_view section, std::string_view key) const
{
    for (const Line& line : lines_) {
        if (line.key.empty() || !SameTextAscii(line.section, section) || !SameTextAscii(line.key, key))
            continue;
        const std::string_view t = Trim(line.text);
        // Splits at the first "=", so "a = b=c" reads as "b=c". With duplicate keys the first line
        // wins, as it does in WriteString.
        return std::string(Trim(t.substr(t.find('=') + 1)));
    }
    return std::nullopt;
}

std::string TIniFile::ReadString(std::string_view section, std::string_view key, std::string_view def) const
{
    auto value = Read(section, key);
    return value ? std::move(*value) : std::string(def);
}

void TIniFile::WriteString(std::string_view section, std::string_view key, std::string_view value)
{
    const std::string text = std::string(key) + "=" + std::string(value);
    size_t insertAt = lines_.size();
    bool haveSection = false;
    for (size_t i = 0; i < lines_.size(); ++i) {
        if (!SameTextAscii(lines_[i].section, section))
            continue;
        if (!lines_[i].key.empty() && SameTextAscii(lines_[i].key, key)) {
            lines_[i].text = text;
            return;
        }
        // Ends up just past the section's last key, or past its header if it has none. For "[A]",
        // "x=1", "", "[B]" a new key of A goes in at index 2, above the blank line.
        if (!haveSection || !lines_[i].key.empty())
            insertAt = i + 1;
        haveSection = true;
    }
    if (!haveSection) {
        lines_.push_back(Line{std::string(section), {}, "[" + std::string(section) + "]"});
        insertAt = lines_.size();
    }
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(insertAt),
                  Line{std::string(section), std::string(key), text});
}

void TIniFile::Save(const std::filesystem::path& file) const
{
    std::ostringstream text;
    for (const Line& line : lines_)
        text << line.text << '\n';
    // Placed beside the target so that the rename stays on one file system; the process id keeps
    // two processes from sharing a temporary file.
    const std::filesystem::path temp = file.string() + ".tmp" + std::to_string(getpid());
    std::error_code ec;
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << text.str();
        out.flush();
        // Tested after the flush, because buffered output may fail only then. The enclosing block
        // closes the stream before the rename.
        if (!out) {
            std::filesystem::remove(temp, ec);
            throw Exception("Cannot write " + file.string());
        }
    }
    std::filesystem::rename(temp, file, ec);
    if (ec) {
        std::filesystem::remove(temp, ec);
        throw Exception("Cannot write " + file.string() + ": " + ec.message());
    }
}

} // namespace vx::host
