// Main thread only.
#include "kelvo/crashwindow/FrameNames.h"

#include <elfutils/libdw.h>
#include <elfutils/libdwfl.h>

#include <cxxabi.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <unordered_map>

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

    // "function (file:line)" for an offset from the module's load address;
    // empty when unknown. A return address is named by the call, the byte
    // before it; the frame a signal interrupted is at its exact instruction,
    // which may be a function's first byte.
    std::string Name(std::uint64_t offset, bool exact) const
    {
        if (!FModule || offset == 0)
            return {};
        const Dwarf_Addr address = FBias + offset - (exact ? 0 : 1);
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

    // Whether the code at the offset is a signal trampoline, by the module's
    // call frame information: the frame under it is the one the signal
    // interrupted.
    bool IsSignalFrame(std::uint64_t offset) const
    {
        if (!FModule)
            return false;
        Dwarf_Addr bias = 0;
        Dwarf_CFI* cfi = dwfl_module_eh_cfi(FModule, &bias);
        Dwarf_Frame* frame = nullptr;
        if (!cfi || dwarf_cfi_addrframe(cfi, FBias + offset - bias, &frame) != 0 || !frame)
            return false;
        bool signal = false;
        dwarf_frame_info(frame, nullptr, nullptr, &signal);
        std::free(frame);
        return signal;
    }

    // The offset from the module's load address of the named symbol (as the
    // dynamic linker names the nearest exported one before a frame); none
    // when the module has no such symbol.
    std::optional<std::uint64_t> SymbolOffset(const std::string& symbol)
    {
        if (!FModule || symbol.empty())
            return std::nullopt;
        if (!FSymbolsRead) {
            FSymbolsRead = true;
            const int count = dwfl_module_getsymtab(FModule);
            for (int i = 1; i < count; ++i) {
                GElf_Sym sym;
                GElf_Addr address = 0;
                GElf_Word section = 0;
                const char* name = dwfl_module_getsym_info(FModule, i, &sym, &address, &section, nullptr, nullptr);
                // The dynamic linker names exported symbols only: a local one
                // of the same name is another function.
                if (name && *name && section != SHN_UNDEF && GELF_ST_BIND(sym.st_info) != STB_LOCAL &&
                    address >= FBias)
                    FSymbols.emplace(name, address - FBias);
            }
        }
        const auto found = FSymbols.find(symbol);
        if (found == FSymbols.end())
            return std::nullopt;
        return found->second;
    }

private:
    Dwfl_Callbacks FCallbacks{};
    Dwfl* FDwfl = nullptr;
    Dwfl_Module* FModule = nullptr;
    Dwarf_Addr FBias = 0;
    bool FSymbolsRead = false;
    std::unordered_map<std::string, std::uint64_t> FSymbols; // first of each name
};

// Whether `folder` is `own` or lies below it, whole names compared: /opt/kelvo
// holds /opt/kelvo/Plugins, not /opt/kelvo-x.
bool WithinFolder(const fs::path& folder, const fs::path& own)
{
    const fs::path relative = folder.lexically_normal().lexically_relative(own.lexically_normal());
    return !relative.empty() && *relative.begin() != "..";
}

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
            WithinFolder(fs::weakly_canonical(fs::path(written).parent_path(), ec), own))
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
    // glibc's "module(+0xoffset) [0xaddress]" and "module(symbol+0xoffset) [0xaddress]" (the offset from the
    // nearest exported symbol), and the report's own "(offset){module}" without a name after it.
    static const std::regex glibcFrame(
        R"(^\s*([^\s()]+)\(([^\s()+-]*)([+-])0x([0-9a-fA-F]+)\)\s*\[0x[0-9a-fA-F]+\]\s*$)");
    static const std::regex ownFrame(R"(^\s*\(([0-9a-fA-F]+)\)\{([^}]+)\}\s*$)");
    std::map<std::string, std::unique_ptr<TModuleNames>> modules;
    const auto NamesOf = [&modules](const std::string& file) -> TModuleNames& {
        auto& names = modules[file];
        if (!names)
            names = std::make_unique<TModuleNames>(file);
        return *names;
    };
    // Every frame is a return address but the one a signal interrupted, the
    // frame under the signal trampoline: that one is its exact instruction.
    bool afterSignal = false;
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
        std::string module, offset, symbol;
        bool below = false; // the offset goes back from the symbol
        // A frame's line is short; a long one (a message, a dump) is no frame.
        if (bare.size() > kLongestFrame) {
        } else if (std::regex_match(bare, match, glibcFrame) && (match[2].length() > 0 || match[3] == "+")) {
            module = match[1];
            symbol = match[2];
            below = match[3] == "-";
            offset = match[4];
        } else if (std::regex_match(bare, match, ownFrame)) {
            offset = match[1];
            module = match[2];
        }
        std::string name;
        const bool interrupted = afterSignal;
        afterSignal = false;
        if (!module.empty()) {
            std::uint64_t at = std::strtoull(offset.c_str(), nullptr, 16);
            const auto file = OwnModule(module, folders);
            std::error_code ec;
            const std::string opened = file ? *file : fs::path(module).is_absolute() && fs::is_regular_file(module, ec)
                                                          ? module
                                                          : std::string();
            TModuleNames* names = opened.empty() ? nullptr : &NamesOf(opened);
            if (names && !symbol.empty()) {
                // The frame's place in its module: the symbol's, moved by the offset.
                const auto base = names->SymbolOffset(symbol);
                at = !base ? 0 : below ? *base - std::min(at, *base) : *base + at;
            }
            if (names && at != 0) {
                if (file)
                    name = names->Name(at, interrupted);
                // A system library's frame is not named, but the signal
                // trampoline lies in one (the C library's).
                afterSignal = names->IsSignalFrame(at);
            }
        }
        out += name.empty() ? line : bare + " = " + name + (bare.size() < line.size() ? "\r" : "");
    }
    if (!text.empty() && text.back() == '\n')
        out += '\n';
    return out;
}

} // namespace vx::host
