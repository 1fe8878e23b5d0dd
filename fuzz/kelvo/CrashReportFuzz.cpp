// The crash-report reader on arbitrary files: never reads past the end, and
// what it takes is written back and read again to the same report.
#include "kelvo/crash/BRReport.h"
#include "platform/com/Errors.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

using namespace vx;
using namespace vx::host;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    TBRReport report;
    try {
        report = TBRReport::Parse(std::string_view(reinterpret_cast<const char*>(data), size));
    } catch (const Exception&) {
        return 0;
    }
    const TBRReport again = TBRReport::Parse(report.Serialize());
    if (again.AppVersion != report.AppVersion || again.Platform != report.Platform || again.OSName != report.OSName ||
        again.OSVersion != report.OSVersion || again.ExceptionMessage != report.ExceptionMessage ||
        again.ReportText != report.ReportText || again.Screenshot != report.Screenshot)
        std::abort();
    return 0;
}
