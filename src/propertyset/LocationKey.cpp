#include "propertyset/LocationKey.h"

#include "platform/sys/TrustedFile.h"

#include <cstdlib>
#include <sstream>

namespace sharbox {

// The built-in key is the low byte of each of 24 successive draws of the
// Microsoft C run-time generator (x = x * 214013 + 2531011, draw = bits 16..30
// of x) seeded with 0x53485242 ("SHRB"). The generator is run here on its own
// state, so the process's rand() is not touched.
ByteBuffer DefaultLocationKey()
{
    constexpr std::uint32_t kSeed = 0x53485242;
    std::uint32_t state = kSeed;
    ByteBuffer key(24);
    for (auto& b : key) {
        state = state * 214013u + 2531011u;
        b = static_cast<std::uint8_t>((state >> 16) & 0x7FFF);
    }
    return key;
}

std::optional<ByteBuffer> ParseLocationKeySetting(std::string_view settings)
{
    constexpr std::string_view kName = "LocationKey=";
    std::istringstream lines{std::string(settings)};
    std::string line;
    while (std::getline(lines, line)) {
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
            line.pop_back();
        if (!line.starts_with(kName))
            continue;
        const std::string_view value = std::string_view(line).substr(kName.size());
        if (value.size() % 2 != 0 || value.size() > 48)
            return std::nullopt;
        return HexToBytes(value);
    }
    return std::nullopt;
}

std::filesystem::path LocationKeySettingsFile()
{
    std::filesystem::path base;
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && config[0] == '/')
        base = config;
    else if (const char* home = std::getenv("HOME"); home && home[0] == '/')
        base = std::filesystem::path(home) / ".config";
    else
        return {};
    return base / "kelvo" / "sharbox.conf";
}

const std::optional<ByteBuffer>& LocationKey()
{
    static const std::optional<ByteBuffer> key = []() -> std::optional<ByteBuffer> {
        const auto file = LocationKeySettingsFile();
        std::error_code ec;
        if (!file.empty() && std::filesystem::exists(std::filesystem::symlink_status(file, ec))) {
            // The key steers where the stores' locations lead: a file others
            // could change gives no key at all, not the default.
            const vx::TrustedRead read = vx::ReadTrustedFile(file);
            if (!read.Refusal.empty())
                return std::nullopt;
            if (read.Present)
                if (auto configured = ParseLocationKeySetting(read.Bytes))
                    return *configured;
        }
        return DefaultLocationKey();
    }();
    return key;
}

} // namespace sharbox
