// Any thread.
#include "kelvo/crash/BRReport.h"

#include "platform/com/Errors.h"
#include "platform/sys/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vx::host {

namespace {

// Turns a crash report into one byte string and back, and moves that string to and from disk.
// Saving serializes the fields and hands the bytes to an atomic file write; loading checks and
// reads the file, then leaves every judgement of the format to the parser. Writer and parser share
// no table of the layout, so the order of the six texts must be changed in both together.
void AppendText(std::string& out, const WideString& text)
{
    out += text.empty() ? std::string(" ") : WideToUtf8(text);
    out += '\0';
}

// Used only in Parse's error messages, by index: the order must match its list of targets.
constexpr const char* kTextNames[] = {"program version", "platform", "system name", "system version",
                                     "error message", "report text"};

} // namespace

std::string TBRReport::Serialize() const
{
    std::string out;
    // Low byte first, so version 1 is written as 01 00.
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

TBRReport TBRReport::Parse(std::string_view bytes)
{
    if (bytes.size() > MaxFileSize)
        throw Exception("the file is larger than a report can be");
    if (bytes.size() < 2)
        throw Exception("the file is too short for a report");
    TBRReport report;
    // Through unsigned char, since a plain char of 0x80 or more could be negative and its sign
    // bits would spoil the combined value.
    report.Version = static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[0]) |
                                                static_cast<unsigned char>(bytes[1]) << 8);
    if (report.Version != 1)
        throw Exception("the report has the unknown format version " + std::to_string(report.Version));
    std::size_t at = 2;
    WideString* const texts[] = {&report.AppVersion,       &report.Platform,  &report.OSName, &report.OSVersion,
                                 &report.ExceptionMessage, &report.ReportText};
    for (std::size_t i = 0; i < std::size(texts); ++i) {
        // With "1.0" as the first text, the search from 2 finds the zero at 5, the text is bytes 2
        // to 4 and the next one starts at 6.
        const std::size_t end = bytes.find('\0', at);
        if (end == std::string_view::npos)
            throw Exception(std::string("the report ends before its ") + kTextNames[i]);
        const std::string_view text = bytes.substr(at, end - at);
        if (ValidUtf8Length(text) != text.size())
            throw Exception(std::string("the report's ") + kTextNames[i] + " is not valid UTF-8");
        // The field stays empty for the blank, so a text that really was one blank also comes back
        // empty.
        if (text != " ")
            *texts[i] = Utf8ToWide(text);
        at = end + 1;
    }
    // With nothing after the sixth zero, `at` equals the size, which substr allows: the screenshot
    // is then empty.
    report.Screenshot.assign(bytes.substr(at));
    return report;
}

TBRReport TBRReport::LoadFromFile(const std::string& path)
{
    // Without blocking on a pipe or a device put where the report should be.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        throw Exception("cannot open " + path + ": " + std::strerror(errno));
    std::string bytes;
    int error = 0;
    struct stat info {};
    if (fstat(fd, &info) != 0) {
        // Kept at once, as the close below may change errno.
        error = errno;
    } else if (!S_ISREG(info.st_mode)) {
        close(fd);
        throw Exception(path + " is not a file");
    } else if (static_cast<std::uint64_t>(info.st_size) > MaxFileSize) {
        close(fd);
        throw Exception(path + " is larger than a report can be");
    } else {
        // One byte more than allowed tells a file that grew meanwhile.
        char buffer[65536];
        // A file of exactly MaxFileSize bytes passes: the loop runs once more and read returns 0.
        while (bytes.size() <= MaxFileSize) {
            const ssize_t n = read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                error = errno;
            if (n <= 0)
                break;
            bytes.append(buffer, static_cast<std::size_t>(n));
        }
    }
    close(fd);
    if (error != 0)
        throw Exception("cannot read " + path + ": " + std::strerror(error));
    if (bytes.size() > MaxFileSize)
        throw Exception(path + " is larger than a report can be");
    return Parse(bytes);
}

} // namespace vx::host
