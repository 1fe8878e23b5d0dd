// The program's autostart entry and URL-protocol handlers as freedesktop
// desktop entries, and its defaults in the desktop's mimeapps.list. Main
// thread only; a list that cannot be read or written is reported, the other
// failures are swallowed.
#include "kelvo/core/ConfigData.h"

#include "kelvo/core/Folders.h"
#include "platform/com/ModuleLoader.h"
#include "platform/sys/KeyFile.h"
#include "platform/sys/StoreFile.h"
#include "platform/sys/XdgFolder.h"

#include <algorithm>
#include <optional>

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

// mimeapps.list is the desktop's own store, shared by every program: it is
// read through the stores' gate, written to the file a link leads to (a
// dotfile manager's), only the program's own keys changed, and one that
// cannot be read is left as it is, the user told.
constexpr const char* kMimeAppsNotice =
    "The desktop's list of default applications could not be read: %s. It is left as it is, and the program does "
    "not register its addresses there.";

// The file a chain of links ends in (the name itself when it is no link); a
// link's relative target lies in the link's folder.
fs::path LinkedFile(const fs::path& name)
{
    fs::path at = name;
    for (int hops = 0; hops < 40; ++hops) {
        std::error_code ec;
        if (!fs::is_symlink(fs::symlink_status(at, ec)))
            return at;
        const fs::path next = fs::read_symlink(at, ec);
        if (ec)
            return at;
        at = next.is_absolute() ? next : at.parent_path() / next;
    }
    return at;
}

struct TMimeApps {
    fs::path File; // where it is written: the end of its links
    KeyFile Defaults;
};

// The list as it is, or none when it cannot be read (reported).
std::optional<TMimeApps> ReadMimeApps(bool saving)
{
    TMimeApps apps{LinkedFile(MimeAppsFile()), KeyFile()};
    const StoreFileRead read = ReadStoreFile(apps.File);
    if (read.State == StoreFileState::Unreadable) {
        ReportStoreProblem(StoreProblem{MimeAppsFile().string(), "it cannot be read: " + read.Why(), saving,
                                        kMimeAppsNotice});
        return std::nullopt;
    }
    apps.Defaults = KeyFile::Parse(read.Bytes);
    return apps;
}

void SaveMimeApps(const TMimeApps& apps)
{
    std::error_code ec;
    // A link into a folder that is not there (a dotfile store not set up)
    // makes no folders elsewhere.
    if (apps.File != MimeAppsFile() && !fs::is_directory(apps.File.parent_path(), ec)) {
        ReportStoreProblem(StoreProblem{MimeAppsFile().string(),
                                        "it leads to " + apps.File.string() + ", whose folder is missing", true,
                                        kMimeAppsNotice});
        return;
    }
    if (!apps.Defaults.Save(apps.File))
        ReportStoreProblem(StoreProblem{MimeAppsFile().string(), "it cannot be written", true, {}});
}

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
    std::optional<TMimeApps> apps = ReadMimeApps(true);
    if (!apps)
        return;
    KeyFile& defaults = apps->Defaults;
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
        SaveMimeApps(*apps);
        return;
    }
    fs::remove(HandlerFile(protocol), ec);
    const auto handlers = defaults.Get(kDefaultsGroup, mime);
    if (handlers && handlers->substr(0, handlers->find(';')) == HandlerName(protocol)) {
        defaults.Remove(kDefaultsGroup, mime);
        SaveMimeApps(*apps);
    }
}

} // namespace vx::host
