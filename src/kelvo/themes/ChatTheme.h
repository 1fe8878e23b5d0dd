// Chat themes: the folders under Themes/ beside the program that hold an
// "index.html", the list the main window keeps from login to logout and the
// page every conversation view loads (ChatThemePage). Main thread only.
#pragma once

#include "platform/text/WideString.h"

#include <memory>
#include <string>
#include <vector>

namespace vx::host {

class TVxConfigData;

// One theme. Texts are UTF-8.
struct TVxThemeItem {
    std::string DisplayName; // the folder name through the translation catalogs
    std::string Name;        // the folder name, the theme's key
    std::string Path;        // full path of its index.html
};

class TVxChatTheme {
public:
    // Scans `themesPath` (a folder ending in "/"; the program's Themes/ by default).
    explicit TVxChatTheme(std::string themesPath = {});

    // The folders holding an "index.html", in name order; a theme that
    // someone but the user or the system could change (in it or above it)
    // is left out and named in the log.
    void Scan();
    int GetCount() const noexcept { return static_cast<int>(FItems.size()); }
    // Null when out of range.
    const TVxThemeItem* GetTheme(int index) const noexcept;
    void AddTheme(const std::string& name, const std::string& path);
    void Clear() noexcept { FItems.clear(); }
    const std::string& ThemesFolder() const noexcept { return FThemesPath; }

private:
    std::string FThemesPath;
    std::vector<TVxThemeItem> FItems;
};

// The page of the configured theme ("chat\Themes"); with no theme configured
// the first of the list (the key stays empty). Empty when the key names no
// theme of the list.
WideString ChooseThemePage(const TVxChatTheme& themes, TVxConfigData* config);

// The program's list, made at login together with the choice of
// ChatThemePage, freed at logout.
TVxChatTheme* ChatThemes() noexcept;
void CreateChatThemes(TVxConfigData* config);
void FreeChatThemes() noexcept;

} // namespace vx::host
