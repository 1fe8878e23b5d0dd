// The program's folders and global texts. Set on the main thread at start.
#include "kelvo/core/Folders.h"

#include "platform/com/ModuleLoader.h"
#include "platform/sys/XdgFolder.h"

#include <sys/stat.h>
#include <unistd.h>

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

// The user's own data (settings, logins, messages, received files): made
// 0700; one of this user's that others may enter is closed to them. Another
// user's folder is left as it is (the stores inside report their own errors).
void MakePrivateFolder(const std::string& folder)
{
    const std::string path = folder.size() > 1 && folder.back() == '/' ? folder.substr(0, folder.size() - 1) : folder;
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    if (::mkdir(path.c_str(), 0700) == 0)
        return;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) != 0)
        ::chmod(path.c_str(), st.st_mode & 0700);
}

// The plugin folder beside the program, made when missing: it decides which
// code runs, so nobody but the owner may write it. 0755 for a shared install
// (a program folder of root's), which every user loads from; else 0700.
void MakePluginFolder(const std::string& folder)
{
    const std::string path = folder.size() > 1 && folder.back() == '/' ? folder.substr(0, folder.size() - 1) : folder;
    const std::filesystem::path program = std::filesystem::path(path).parent_path();
    std::error_code ec;
    std::filesystem::create_directories(program, ec);
    struct stat st {};
    const bool shared = ::stat(program.c_str(), &st) == 0 && st.st_uid == 0;
    const mode_t mode = shared ? 0755 : 0700;
    if (::mkdir(path.c_str(), mode) == 0)
        ::chmod(path.c_str(), mode); // the umask may have taken bits a shared install needs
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
    MakePrivateFolder(DataPath);
    TempPath = DataPath + "Temp/";
    MakeFolder(TempPath);
    PluginPath = AppPath + "Plugins/";
    MakePluginFolder(PluginPath);
    ConfigDataPath = DataPath + "ConfigData/";
    MakePrivateFolder(ConfigDataPath);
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
