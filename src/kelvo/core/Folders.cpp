// The program's folders and global texts. Set on the main thread at start.
#include "kelvo/core/Folders.h"

#include "platform/com/ModuleLoader.h"
#include "platform/sys/XdgFolder.h"

namespace vx::host {

std::string AppPath;
std::string DataPath;
std::string TempPath;
std::string PluginPath;
std::string ConfigDataPath;
std::string CustomFacePath;
std::string ImagesPath;
std::string SmileyPath;
std::string LocalePath;
std::string SkinPath;
std::string SkinFile;
std::string SkinIconsPath;
std::string LoadingImageFile;
std::string RosterCheckImageFile;
std::string RosterUnCheckImageFile;
std::string UpdaterFile;
std::string TestSoundFile;
std::string ThemesPath;
std::string EditorPageFile;
std::string SystemConfigFile;
std::string DeploymentFile;

WideString AppName;
WideString WebSiteURL;
WideString SupportURL;
WideString DefaultDomain;
std::string ShortSentenceFile;
std::string MessageLogPath;
std::string RecvFilePath;
WideString ChatThemePage;

TClientFormatSettings ClientFormatSettings;

namespace {

void MakeFolder(const std::string& folder)
{
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
}

} // namespace

std::string FolderText(const std::filesystem::path& folder)
{
    std::string text = folder.string();
    if (text.empty() || text.back() != '/')
        text += '/';
    return text;
}

void InitFolders()
{
    InitFolders(ProgramDir(), XdgFolder(XdgKind::Data) / "kelvo");
}

void InitFolders(const std::filesystem::path& programFolder, const std::filesystem::path& dataFolder)
{
    AppPath = FolderText(programFolder);
    DataPath = FolderText(dataFolder);
    TempPath = DataPath + "Temp/";
    MakeFolder(TempPath);
    PluginPath = AppPath + "Plugins/";
    MakeFolder(PluginPath);
    ConfigDataPath = DataPath + "ConfigData/";
    MakeFolder(ConfigDataPath);
    CustomFacePath = DataPath + "ConfigData/CustomFace/";
    MakeFolder(CustomFacePath);
    ImagesPath = AppPath + "Images/";
    SmileyPath = AppPath + "Images/Smiley/";
    LocalePath = AppPath + "locale/";
    SkinPath = AppPath;
    SkinFile = SkinPath + "Default.skn";
    SkinIconsPath = AppPath + "Skins/Default/Icons/";
    LoadingImageFile = SkinIconsPath + "loading.gif";
    RosterCheckImageFile = SkinIconsPath + "RosterCheck.png";
    RosterUnCheckImageFile = SkinIconsPath + "RosterUnCheck.png";
    UpdaterFile = AppPath + "kelvo-updater";
    TestSoundFile = AppPath + "Sounds/" + "TestSnd.wav";
    ThemesPath = AppPath + "Themes/";
    EditorPageFile = ImagesPath + "ckeditor/" + "index.html";
    SystemConfigFile = AppPath + "ConfigData/System.dat";
    DeploymentFile = AppPath + "config.ini";

    ClientFormatSettings = TClientFormatSettings{"yyyy-MM-dd", '-', ':', "H:mm:ss", {}};
}

void ClearFolders()
{
    for (std::string* s : {&AppPath, &DataPath, &TempPath, &PluginPath, &ConfigDataPath, &CustomFacePath, &ImagesPath,
                           &SmileyPath, &LocalePath, &SkinPath, &SkinFile, &SkinIconsPath, &LoadingImageFile,
                           &RosterCheckImageFile, &RosterUnCheckImageFile, &UpdaterFile, &TestSoundFile, &ThemesPath,
                           &EditorPageFile, &SystemConfigFile, &DeploymentFile, &ShortSentenceFile, &MessageLogPath,
                           &RecvFilePath})
        s->clear();
    for (WideString* w : {&AppName, &WebSiteURL, &SupportURL, &DefaultDomain, &ChatThemePage})
        w->clear();
    ClientFormatSettings = {};
}

} // namespace vx::host
