// A debug-log library that records what it is given.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace {
// Never freed: the program's last lines may come from destructors at exit.
auto& gLines = *new std::vector<std::pair<std::string, int>>;
}

extern "C" __attribute__((visibility("default"))) void DebugMsg(const char* text, std::uint8_t kind)
{
    gLines.emplace_back(text, kind);
}
extern "C" __attribute__((visibility("default"))) void DebugOption(std::uint8_t option, std::int32_t value)
{
    gLines.emplace_back("option " + std::to_string(option), value);
}
extern "C" __attribute__((visibility("default"))) const std::vector<std::pair<std::string, int>>* RecordedLines()
{
    return &gLines;
}
