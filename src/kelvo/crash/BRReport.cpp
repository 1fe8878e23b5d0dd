// Any thread.
#include "kelvo/crash/BRReport.h"

#include "platform/com/Errors.h"
#include "platform/sys/AtomicFile.h"

#include <cstring>

namespace vx::host {

namespace {

void AppendText(std::string& out, const WideString& text)
{
    out += text.empty() ? std::string(" ") : WideToUtf8(text);
    out += '\0';
}

} // namespace

std::string TBRReport::Serialize() const
{
    std::string out;
    out += static_cast<char>(Version & 0xFF);
    out += static_cast<char>(Version >> 8);
    for (const WideString* text : {&AppVersion, &Platform, &OSName, &OSVersion, &ExceptionMessage, &ReportText})
        AppendText(out, *text);
    out += Screenshot;
    return out;
}

void TBRReport::SaveToFile(const std::string& path) const
{
    if (const int error = WriteFileAtomically(path, Serialize()); error != 0)
        throw Exception("cannot write " + path + ": " + std::strerror(error));
}

} // namespace vx::host
