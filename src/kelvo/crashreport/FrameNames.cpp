// Main thread only.
#include "kelvo/crashreport/FrameNames.h"

#include <elfutils/libdwfl.h>

#include <cxxabi.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>

namespace vx::host {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kLongestFrame = 4096;

// One module's symbols and lines, opened once for all its frames.
class TModuleNames {
public:
    explicit TModuleNames(const std::string& path)
    {
        FCallbacks.find_elf = nullptr;
        FCallbacks.find_debuginfo = dwfl_standard_find_debuginfo;
        FCallbacks.section_address = dwfl_offline_section_address;
        FCallbacks.debuginfo_path = nullptr;
        FDwfl = dwfl_begin(&FCallbacks);
        if (!FDwfl)
            return;
        FModule = dwfl_report_offline(FDwfl, path.c_str(), path.c_str(), -1);
        dwfl_report_end(FDwfl, nullptr, nullptr);
        if (FModule)
            dwfl_module_getelf(FModule, &FBias);
    }
    ~TModuleNames()
    {
        if (FDwfl)
            dwfl_end(FDwfl);
    }
    TModuleNames(const TModuleNames&) = delete;
    TModuleNames& operator=(const TModuleNames&) = delete;

    // "function (file:line)" for an offset from the module's load address,
    // a return address (the call is the byte before it); empty when unknown.
    std::string Name(std::uint64_t offset) const
    {
        if (!FModule || offset == 0)
            return {};
        const Dwarf_Addr address = FBias + offset - 1;
        const char* symbol = dwfl_module_addrname(FModule, address);
        if (!symbol)
            return {};
        int status = 0;
        const std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(symbol, nullptr, nullptr, &status),
                                                               std::free);
        std::string name = status == 0 && demangled ? demangled.get() : symbol;
        if (Dwfl_Line* line = dwfl_module_getsrc(FModule, address)) {
            int number = 0;
            if (const char* file = dwfl_lineinfo(line, nullptr, &number, nullptr, nullptr, nullptr); file && number > 0)
                name += " (" + fs::path(file).filename().string() + ":" + std::to_string(number) + ")";
        }
        return name;
    }

private:
    Dwfl_Callbacks FCallbacks{};
    Dwfl* FDwfl = nullptr;
    Dwfl_Module* FModule = nullptr;
    Dwarf_Addr FBias = 0;
};

// The module's file among the program's own: the path written when it lies
// in one of the folders, else its name there or in their Plugins folders.
std::optional<std::string> OwnModule(const std::string& written, const std::vector<std::string>& folders)
{
    const fs::path name = fs::path(written).filename();
    if (name.empty())
        return std::nullopt;
    std::error_code ec;
    for (const std::string& folder : folders) {
        if (folder.empty())
            continue;
        const fs::path own = fs::weakly_canonical(folder, ec);
        if (fs::path(written).is_absolute() && fs::is_regular_file(written, ec) &&
            fs::weakly_canonical(fs::path(written).parent_path(), ec).string().rfind(own.string(), 0) == 0)
            return written;
        for (const fs::path& candidate : {own / name, own / "Plugins" / name})
            if (fs::is_regular_file(candidate, ec))
                return candidate.string();
    }
    return std::nullopt;
}

} // namespace

std::string NameFrames(const std::string& text, const std::vector<std::string>& folders)
{
    // glibc's "module(+0xoffset) [0xaddress]", and the report's own "(offset){module}" without a name after it.
    static const std::regex glibcFrame(R"(^\s*([^\s()]+)\(\+0x([0-9a-fA-F]+)\)\s*\[0x[0-9a-fA-F]+\]\s*$)");
    static const std::regex ownFrame(R"(^\s*\(([0-9a-fA-F]+)\)\{([^}]+)\}\s*$)");
    std::map<std::string, std::unique_ptr<TModuleNames>> modules;
    std::istringstream in(text);
    std::string out;
    std::string line;
    bool first = true;
    while (std::getline(in, line)) {
        if (!first)
            out += '\n';
        first = false;
        const std::string bare = !line.empty() && line.back() == '\r' ? line.substr(0, line.size() - 1) : line;
        std::smatch match;
        std::string module, offset;
        // A frame's line is short; a long one (a message, a dump) is no frame.
        if (bare.size() > kLongestFrame) {
        } else if (std::regex_match(bare, match, glibcFrame)) {
            module = match[1];
            offset = match[2];
        } else if (std::regex_match(bare, match, ownFrame)) {
            offset = match[1];
            module = match[2];
        }
        std::string name;
        if (!module.empty()) {
            if (const auto file = OwnModule(module, folders)) {
                auto& names = modules[*file];
                if (!names)
                    names = std::make_unique<TModuleNames>(*file);
                name = names->Name(std::strtoull(offset.c_str(), nullptr, 16));
            }
        }
        out += name.empty() ? line : bare + " = " + name + (bare.size() < line.size() ? "\r" : "");
    }
    if (!text.empty() && text.back() == '\n')
        out += '\n';
    return out;
}

} // namespace vx::host
