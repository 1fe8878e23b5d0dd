// Any thread. The processor words follow /proc/cpuinfo's flags; the module
// list comes from the dynamic loader, sorted by load address.
#include "kelvo/crash/ReportText.h"

#include "kelvo/core/FileRoutines.h"
#include "platform/com/ModuleLoader.h"

#include <QApplication>
#include <QScreen>
#include <QThread>
#include <QWidget>

#include <cxxabi.h>
#include <dlfcn.h>
#include <elf.h>
#include <execinfo.h>
#include <link.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>

namespace vx::host {

namespace {

// Builds the plain text of a crash report from a message and a list of return addresses.
// BuildReportText joins the blocks in a fixed order: message, rendered stack, system facts,
// processor, memory and display, then modules and the focused controls. The helpers read
// /proc/cpuinfo, sysinfo, uname, /etc/os-release and the dynamic loader afresh on each call, so
// nothing is cached between reports. A source that can't be read leaves empty or zero values in
// its line and doesn't stop the report. Widget and screen state is read only after OnQtMainThread
// agrees.
std::string Format(const char* pattern, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* pattern, ...)
{
    // Bounds each formatted piece: vsnprintf cuts the result at 1023 characters and still
    // terminates it. Longer text, such as the report's message, is therefore appended directly and
    // not passed through here.
    char buffer[1024];
    va_list args;
    va_start(args, pattern);
    std::vsnprintf(buffer, sizeof buffer, pattern, args);
    va_end(args);
    return buffer;
}

const std::string kSeparator = "\r\n\r\n" + std::string(59, '-') + "\r\n\r\n";

std::string Unquote(std::string value)
{
    // The size check keeps a lone quote character from counting as both the opening and the
    // closing one.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        return value.substr(1, value.size() - 2);
    return value;
}

// "key : value" lines of /proc/cpuinfo, first processor only.
std::map<std::string, std::string> CpuInfo()
{
    std::map<std::string, std::string> info;
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    // A blank line ends a processor's block, so reading stops there and later processors are not
    // looked at.
    while (std::getline(in, line) && !line.empty()) {
        const auto colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        std::string key = line.substr(0, colon);
        // For a key made only of blanks, find_last_not_of gives npos, npos + 1 wraps to 0, and the
        // whole key is erased.
        key.erase(key.find_last_not_of(" \t") + 1);
        std::string value = colon + 1 < line.size() ? line.substr(colon + 1) : std::string();
        value.erase(0, value.find_first_not_of(" \t"));
        info.emplace(key, value);
    }
    return info;
}

std::string ProcessorLine()
{
    const auto info = CpuInfo();
    auto value = [&](const char* key) {
        const auto it = info.find(key);
        return it == info.end() ? std::string() : it->second;
    };
    // A missing entry gives an empty string, which atof turns into 0; "2399.998" becomes 2400.
    const long mhz = std::lround(std::atof(value("cpu MHz").c_str()));
    std::string line = Format("Processor: %s, %s, %ld MHz", value("vendor_id").c_str(), value("model name").c_str(), mhz);
    // Flags are compared as whole words, so "sse" is not found merely because "sse4_1" is present.
    std::set<std::string> flags;
    std::istringstream words(value("flags"));
    for (std::string word; words >> word;)
        flags.insert(word);
    if (value("fdiv_bug") == "yes")
        line += " [FDIV Bug]";
    // The words appear in the report in table order, whatever order the kernel lists the flags in.
    static constexpr std::pair<const char*, const char*> kWords[] = {
        {"mmxext", " MMXex"}, {"mmx", " MMX"},     {"sse", " SSE"},         {"sse2", " SSE2"},
        {"pni", " SSE3"},     {"ssse3", " SSSE3"}, {"sse4a", " SSE4A"},     {"sse4_1", " SSE4B"},
        {"3dnowext", " 3DNow!ex"}, {"3dnow", " 3DNow!"}, {"lm", " 64 bits"}, {"nx", " DEP"},
    };
    for (const auto& [flag, word] : kWords)
        if (flags.count(flag))
            line += word;
    return line;
}

std::string MemoryLine()
{
    struct sysinfo si {};
    if (sysinfo(&si) != 0)
        return "Memory   : 0; free 0";
    // sysinfo counts memory in units of mem_unit bytes. The product is taken in 64 bits before the
    // shift to MiB: 8589934592 units of 1 byte give 8192.
    const auto unit = static_cast<unsigned long long>(si.mem_unit);
    return Format("Memory   : %llu; free %llu", (si.totalram * unit) >> 20, (si.freeram * unit) >> 20);
}

bool OnQtMainThread()
{
    QCoreApplication* app = QCoreApplication::instance();
    // The cast rejects a plain QCoreApplication, which has neither screens nor widgets. Before the
    // application object exists the answer is false as well.
    return app && QThread::currentThread() == app->thread() && qobject_cast<QApplication*>(app);
}

std::string DisplayLine()
{
    // These zeros are what the report shows when called off the main thread or without a screen.
    int width = 0, height = 0, depth = 0;
    if (OnQtMainThread()) {
        if (const QScreen* screen = QGuiApplication::primaryScreen()) {
            width = screen->geometry().width();
            height = screen->geometry().height();
            depth = screen->depth();
        }
    }
    return Format("Display  : %dx%d pixels, %d bpp", width, height, depth);
}

struct TModule {
    std::uintptr_t LoadAddress;
    std::uintptr_t ImageBase;
    std::string Name;
};

std::vector<TModule> LoadedModules()
{
    std::vector<TModule> modules;
    // The lambda captures nothing so that it can convert to the C callback type; the vector
    // travels through the data pointer instead.
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            std::uintptr_t base = 0;
            bool found = false;
            for (int i = 0; i < info->dlpi_phnum && !found; ++i)
                if (info->dlpi_phdr[i].p_type == PT_LOAD) {
                    // The first PT_LOAD segment holds the lowest address the file was linked for.
                    // A position-independent library usually has 0 here, while a fixed program
                    // has, for example, 0x400000 with dlpi_addr 0, so both its addresses come out
                    // equal.
                    base = info->dlpi_phdr[i].p_vaddr;
                    found = true;
                }
            std::string name = info->dlpi_name ? info->dlpi_name : "";
            // The loader reports the main program with an empty name.
            if (name.empty())
                name = ProgramPath().string();
            static_cast<std::vector<TModule>*>(data)->push_back({info->dlpi_addr + base, base, name});
            // A nonzero result would end the walk over the modules early.
            return 0;
        },
        &modules);
    std::sort(modules.begin(), modules.end(),
              [](const TModule& a, const TModule& b) { return a.LoadAddress < b.LoadAddress; });
    return modules;
}

