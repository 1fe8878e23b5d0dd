// The program's folders and well-known files, fixed once at start, and the
// global texts later parts fill in. Written on the main thread during start
// (and when a user is opened), read from any thread afterwards.
//
// Read-only resources live in the program's folder (AppPath); what the
// program writes (configuration, temporary files) lives under
// $XDG_DATA_HOME/kelvo/ with the same inner layout. Paths are UTF-8 and every
// folder ends in "/".
#pragma once

#include "platform/text/WideString.h"

#include <filesystem>
#include <string>

namespace vx::host {

extern std::string AppPath;
extern std::string DataPath; // $XDG_DATA_HOME/kelvo/
extern std::string TempPath;
extern std::string PluginPath;
extern std::string ConfigDataPath;
extern std::string CustomFacePath;
extern std::string ImagesPath;
extern std::string SmileyPath;
extern std::string LocalePath;
extern std::string SkinPath;
extern std::string SkinFile;
extern std::string SkinIconsPath;
extern std::string LoadingImageFile;
extern std::string RosterCheckImageFile;
extern std::string RosterUnCheckImageFile;
extern std::string UpdaterFile;
extern std::string TestSoundFile;
extern std::string ThemesPath;
extern std::string EditorPageFile;
// The deployed, read-only store and the deployment settings beside the program.
extern std::string SystemConfigFile;
extern std::string DeploymentFile;

// Set by the main window, the configuration object and the theme list.
extern WideString AppName;
extern WideString WebSiteURL;
extern WideString SupportURL;
extern WideString DefaultDomain;
extern std::string ShortSentenceFile;
extern std::string MessageLogPath;
extern std::string RecvFilePath;
extern WideString ChatThemePage;

// Date and time format of the texts the program makes.
struct TClientFormatSettings {
    std::string ShortDateFormat;
    char DateSeparator = 0;
    char TimeSeparator = 0;
    std::string ShortTimeFormat;
    std::string LongTimeFormat;
};
extern TClientFormatSettings ClientFormatSettings;

// Sets every path from the program's folder and $XDG_DATA_HOME, creating the
// writable folders (and the plug-in folder) when missing; a folder that cannot
// be made is left missing.
void InitFolders();
// The same with both roots given (tests, other hosts).
void InitFolders(const std::filesystem::path& programFolder, const std::filesystem::path& dataFolder);
// Clears every global of this unit.
void ClearFolders();

// A folder path with its trailing "/".
std::string FolderText(const std::filesystem::path& folder);

} // namespace vx::host
