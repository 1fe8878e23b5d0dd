// One crash report and its file: a format version, six texts and the
// screenshot, as the crash-report viewer reads them. Any thread.
#pragma once

#include "platform/text/WideString.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vx::host {

struct TBRReport {
    WideString ExceptionMessage;
    WideString ReportText;
    WideString OSName;
    WideString OSVersion;
    WideString Platform;
    std::uint16_t Version = 1;
    WideString AppVersion;
    std::string Screenshot; // JPEG bytes; none without a screen

    // Little-endian version, then AppVersion, Platform, OSName, OSVersion,
    // ExceptionMessage and ReportText as UTF-8, each ended by a zero byte (an
    // empty text as one blank), then the screenshot to the end.
    std::string Serialize() const;
    // Replaces the file whole (a new file is its owner's only); raises
    // vx::Exception when it cannot be written.
    void SaveToFile(const std::string& path) const;

    // The largest report file read: a screenshot of the largest screens
    // with room to spare.
    static constexpr std::size_t MaxFileSize = std::size_t{64} << 20;
    // Reads what Serialize writes, strictly: version 1, six texts each ended
    // by a zero byte and well-formed UTF-8 (a lone blank read back as an
    // empty text), the rest the screenshot. Anything else raises
    // vx::Exception saying what is wrong.
    static TBRReport Parse(std::string_view bytes);
    // Parse of a regular file of at most MaxFileSize bytes; raises
    // vx::Exception when it cannot be read or is no report.
    static TBRReport LoadFromFile(const std::string& path);
};

} // namespace vx::host