void AppendModules(std::string& text)
{
    const std::vector<TModule> modules = LoadedModules();
    if (modules.empty())
        return;
    text += "List of loaded modules:";
    for (const TModule& module : modules) {
        text += "\r\n" + Format("[%.8" PRIxPTR "] %s", module.LoadAddress, module.Name.c_str()) + "\r\n";
        // Eleven blanks match the width of "<00000000> ", so the text after it lines up whether or
        // not the linked base is shown.
        text += module.ImageBase != module.LoadAddress ? Format("<%.8" PRIxPTR "> ", module.ImageBase)
                                                       : std::string(11, ' ');
        TVxFileVersionInfo info;
        ReadFileVersionInfo(module.Name, info);
        if (info.FileVersion.empty()) {
            text += "(no module version info)";
            continue;
        }
        text += WideToUtf8(info.FileVersion) + " - " + WideToUtf8(info.FileVersion);
        if (!info.FileDescription.empty())
            text += "\r\n" + std::string(11, ' ') + WideToUtf8(info.FileDescription);
    }
}

void AppendFocus(std::string& text)
{
    if (!OnQtMainThread())
        return;
    QWidget* control = QApplication::focusWidget();
    if (!control)
        return;
    // The separator is added here and not by the caller, so a report without a focused control
    // doesn't end in an empty block.
    text += kSeparator + "Active Controls hierarchy:";
    // Walks from the focused control outwards through its parents.
    for (; control; control = control->parentWidget())
        text += "\r\n" + Format("%s \"%s\"", control->metaObject()->className(),
                                control->objectName().toUtf8().constData());
}

} // namespace

