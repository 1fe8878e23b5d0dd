// User folders, user stores, saved logins and switching users over real files.
#include "HostFixture.h"

#include "kelvo/core/ConfigData.h"
#include "kelvo/core/TextRoutines.h"
#include "kelvo/core/UserFolder.h"

#include <sys/file.h>
#include <fcntl.h>
#include <unistd.h>

using namespace vx;
using namespace vx::host;

namespace {

class UserConfigTest : public vxtest::HostFixture {
protected:
    void SetUp() override
    {
        HostFixture::SetUp();
        DefaultDomain = u"kelvo.local";
    }
    // A saved login as an earlier run left it.
    void SavedLogin(const std::string& folder, const std::string& ini)
    {
        std::filesystem::create_directories(ConfigDataPath + folder);
        if (!ini.empty())
            WriteFile(ConfigDataPath + folder + "/LastLogin.ini", ini);
    }
    static std::vector<WideString> Keys(TVxConfigData& config)
    {
        std::vector<WideString> keys;
        for (std::int32_t i = 0; i < config.UserNames().GetCount(); ++i)
            keys.push_back(config.UserNames().GetItem(i)->UserKey);
        return keys;
    }
};

TEST_F(UserConfigTest, UserFoldersAreNamedAfterTheJID)
{
    EXPECT_EQ(GetUserFolder(u"alice@kelvo.local"), ConfigDataPath + "alice@kelvo.local");
    char crc[8];
    std::snprintf(crc, sizeof crc, "%04X", StrCrc16("Alice@kelvo.local"));
    EXPECT_EQ(GetUserFolder(u"Alice@kelvo.local"), ConfigDataPath + "Alice@kelvo.local[" + crc + "]");

    // 101 characters: the longer part is cut so that the name has 100.
    const WideString name(60, u'n'), server(40, u's');
    const std::string folder = GetUserFolder(name + u"@" + server);
    const std::string leaf = folder.substr(ConfigDataPath.size());
    EXPECT_EQ(leaf.size(), 100u);
    std::snprintf(crc, sizeof crc, "%04X", StrCrc16(std::string(7, 'n')));
    EXPECT_EQ(leaf, std::string(53, 'n') + "@" + std::string(40, 's') + "[" + crc + "]");
    const std::string serverCut = GetUserFolder(WideString(30, u'n') + u"@" + WideString(71, u's'));
    EXPECT_EQ(serverCut.substr(ConfigDataPath.size()).size(), 100u);
}

TEST_F(UserConfigTest, SavedLoginsComeNewestFirstWithTheirNames)
{
    SavedLogin("old@kelvo.local", "[Login]\nLastTime=2024-01-02 9:00:00\nLoginName=old\nUserNameList=old;;x\n");
    SavedLogin("new@kelvo.local", "[Login]\nLastTime=2024-03-04 18:30:00\nLoginName=new\nUserNameList=new\n");
    SavedLogin("nofile@other.org", "");
    SavedLogin("garbled@kelvo.local", "[Login]\nLastTime=yesterday\nLoginName=g\n");
    SavedLogin("notalogin", "");
    std::filesystem::create_directories(dataFolder / "elsewhere@x");
    std::filesystem::create_directory_symlink(dataFolder / "elsewhere@x", ConfigDataPath + "link@kelvo.local");

    TVxConfigData config;
    const auto keys = Keys(config);
    ASSERT_EQ(keys.size(), 4u);
    EXPECT_EQ(keys[0], u"new@kelvo.local");
    EXPECT_EQ(keys[1], u"old@kelvo.local");
    TVxUserName* old = config.UserNames().GetItem(1);
    // Empty inner names stay, the own short name comes first when missing.
    EXPECT_EQ(old->LoginNames, (std::vector<WideString>{u"old", u"", u"x"}));
    TVxUserName* garbled = config.UserNames().Find(u"garbled@kelvo.local");
    ASSERT_TRUE(garbled);
    EXPECT_EQ(garbled->LastTime, 0);
    TVxUserName* nofile = config.UserNames().Find(u"nofile@other.org");
    EXPECT_EQ(nofile->LoginName, u"nofile@other.org");
    EXPECT_EQ(nofile->LoginNames, std::vector<WideString>{u"nofile@other.org"});

    EXPECT_EQ(config.FindJIDByLoginName(u"x"), u"old@kelvo.local");
    EXPECT_EQ(config.FindJIDByLoginName(u"old@kelvo.local"), u"old@kelvo.local"); // its display form
    EXPECT_EQ(config.FindJIDByLoginName(u"OLD"), u"");
    WideString first;
    ASSERT_EQ(config.GetLoginNames()->Get_Strings(0, &first), S_OK);
    EXPECT_EQ(first, u"new");

    // A login moves the user first with the time of now, written on save.
    config.UserNames().UpdateLogin(u"nofile@other.org", u"nick");
    EXPECT_EQ(Keys(config)[0], u"nofile@other.org");
    EXPECT_NEAR(nofile->LastTime, NowAsDateTime(), 2.0 / 86400);
    config.SaveAll();
    const std::string ini = ReadFile(ConfigDataPath + "nofile@other.org/LastLogin.ini");
    EXPECT_NE(ini.find("UserNameList=nofile@other.org;nick"), std::string::npos) << ini;
    EXPECT_NE(ini.find("LoginName=nick"), std::string::npos);
    EXPECT_NE(ini.find("LastTime=" + FormatDateTime(nofile->LastTime)), std::string::npos);
}

TEST_F(UserConfigTest, SwitchingOpensTheUserStoreAndKeepsItForTheSameUser)
{
    SavedLogin("bob@kelvo.local", "[Login]\nLastTime=2024-01-02 9:00:00\nLoginName=bob\nUserNameList=bob\n");
    TVxConfigData config;
    config.SetCurrentUser(u"bob");
    EXPECT_EQ(config.CurrentUser(), u"bob@kelvo.local");
    EXPECT_EQ(config.GetUserPath(), ConfigDataPath + "bob@kelvo.local/");
    EXPECT_EQ(MessageLogPath, ConfigDataPath + "bob@kelvo.local/MessageLog/");
    EXPECT_EQ(RecvFilePath, ConfigDataPath + "bob@kelvo.local/RecvFiles/");
    EXPECT_TRUE(std::filesystem::is_directory(RecvFilePath));
    ASSERT_TRUE(config.UserStore());
    config.SetUserConfigInt(Con_User_History.Key, 25);
    config.SwitchUser(u"bob"); // the open store stays, unsaved change and all
    EXPECT_EQ(config.GetUserConfigInt(Con_User_History.Key, 10), 25);

    // The receive folder follows this user's own setting.
    config.SetUserConfigBool(Con_User_FileIsDefaultPath.Key, false);
    const std::string custom = (dir.Path() / "in").string() + "/";
    config.SetUserConfigString(Con_User_FileDefaultPath.Key, Utf8ToWide(custom));
    config.InitUserPaths();
    EXPECT_EQ(RecvFilePath, custom);
    config.SetUserConfigString(Con_User_FileDefaultPath.Key, u"");
    config.InitUserPaths();
    EXPECT_EQ(RecvFilePath, config.GetUserPath() + "RecvFiles/");
    config.SaveAll();
    EXPECT_TRUE(std::filesystem::exists(ConfigDataPath + "bob@kelvo.local/User.dat"));

    // A name of no saved login leaves the store and qualifies the name.
    config.SwitchUser(u"carol");
    EXPECT_EQ(config.CurrentUser(), u"carol@kelvo.local");
    EXPECT_EQ(config.GetUserConfigInt(Con_User_History.Key, 10), 25);
    config.SwitchUser(u"");
    EXPECT_FALSE(config.UserStore());
}

TEST_F(UserConfigTest, TheUserStoreIsEncryptedWithTheDeployedPassword)
{
    WriteFile(DeploymentFile, "[ServerInfo]\nServer=x\n[Secrets]\nUserConfigPassword=0123456789abcdef\n");
    SavedLogin("dan@kelvo.local", "");
    {
        TVxConfigData config;
        config.OpenUserConfig(u"dan@kelvo.local");
        config.SetUserConfigString(Con_User_PresenceStatus.Key, u"busy");
        config.SaveAll();
    }
    const std::string file = ConfigDataPath + "dan@kelvo.local/User.dat";
    EXPECT_EQ(ReadFile(file).find("busy"), std::string::npos);
    TVxConfigData config;
    config.OpenUserConfig(u"dan@kelvo.local");
    EXPECT_EQ(config.GetUserConfigString(Con_User_PresenceStatus.Key, u""), u"busy");
    EXPECT_EQ(ReadFile(DeploymentFile).find("9D2E"), std::string::npos); // never written back
}

TEST_F(UserConfigTest, DeletingAUserTakesOnlyAPlainFolder)
{
    SavedLogin("eve@kelvo.local", "[Login]\nLoginName=eve\n");
    WriteFile(ConfigDataPath + "eve@kelvo.local/MessageLog/Messages.db", "x");
    WriteFile(dataFolder / "x" / "keep.txt", "keep");
    TVxConfigData config;
    EXPECT_FALSE(config.DeleteUser(u"../x"));
    EXPECT_FALSE(config.DeleteUser(u".."));
    EXPECT_TRUE(std::filesystem::exists(dataFolder / "x" / "keep.txt"));
    EXPECT_FALSE(config.DeleteUser(u"nobody@kelvo.local"));

    // A file in use stops the deletion.
    const std::string db = ConfigDataPath + "eve@kelvo.local/MessageLog/Messages.db";
    const int fd = open(db.c_str(), O_RDWR);
    ASSERT_EQ(flock(fd, LOCK_EX), 0);
    EXPECT_FALSE(config.DeleteUser(u"eve@kelvo.local/res"));
    close(fd);
    EXPECT_TRUE(config.DeleteUser(u"eve@kelvo.local/res"));
    EXPECT_FALSE(std::filesystem::exists(ConfigDataPath + "eve@kelvo.local"));
    EXPECT_FALSE(config.UserNames().Find(u"eve@kelvo.local"));
    EXPECT_THROW(config.OpenUserConfig(u"../x"), Exception);
}

} // namespace
