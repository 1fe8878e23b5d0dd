// The program's autostart entry and URL-protocol handlers as freedesktop
// desktop entries, and its defaults in the desktop's mimeapps.list. Main
// thread only; a list that cannot be read or written is reported, the other
// failures are swallowed.
#include "kelvo/core/ConfigData.h"

#include "kelvo/core/Folders.h"
#include "platform/com/ModuleLoader.h"
#include "platform/sys/KeyFile.h"
#include "platform/sys/StoreFile.h"
#include "platform/sys/TrustedFile.h"
#include "platform/sys/XdgFolder.h"

#include <sys/stat.h>
#include <unistd.h>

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

// mimeapps.list is the desktop's own store, shared by every program, and the
// autostart entry and the address handlers' entries are the user's files:
// each is read through the stores' gate, written to the file a link leads to
// (a dotfile manager's), only the program's own keys changed, and one that
// cannot be read is left as it is, the user told. A link is followed only
// where nobody else could have placed it: a link of the user's (or root's)
// into a folder that passes the trust check of code.
constexpr const char* kMimeAppsNotice =
    "The desktop's list of default applications could not be read: %s. It is left as it is, and the program does "
    "not register its addresses there.";
constexpr const char* kEntryNotice =
    "A desktop entry of the program could not be written: %s. It is left as it is.";

struct TLinkEnd {
    fs::path File;   // the end of the chain (the name itself when it is no link)
    std::string Why; // why the chain is not followed; empty when it is
};

// The file a chain of links ends in; a link's relative target lies in the
// link's folder.
TLinkEnd FollowOwnLinks(const fs::path& name)
{
    fs::path at = name;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return {at, {}};
        if (st.st_uid != ::geteuid() && st.st_uid != 0)
            return {at, "it leads through the link " + at.string() + ", which is another user's"};
        std::error_code ec;
        const fs::path next = fs::read_symlink(at, ec);
        if (ec)
            return {at, "its link " + at.string() + " cannot be read"};
        at = (next.is_absolute() ? next : at.parent_path() / next).lexically_normal();
        // A folder that is not there is no step of the chain yet: the save
        // reports it and makes none.
        if (!fs::is_directory(at.parent_path(), ec))
            continue;
        if (const std::string reason = UntrustedFolderReason(at.parent_path()); !reason.empty())
            return {at, "it leads to " + at.string() + ", and the folder " + at.parent_path().string() +
                            " is not the user's alone (" + reason + ")"};
    }
    return {at, "its links lead on and on"};
}

struct TDesktopFile {
    fs::path Name; // the name the desktop reads
    fs::path File; // where it is written: the end of its links
    KeyFile Keys;
    const char* Notice;
};

// The file as it is, or none when it cannot be read or its links are not
// followed (reported).
std::optional<TDesktopFile> ReadDesktopFile(const fs::path& name, bool saving, const char* notice)
{
    const TLinkEnd end = FollowOwnLinks(name);
    if (!end.Why.empty()) {
        ReportStoreProblem(StoreProblem{name.string(), end.Why, saving, notice});
        return std::nullopt;
    }
    const StoreFileRead read = ReadStoreFile(end.File);
    if (read.State == StoreFileState::Unreadable) {
        ReportStoreProblem(StoreProblem{name.string(), "it cannot be read: " + read.Why(), saving, notice});
        return std::nullopt;
    }
    return TDesktopFile{name, end.File, KeyFile::Parse(read.Bytes), notice};
}

bool SaveDesktopFile(const TDesktopFile& file)
{
    std::error_code ec;
    // A link into a folder that is not there (a dotfile store not set up)
    // makes no folders elsewhere.
    if (file.File != file.Name && !fs::is_directory(file.File.parent_path(), ec)) {
        ReportStoreProblem(StoreProblem{file.Name.string(),
                                        "it leads to " + file.File.string() + ", whose folder is missing", true,
                                        file.Notice});
        return false;
    }
    if (!file.Keys.Save(file.File)) {
        ReportStoreProblem(StoreProblem{file.Name.string(), "it cannot be written", true, {}});
        return false;
    }
    return true;
}

// A desktop entry of the program's, written whole through the same gate.
bool SaveEntry(const fs::path& name, const KeyFile& entry)
{
    std::optional<TDesktopFile> file = ReadDesktopFile(name, true, kEntryNotice);
    if (!file)
        return false;
    file->Keys = entry;
    return SaveDesktopFile(*file);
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
    const fs::path file = AutostartFolder() / "kelvo.desktop";
    // The program's own entry is written over where it stands (through its
    // link), not taken away first.
    std::vector<fs::path> ours;
    for (const auto& entry : fs::directory_iterator(AutostartFolder(), ec))
        if (entry.path().extension() == ".desktop" && StartsProgram(KeyFile::Load(entry.path())))
            ours.push_back(entry.path());
    for (const auto& path : ours)
        if (path != file)
            fs::remove(path, ec);
    if (!on) {
        fs::remove(file, ec);
        return;
    }
    KeyFile entry;
    entry.Set(kEntryGroup, "Type", "Application");
    entry.Set(kEntryGroup, "Name", WideToUtf8(AppName.empty() ? WideString(kDefaultAppName) : AppName));
    entry.Set(kEntryGroup, "Exec", QuoteExecArgument(ProgramFile()));
    entry.Set(kEntryGroup, "X-GNOME-Autostart-enabled", "true");
    (void)SaveEntry(file, entry);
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
    std::optional<TDesktopFile> apps = ReadDesktopFile(MimeAppsFile(), true, kMimeAppsNotice);
    if (!apps)
        return;
    KeyFile& defaults = apps->Keys;
    std::error_code ec;
    if (on) {
        KeyFile entry;
        entry.Set(kEntryGroup, "Type", "Application");
        entry.Set(kEntryGroup, "Name", "URL:Kelvo Address");
        entry.Set(kEntryGroup, "Exec", QuoteExecArgument(ProgramFile()) + " /URI %u");
        entry.Set(kEntryGroup, "MimeType", mime + ";");
        entry.Set(kEntryGroup, "NoDisplay", "true");
        entry.Set(kEntryGroup, "Terminal", "false");
        if (!SaveEntry(HandlerFile(protocol), entry))
            return;
        defaults.Set(kDefaultsGroup, mime, HandlerName(protocol) + ";");
        SaveDesktopFile(*apps);
        return;
    }
    fs::remove(HandlerFile(protocol), ec);
    const auto handlers = defaults.Get(kDefaultsGroup, mime);
    if (handlers && handlers->substr(0, handlers->find(';')) == HandlerName(protocol)) {
        defaults.Remove(kDefaultsGroup, mime);
        SaveDesktopFile(*apps);
    }
}

} // namespace vx::host