TSystemFacts ReadSystemFacts()
{
    TSystemFacts facts;
    utsname names{};
    if (uname(&names) == 0) {
        facts.Machine = names.machine;
        facts.Version = names.version;
        // Parsing stops at the first mismatch and leaves the remaining fields at 0;
        // "6.1.0-18-amd64" gives 6, 1 and 0.
        std::sscanf(names.release, "%d.%d.%d", &facts.Major, &facts.Minor, &facts.Build);
        facts.Name = names.sysname;
    }
    std::ifstream release("/etc/os-release");
    for (std::string line; std::getline(release, line);)
        if (line.rfind("PRETTY_NAME=", 0) == 0)
            facts.Name = Unquote(line.substr(12));
    return facts;
}

std::string OSNameText(const TSystemFacts& facts) { return facts.Name + " " + facts.Machine; }

std::string OSVersionText(const TSystemFacts& facts)
{
    return Format("%d.%d, Build: %d, \"%s\"", facts.Major, facts.Minor, facts.Build, facts.Version.c_str());
}

std::vector<void*> CaptureStack()
{
    // At most 64 frames are kept, innermost first, and the list is then shrunk to the number
    // found.
    std::vector<void*> frames(64);
    const int count = backtrace(frames.data(), static_cast<int>(frames.size()));
    frames.resize(static_cast<std::size_t>(std::max(count, 0)));
    return frames;
}

std::vector<std::string> RenderStack(const std::vector<void*>& frames)
{
    std::vector<std::string> lines;
    for (void* frame : frames) {
        Dl_info info{};
        if (!dladdr(frame, &info) || !info.dli_fname) {
            // The dashes are not hexadecimal digits, so NameFrames doesn't take this line for a
            // frame it could name.
            lines.emplace_back("(--------){unknown}");
            continue;
        }
        const auto address = reinterpret_cast<std::uintptr_t>(frame);
        const auto module = reinterpret_cast<std::uintptr_t>(info.dli_fbase);
        std::string name = info.dli_fname;
        // Without a slash, npos + 1 wraps to 0 and the whole name is kept.
        name = name.substr(name.find_last_of('/') + 1);
        // The offset is relative to the module's load address, so it stays meaningful after the
        // process ends: 0x7f0000001234 in a module at 0x7f0000000000 gives "(00001234)". When no
        // symbol follows, NameFrames parses exactly this form, so both must change together.
        std::string line = Format("(%.8" PRIxPTR "){%s}", address - module, name.c_str());
        if (info.dli_sname) {
            int status = 0;
            // __cxa_demangle allocates with malloc, hence std::free as the deleter. Names it can't
            // demangle, such as those of C functions, are written as they are.
            std::unique_ptr<char, void (*)(void*)> demangled(
                abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &status), std::free);
            line += Format(" %s + $%" PRIxPTR, status == 0 && demangled ? demangled.get() : info.dli_sname,
                           address - reinterpret_cast<std::uintptr_t>(info.dli_saddr));
        }
        lines.push_back(line);
    }
    return lines;
}

std::string BuildReportText(const std::string& message, const std::vector<void*>& frames)
{
    std::string text = message + kSeparator;
    const std::vector<std::string> stack = RenderStack(frames);
    for (std::size_t i = 0; i < stack.size(); ++i)
        text += (i ? "\r\n" : "") + stack[i];
    text += kSeparator;
    const TSystemFacts facts = ReadSystemFacts();
    // Build is written in hexadecimal here, so 26 appears as 1a, whereas OSVersionText writes it
    // in decimal.
    text += Format("System   : %s %s, Version: %d.%d, Build: %x, \"%s\"", facts.Name.c_str(), facts.Machine.c_str(),
                   facts.Major, facts.Minor, static_cast<unsigned>(facts.Build), facts.Version.c_str());
    text += "\r\n" + ProcessorLine() + "\r\n" + MemoryLine() + "\r\n" + DisplayLine();
    text += kSeparator;
    AppendModules(text);
    AppendFocus(text);
    return text;
}

} // namespace vx::host
