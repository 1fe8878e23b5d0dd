// The program's autostart entry and URL-protocol handlers as freedesktop
// desktop entries. Main thread only; failures are swallowed.
#include "kelvo/core/ConfigData.h"

#include "kelvo/core/Folders.h"
#include "platform/com/ModuleLoader.h"
#include "platform/sys/KeyFile.h"
#include "platform/sys/XdgFolder.h"

#include <algorithm>

namespace fs = std::filesystem;

namespace vx::host {

namespace {

constexpr const char* kEntryGroup = "Desktop Entry";
constexpr const char* kDefaultsGroup = "Default Applications";

fs::path AutostartFolder() { return XdgFolder(XdgKind::Config) / "autostart"; }
fs::path MimeAppsFile() { return XdgFolder(XdgKind::Config) / "mimeapps.list"; }
std::string HandlerName(const std::string& protocol) { return "kelvo-" + protocol + ".desktop"; }
fs::path HandlerFile(const std::string& protocol)
{
    return XdgFolder(XdgKind::Data) / "applications" / HandlerName(protocol);
}

std::string ProgramFile() { return ProgramPath().string(); }

// The entry's Exec line starts this program itself (not one whose path
// merely contains ours, such as a companion tool beside it).
bool StartsProgram(const KeyFile& entry)
{
    const auto exec = entry.Get(kEntryGroup, "Exec");
    return exec && ExecProgram(*exec) == ProgramFile();
}

// Scheme names only (letters, digits, "+", "-", "."), so they can name files.
bool ValidProtocol(const std::string& p)
{
    return !p.empty() && std::all_of(p.begin(), p.end(), [](unsigned char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
               c == '.';
    });
}

} // namespace

bool TVxConfigData::GetAutoStart()
{
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(AutostartFolder(), ec)) {
        if (entry.path().extension() != ".desktop")
            continue;
        const KeyFile file = KeyFile::Load(entry.path());
        if (StartsProgram(file) && file.Get(kEntryGroup, "Hidden").value_or("false") != "true")
            return true;
    }
    return false;
}

void TVxConfigData::SetAutoStart(bool on)
{
    if (GetAutoStart() == on)
        return;
    std::error_code ec;
    std::vector<fs::path> ours;
    for (const auto& entry : fs::directory_iterator(AutostartFolder(), ec))
        if (entry.path().extension() == ".desktop" && StartsProgram(KeyFile::Load(entry.path())))
            ours.push_back(entry.path());
    for (const auto& path : ours)
        fs::remove(path, ec);
    const fs::path file = AutostartFolder() / "kelvo.desktop";
    if (!on) {
        fs::remove(file, ec);
        return;
    }
    KeyFile entry;
    entry.Set(kEntryGroup, "Type", "Application");
    entry.Set(kEntryGroup, "Name", WideToUtf8(AppName.empty() ? WideString(kDefaultAppName) : AppName));
    entry.Set(kEntryGroup, "Exec", QuoteExecArgument(ProgramFile()));
    entry.Set(kEntryGroup, "X-GNOME-Autostart-enabled", "true");
    (void)entry.Save(file);
}

bool TVxConfigData::IsURLProtocolRegistered(const std::string& protocol)
{
    if (!ValidProtocol(protocol))
        return false;
    const auto handlers = KeyFile::Load(MimeAppsFile()).Get(kDefaultsGroup, "x-scheme-handler/" + protocol);
    if (!handlers || handlers->substr(0, handlers->find(';')) != HandlerName(protocol))
        return false;
    std::error_code ec;
    return fs::exists(HandlerFile(protocol), ec) && StartsProgram(KeyFile::Load(HandlerFile(protocol)));
}

void TVxConfigData::RegisterURLProtocol(const std::string& protocol, bool on)
{
    if (!ValidProtocol(protocol) || IsURLProtocolRegistered(protocol) == on)
        return;
    const std::string mime = "x-scheme-handler/" + protocol;
    KeyFile defaults = KeyFile::Load(MimeAppsFile());
    std::error_code ec;
    if (on) {
        KeyFile entry;
        entry.Set(kEntryGroup, "Type", "Application");
        entry.Set(kEntryGroup, "Name", "URL:Kelvo Address");
        entry.Set(kEntryGroup, "Exec", QuoteExecArgument(ProgramFile()) + " /URI %u");
        entry.Set(kEntryGroup, "MimeType", mime + ";");
        entry.Set(kEntryGroup, "NoDisplay", "true");
        entry.Set(kEntryGroup, "Terminal", "false");
        if (!entry.Save(HandlerFile(protocol)))
            return;
        defaults.Set(kDefaultsGroup, mime, HandlerName(protocol) + ";");
        (void)defaults.Save(MimeAppsFile());
        return;
    }
    fs::remove(HandlerFile(protocol), ec);
    const auto handlers = defaults.Get(kDefaultsGroup, mime);
    if (handlers && handlers->substr(0, handlers->find(';')) == HandlerName(protocol)) {
        defaults.Remove(kDefaultsGroup, mime);
        (void)defaults.Save(MimeAppsFile());
    }
}

} // namespace vx::host
