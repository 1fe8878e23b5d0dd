// Reading a crash report file back, as the viewer does.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace vxtest {

struct TParsedReport {
    std::uint16_t version = 0;
    std::vector<std::string> texts; // AppVersion, Platform, OSName, OSVersion, message, report text
    std::string screenshot;
    bool complete = false; // six texts, each ended by a zero byte
};

inline TParsedReport ParseReport(const std::string& bytes)
{
    TParsedReport report;
    if (bytes.size() < 2)
        return report;
    report.version = static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[0]) |
                                                static_cast<unsigned char>(bytes[1]) << 8);
    std::size_t at = 2;
    while (report.texts.size() < 6) {
        const auto end = bytes.find('\0', at);
        if (end == std::string::npos)
            return report;
        report.texts.push_back(bytes.substr(at, end - at));
        at = end + 1;
    }
    report.complete = true;
    report.screenshot = bytes.substr(at);
    return report;
}

inline TParsedReport ReadReport(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return ParseReport(std::string(std::istreambuf_iterator<char>(in), {}));
}

} // namespace vxtest
