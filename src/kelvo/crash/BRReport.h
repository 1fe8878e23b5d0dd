// One crash report and its file: a format version, six texts and the
// screenshot, as the crash-report viewer reads them. Any thread.
#pragma once

#include "platform/text/WideString.h"

#include <cstdint>
#include <string>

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
};

} // namespace vx::host
