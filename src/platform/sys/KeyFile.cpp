// Key files in the freedesktop and INI styles. Any thread; one owner per object.
#include "platform/sys/KeyFile.h"

#include "platform/sys/AtomicFile.h"
#include "platform/text/WideString.h"

#include <algorithm>
#include <fstream>

namespace vx {

namespace {

// Returns a view into the caller's characters, so it must not outlive them. A carriage return is
// dropped only at the end.
std::string_view Trim(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// Turns a\sb into "a b" but leaves a\;b as it is. A lone backslash at the very end is kept as
// well.
std::string Unescape(std::string_view v)
{
    std::string out;
    for (size_t i = 0; i < v.size(); ++i) {
        if (v[i] != '\\' || i + 1 == v.size()) {
            out += v[i];
            continue;
        }
        switch (const char c = v[++i]) {
        case 's': out += ' '; break;
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'r': out += '\r'; break;
        case '\\': out += '\\'; break;
        default: out += '\\'; out += c; break; // kept for the consumer (e.g. ";" in lists)
        }
    }
    return out;
}

// The inverse of Unescape. Only a first or last space needs \s, since Trim leaves inner ones
// alone: " a b" becomes \sa b.
std::string Escape(std::string_view v)
{
    std::string out;
    for (size_t i = 0; i < v.size(); ++i) {
        switch (const char c = v[i]) {
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        case ' ': out += i == 0 || i + 1 == v.size() ? "\\s" : " "; break; // kept from trimming
        default: out += c; break;
        }
    }
    return out;
}

} // namespace

bool KeyFile::SameName(std::string_view a, std::string_view b) const
{
    return style_ == KeyFileStyle::Ini ? SameTextAscii(a, b) : a == b;
}

KeyFile KeyFile::Load(const std::filesystem::path& file, KeyFileStyle style)
{
    std::ifstream in(file, std::ios::binary);
    return Parse(std::string(std::istreambuf_iterator<char>(in), {}), style);
}

// Stores one Line per line of input, including those it cannot interpret, so that Text can give
// them back. Keys before the first header belong to the group with the empty name. Line ends are
// not stored: CRLF input is written back with plain newlines.
KeyFile KeyFile::Parse(std::string_view all, KeyFileStyle style)
{
    KeyFile result(style);
    const bool ini = style == KeyFileStyle::Ini;
    std::string group;
    while (!all.empty()) {
        // A last line without a newline ends at the size of the rest. For "a=1\nb=2" the first
        // pass takes 3 characters and removes 4; the second takes 3 and removes 3.
        const size_t end = std::min(all.find('\n'), all.size());
        std::string text(all.substr(0, end));
        all.remove_prefix(std::min(end + 1, all.size()));
        // Holds only until the first line is stored, so the same bytes further down stay part of
        // the text.
        while (result.lines_.empty() && text.starts_with("\xEF\xBB\xBF"))
            text.erase(0, 3); // byte-order marks
        while (!text.empty() && text.back() == '\r')
            text.pop_back();
        const std::string_view t = Trim(text);
        Line line{group, {}, text};
        if (t.size() >= 2 && t.front() == '[' && t.back() == ']') {
            // "[ Main ]" names the group "Main" in an INI file, but " Main " with its spaces in
            // the freedesktop style.
            group = std::string(ini ? Trim(t.substr(1, t.size() - 2)) : t.substr(1, t.size() - 2));
            // A header counts as part of the group it opens, which lets Set find a group that has
            // no keys yet.
            line.group = group;
        } else if (!t.empty() && t.front() != '#' && !(ini && t.front() == ';')) {
            // A line without "=" or with nothing before it gets no key: it is kept as text, and
            // Get, Set and Remove pass over it.
            if (const size_t eq = t.find('='); eq != std::string_view::npos && eq > 0)
                line.key = std::string(Trim(t.substr(0, eq)));
        }
        result.lines_.push_back(std::move(line));
    }
    return result;
}

// With duplicate keys the first line wins, the same one that Set rewrites.
std::optional<std::string> KeyFile::Get(std::string_view group, std::string_view key) const
{
    for (const Line& line : lines_) {
        if (line.key.empty() || !SameName(line.group, group) || !SameName(line.key, key))
            continue;
        const std::string_view t = Trim(line.text);
        // Cuts at the first "=" only, so "a=b=c" gives "b=c". A line with a key is sure to contain
        // one.
        const std::string_view value = Trim(t.substr(t.find('=') + 1));
        return style_ == KeyFileStyle::Ini ? std::string(value) : Unescape(value);
    }
    return std::nullopt;
}

void KeyFile::Set(std::string_view group, std::string_view key, std::string_view value)
{
    std::string written = style_ == KeyFileStyle::Ini ? std::string(value) : Escape(value);
    if (style_ == KeyFileStyle::Ini) // one line per value, whatever it holds
        std::replace_if(written.begin(), written.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
    const std::string text = std::string(key) + "=" + written;
    // The size serves as "no line of this group seen yet". With the lines [A], x=1, a blank and
    // [B], setting y in A moves this from 0 to 1 and inserts y at index 2, ahead of the blank.
    size_t lastOfGroup = lines_.size();
    bool haveGroup = false;
    for (size_t i = 0; i < lines_.size(); ++i) {
        if (!SameName(lines_[i].group, group))
            continue;
        if (!lines_[i].key.empty() && SameName(lines_[i].key, key)) {
            lines_[i].text = text;
            return;
        }
        haveGroup = true;
        // After the group's last key, before trailing blank lines and comments.
        if (!lines_[i].key.empty() || lastOfGroup == lines_.size())
            lastOfGroup = i;
    }
    if (!haveGroup) {
        // Separates the new group with a blank line, unless the file is empty or already ends in
        // one. The blank counts as part of the group before it.
        if (!lines_.empty() && !Trim(lines_.back().text).empty())
            lines_.push_back(Line{lines_.back().group, {}, {}});
        // Built by appending: GCC 12 at -O3 warns (wrongly) of overlapping copies in "[" + std::string.
        std::string header = "[";
        header.append(group).append("]");
        lines_.push_back(Line{std::string(group), {}, std::move(header)});
        lastOfGroup = lines_.size() - 1;
    }
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(lastOfGroup + 1),
                  Line{std::string(group), std::string(key), text});
}

// Removes every duplicate of the key, so that Get cannot find a later one afterwards. The group's
// header stays even when no keys are left.
bool KeyFile::Remove(std::string_view group, std::string_view key)
{
    return std::erase_if(lines_, [&](const Line& l) {
               return !l.key.empty() && SameName(l.group, group) && SameName(l.key, key);
           }) > 0;
}

std::string KeyFile::Text() const
{
    std::string text;
    for (const Line& line : lines_)
        text += line.text + '\n';
    return text;
}

bool KeyFile::Save(const std::filesystem::path& file) const
{
    std::error_code ec;
    if (file.has_parent_path())
        std::filesystem::create_directories(file.parent_path(), ec);
    // An error in making the folder is not examined above, because the write then fails and gives
    // the false result.
    return WriteFileAtomically(file, Text()) == 0;
}

std::string QuoteExecArgument(std::string_view argument)
{
    std::string out = "\"";
    for (const char c : argument) {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

// Skips leading spaces, then reads up to the closing quote or the next space: "/opt/my app/run" %u
// gives /opt/my app/run. Without a closing quote the rest of the line is taken, and an empty line
// gives an empty string.
std::string ExecProgram(std::string_view exec)
{
    std::string out;
    std::size_t i = 0;
    while (i < exec.size() && exec[i] == ' ')
        ++i;
    if (i < exec.size() && exec[i] == '"') {
        for (++i; i < exec.size() && exec[i] != '"'; ++i) {
            // Undoes QuoteExecArgument: the backslash is dropped and the next character taken as
            // it is, so an escaped quote does not end the argument.
            if (exec[i] == '\\' && i + 1 < exec.size())
                ++i;
            out += exec[i];
        }
        return out;
    }
    for (; i < exec.size() && exec[i] != ' '; ++i)
        out += exec[i];
    return out;
}

} // namespace vx
