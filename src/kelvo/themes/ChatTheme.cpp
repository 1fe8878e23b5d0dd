// Chat themes: scanning, the choice at login and the program's list. Main
// thread only.
#include "kelvo/themes/ChatTheme.h"

#include "VxCommon/VxDebug.h"
#include "kelvo/core/ConfigData.h"
#include "kelvo/core/Folders.h"
#include "kelvo/language/Language.h"
#include "platform/sys/TrustedFile.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace vx::host {

namespace {

constexpr const char* kIndexFile = "index.html";

std::unique_ptr<TVxChatTheme>& ProgramThemes()
{
    static std::unique_ptr<TVxChatTheme> themes;
    return themes;
}

// A key names a folder directly under Themes/, nothing else.
bool IsPlainFolderName(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

std::filesystem::path PathOf(const std::string& utf8)
{
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string Utf8Of(const std::filesystem::path& path)
{
    const std::u8string s = path.u8string();
    return std::string(s.begin(), s.end());
}

// A theme's page runs script that reaches the session's user and roster: as
// a module, it is offered only where nobody but the user or the system can
// change its folder, a folder above it, or anything inside it (a link there
// is refused: the check follows none). The verdict on the first at fault.
TrustedFile JudgeTheme(const std::filesystem::path& folder)
{
    TrustedFile verdict = OpenTrustedFolder(folder);
    if (!verdict.Reason.empty())
        return verdict;
    std::error_code ec;
    for (std::filesystem::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code kind;
        TrustedFile inner = it->is_directory(kind) && !it->is_symlink(kind) ? OpenTrustedFolder(it->path())
                                                                            : OpenTrustedFile(it->path());
        if (!inner.Reason.empty()) {
            inner.Reason = it->path().string() + " is " + inner.Reason;
            return inner;
        }
    }
    if (ec) {
        TrustedFile unlisted;
        unlisted.Reason = "its files cannot be listed: " + ec.message();
        return unlisted;
    }
    return TrustedFile();
}

} // namespace

TVxChatTheme::TVxChatTheme(std::string themesPath) : FThemesPath(themesPath.empty() ? ThemesPath : std::move(themesPath))
{
    if (!FThemesPath.empty() && FThemesPath.back() != '/')
        FThemesPath += '/';
    Scan();
}

void TVxChatTheme::Scan()
{
    Clear();
    if (FThemesPath.empty())
        return;
    std::vector<std::string> names;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(PathOf(FThemesPath), ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code kind;
        if (it->is_directory(kind) && std::filesystem::is_regular_file(it->path() / kIndexFile, kind))
            names.push_back(Utf8Of(it->path().filename()));
    }
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        const std::filesystem::path folder = PathOf(FThemesPath + name);
        const TrustedFile verdict = JudgeTheme(folder);
        NoteCodeVerdict(folder, verdict);
        if (!verdict.Reason.empty()) {
            DebugMsg(kDebugError, "themes: %s",
                     RefusedCodeText({folder.string(), verdict.Reason, verdict.Changeable}).c_str());
            continue;
        }
        AddTheme(name, FThemesPath + name + "/" + kIndexFile);
    }
}

const TVxThemeItem* TVxChatTheme::GetTheme(int index) const noexcept
{
    if (index < 0 || index >= GetCount())
        return nullptr;
    return &FItems[static_cast<std::size_t>(index)];
}

void TVxChatTheme::AddTheme(const std::string& name, const std::string& path)
{
    FItems.push_back({WideToUtf8(TranslateText(Utf8ToWide(name))), name, path});
}

WideString ChooseThemePage(const TVxChatTheme& themes, TVxConfigData* config)
{
    const WideString key = config ? config->Get(config->UserStore(), Con_User_Themes) : WideString();
    std::string page;
    if (!key.empty()) {
        // Only a theme of the list, which holds those judged at the scan.
        const std::string name = WideToUtf8(key);
        for (int i = 0; IsPlainFolderName(name) && i < themes.GetCount(); ++i)
            if (themes.GetTheme(i)->Name == name)
                page = themes.GetTheme(i)->Path;
    } else {
        if (const TVxThemeItem* first = themes.GetTheme(0))
            page = first->Path;
        if (config)
            config->SetUserConfigString(Con_User_Themes.Key, key);
    }
    std::error_code ec;
    if (!page.empty() && !std::filesystem::is_regular_file(PathOf(page), ec))
        page.clear();
    return Utf8ToWide(page);
}

TVxChatTheme* ChatThemes() noexcept { return ProgramThemes().get(); }

void CreateChatThemes(TVxConfigData* config)
{
    ProgramThemes() = std::make_unique<TVxChatTheme>();
    ChatThemePage = ChooseThemePage(*ProgramThemes(), config);
}

void FreeChatThemes() noexcept { ProgramThemes().reset(); }

} // namespace vx::host
