// Key files in both styles: any text parses; writing it back and reading that
// again gives the same text; a value set reads back as set (in INI files as
// one trimmed line).
#include "platform/sys/KeyFile.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace {

std::string IniForm(std::string v)
{
    std::replace_if(v.begin(), v.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
    const size_t first = v.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    const size_t last = v.find_last_not_of(" \t\r");
    return v.substr(first, last - first + 1);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > 65536)
        return 0;
    const std::string_view all(reinterpret_cast<const char*>(data), size);
    const size_t cut = all.find('\x01');
    const std::string_view text = all.substr(0, cut);
    const std::string value(cut == std::string_view::npos ? std::string_view() : all.substr(cut + 1));
    for (const auto style : {vx::KeyFileStyle::DesktopEntry, vx::KeyFileStyle::Ini}) {
        vx::KeyFile file = vx::KeyFile::Parse(text, style);
        const std::string written = file.Text();
        if (vx::KeyFile::Parse(written, style).Text() != written)
            std::abort();
        (void)file.Get("Desktop Entry", "Exec");
        file.Set("Login", "LoginName", value);
        const auto back = vx::KeyFile::Parse(file.Text(), style).Get("Login", "LoginName");
        const std::string expected = style == vx::KeyFileStyle::Ini ? IniForm(value) : value;
        if (!back || *back != expected)
            std::abort();
        if (!file.Remove("Login", "LoginName") || vx::KeyFile::Parse(file.Text(), style).Get("Login", "LoginName"))
            std::abort();
    }
    return 0;
}
