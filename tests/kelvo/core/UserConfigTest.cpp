// User folders, user stores, saved logins and switching users over real files.
#include "HostFixture.h"

#include "kelvo/core/ConfigData.h"
#include "kelvo/core/ConfigDataObject.h"
#include "kelvo/core/TextRoutines.h"
#include "kelvo/core/UserFolder.h"
#include "platform/com/ClassRegistry.h"
#include "platform/com/ModuleLoader.h"
#include "support/Unprivileged.h"

#include <sys/file.h>
#include <fcntl.h>
#include <unistd.h>

using namespace vx;
using namespace vx::host;

namespace {

// Exercises TVxConfigData against real folders and files. The tests lay down saved logins as an
// earlier run would have left them, build a config that reads them, switch users or change
// settings, then check the files or a second config after SaveAll. Saved logins and the deployment
// file must therefore exist before the config that uses them. The folder globals such as
// ConfigDataPath are shared state, so a test that moves them with FreshDataFolder points them back
// with InitFolders at its end. Parts that depend on permission bits go through RunUnprivileged,
// with OwnLibrary as their preparation.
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
        // ConfigDataPath ends in a slash, so a folder name is appended directly.
        std::filesystem::create_directories(ConfigDataPath + folder);
        // With an empty ini only the folder is made, which gives a saved login that has no
        // LastLogin.ini.
        if (!ini.empty())
            WriteFile(ConfigDataPath + folder + "/LastLogin.ini", ini);
    }
    // Before a part runs unprivileged: sharbox.so as a file of the test's own
    // folder, loaded while it can still be read, and the class registry that
    // names it readable (see RunUnprivileged).
    void OwnLibrary()
    {
        // An earlier unprivileged part handed the folder over; no module
        // loads from a folder of another user's, so it is the caller's again.
        ASSERT_EQ(::lchown(programFolder.c_str(), geteuid(), getegid()), 0);
        // copy_file without an overwrite option fails when the target exists, so the copy of an
        // earlier round has to go first.
        std::filesystem::remove(programFolder / "sharbox.so");
        std::filesystem::copy_file(vxtest::BinDir() / "sharbox.so", programFolder / "sharbox.so");
        // Creating one object makes the module load now, before the privileges to read it are
        // given up.
        ASSERT_TRUE(CreatePropertySet()) << vx::ModuleLoader::Instance().LastError();
        vxtest::ShareWithUnprivileged(ClassRegistry::Instance().File());
    }
    // A data folder of its own for each case of a table.
    void FreshDataFolder(int round) { InitFolders(programFolder, dir.Path() / ("data" + std::to_string(round)) / "kelvo"); }
    // Copies the keys in list order, so a result taken earlier does not change when a login moves
    // to the front.
    static std::vector<WideString> Keys(TVxConfigData& config)
    {
        std::vector<WideString> keys;
        for (std::int32_t i = 0; i < config.UserNames().GetCount(); ++i)
            keys.push_back(config.UserNames().GetItem(i)->UserKey);
        return keys;
    }
};

// A lower-case address is its own folder name. Upper case adds a checksum in brackets, so that
// Alice and alice stay apart even where file names ignore case. Names that are too long are cut
// and get a checksum too.
TEST_F(UserConfigTest, UserFoldersAreNamedAfterTheJID)
{
    EXPECT_EQ(GetUserFolder(u"alice@kelvo.local"), ConfigDataPath + "alice@kelvo.local");
    // Four hex digits and the terminating zero fit. For an address that is not cut, the checksum
    // is taken over the whole address with its capitals.
    char crc[8];
    std::snprintf(crc, sizeof crc, "%04X", StrCrc16("Alice@kelvo.local"));
    EXPECT_EQ(GetUserFolder(u"Alice@kelvo.local"), ConfigDataPath + "Alice@kelvo.local[" + crc + "]");

    // 101 characters: the longer part is cut so that the name has 100.
    const WideString name(60, u'n'), server(40, u's');
    // 60 + 1 + 40 is 101 characters. The bracketed checksum takes 6 of the 100 allowed, which
    // leaves 100 - 6 - 1 - 40 = 53 for the name.
    const std::string folder = GetUserFolder(name + u"@" + server);
    const std::string leaf = folder.substr(ConfigDataPath.size());
    EXPECT_EQ(leaf.size(), 100u);
    // For a cut address the checksum covers just the characters removed, here 60 - 53 = 7 of them,
    // so names that differ only in their cut tail still get different checksums as a rule.
    std::snprintf(crc, sizeof crc, "%04X", StrCrc16(std::string(7, 'n')));
    EXPECT_EQ(leaf, std::string(53, 'n') + "@" + std::string(40, 's') + "[" + crc + "]");
    // Here the server is the longer part: 30 + 1 + 71 is 102 characters, and the result must again
    // be exactly 100.
    const std::string serverCut = GetUserFolder(WideString(30, u'n') + u"@" + WideString(71, u's'));
    EXPECT_EQ(serverCut.substr(ConfigDataPath.size()).size(), 100u);
}

// Covers which folders count as saved logins, the order they are listed in, and what stands in for
// missing or unreadable values.
TEST_F(UserConfigTest, SavedLoginsComeNewestFirstWithTheirNames)
{
    SavedLogin("old@kelvo.local", "[Login]\nLastTime=2024-01-02 9:00:00\nLoginName=old\nUserNameList=old;;x\n");
    SavedLogin("new@kelvo.local", "[Login]\nLastTime=2024-03-04 18:30:00\nLoginName=new\nUserNameList=new\n");
    SavedLogin("nofile@other.org", "");
    SavedLogin("garbled@kelvo.local", "[Login]\nLastTime=yesterday\nLoginName=g\n");
    // A folder name without an @ is no address and must not be listed.
    SavedLogin("notalogin", "");
    std::filesystem::create_directories(dataFolder / "elsewhere@x");
    // The link's name looks like a login, but a symbolic link is not followed, so it must not be
    // listed either.
    std::filesystem::create_directory_symlink(dataFolder / "elsewhere@x", ConfigDataPath + "link@kelvo.local");

    TVxConfigData config;
    const auto keys = Keys(config);
    // Of the six entries made, notalogin and the link drop out. The two logins with a valid time
    // lead, newest first.
    ASSERT_EQ(keys.size(), 4u);
    EXPECT_EQ(keys[0], u"new@kelvo.local");
    EXPECT_EQ(keys[1], u"old@kelvo.local");
    TVxUserName* old = config.UserNames().GetItem(1);
    // Empty inner names stay, the own short name comes first when missing.
    EXPECT_EQ(old->LoginNames, (std::vector<WideString>{u"old", u"", u"x"}));
    TVxUserName* garbled = config.UserNames().Find(u"garbled@kelvo.local");
    ASSERT_TRUE(garbled);
    // A time that cannot be parsed counts as 0 and does not drop the login from the list.
    EXPECT_EQ(garbled->LastTime, 0);
    TVxUserName* nofile = config.UserNames().Find(u"nofile@other.org");
    // Without an ini the full address serves as the login name and as the one entry of the name
    // list.
    EXPECT_EQ(nofile->LoginName, u"nofile@other.org");
    EXPECT_EQ(nofile->LoginNames, std::vector<WideString>{u"nofile@other.org"});

    // Any name in a login's list finds it, not just its LoginName: x is the last entry of old's
    // list.
    EXPECT_EQ(config.FindJIDByLoginName(u"x"), u"old@kelvo.local");
    EXPECT_EQ(config.FindJIDByLoginName(u"old@kelvo.local"), u"old@kelvo.local"); // its display form
    // The lookup is case-sensitive, and a name that is not found gives an empty string.
    EXPECT_EQ(config.FindJIDByLoginName(u"OLD"), u"");
    WideString first;
    ASSERT_EQ(config.GetLoginNames()->Get_Strings(0, &first), S_OK);
    EXPECT_EQ(first, u"new");

    // A login moves the user first with the time of now, written on save.
    config.UserNames().UpdateLogin(u"nofile@other.org", u"nick");
    EXPECT_EQ(Keys(config)[0], u"nofile@other.org");
    // Times are counted in days, so 2.0 / 86400 allows two seconds. The pointer was fetched before
    // UpdateLogin, which must reorder the list without replacing the entry.
    EXPECT_NEAR(nofile->LastTime, NowAsDateTime(), 2.0 / 86400);
    config.SaveAll();
    const std::string ini = ReadFile(ConfigDataPath + "nofile@other.org/LastLogin.ini");
    // The new name is appended to the list and the earlier one stays, so the user can still be
    // found by either.
    EXPECT_NE(ini.find("UserNameList=nofile@other.org;nick"), std::string::npos) << ini;
    EXPECT_NE(ini.find("LoginName=nick"), std::string::npos);
    EXPECT_NE(ini.find("LastTime=" + FormatDateTime(nofile->LastTime)), std::string::npos);
}

// A saved login whose LastLogin.ini cannot be read keeps it as it is: the
// login and the save that follows write nothing over it (it holds the names
// a shortened folder is found by), and the user hears of it at the start and
// at the save.
TEST_F(UserConfigTest, AnUnreadableSavedLoginIsLeftAsItIsAndReported)
{
    const std::string ini = "[Login]\nLastTime=2024-01-02 9:00:00\nLoginName=ann\nUserNameList=ann;ann.work\n";
    SavedLogin("ann@kelvo.local", ini);
    const std::filesystem::path file = ConfigDataPath + "ann@kelvo.local/LastLogin.ini";
    // Root reads files whatever their permission bits say, so the unreadable file can only be
    // staged without privileges.
    vxtest::RunUnprivileged(dir.Path(), [this] { OwnLibrary(); }, [&] {
        std::vector<TStoreProblem> problems;
        SetStoreProblemHandler([&](const TStoreProblem& p) { problems.push_back(p); });
        std::filesystem::permissions(file, std::filesystem::perms::none);
        {
            TVxConfigData config;
            // The folder alone is enough to list the login, even though its file could not be
            // read.
            ASSERT_TRUE(config.UserNames().Find(u"ann@kelvo.local"));
            config.UserNames().UpdateLogin(u"ann@kelvo.local", u"ann");
            // No exception is expected here: the save skips the file and reports it through the
            // handler.
            config.SaveAll();
        }
        // The config is destroyed before this, so a report made while it closes would also be
        // counted. The handler refers to the local problems and must not outlive it.
        SetStoreProblemHandler({});
        std::filesystem::permissions(file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        EXPECT_EQ(ReadFile(file.string()), ini);
        // One report comes from reading at the start and one from the save, in that order, told
        // apart by Saving.
        ASSERT_EQ(problems.size(), 2u);
        EXPECT_EQ(problems[0].File, file.string());
        EXPECT_FALSE(problems[0].Saving);
        EXPECT_EQ(problems[1].File, file.string());
        EXPECT_TRUE(problems[1].Saving);
    });
}

// An address over 100 characters names a shortened folder; after a restart
// the saved login still opens that folder, under its full address.
TEST_F(UserConfigTest, ALongAddressKeepsItsFolderAcrossARestart)
{
    const WideString name(90, u'a');
    const WideString key = name + u"@kelvo.local";
    const std::string folder = GetUserFolder(key);
    // 90 + 12 characters make 102, over the limit of 100. If the folder were not shortened, the
    // rest of the test would show nothing.
    ASSERT_NE(folder, ConfigDataPath + WideToUtf8(key));
    SavedLogin(folder.substr(ConfigDataPath.size()),
               "[Login]\nLastTime=2024-01-02 9:00:00\nLoginName=" + WideToUtf8(name) + "\nUserNameList=" +
                   WideToUtf8(name) + "\n");
    TVxConfigData config;
    // The folder name has lost part of the address, so the full key has to be rebuilt with the
    // help of the names in LastLogin.ini.
    EXPECT_EQ(Keys(config), std::vector<WideString>{key});
    config.SetCurrentUser(name);
    EXPECT_EQ(config.CurrentUser(), key);
    EXPECT_EQ(config.GetUserPath(), folder + "/");
}

// Follows one config through several switches, so each step relies on the store and settings the
// steps before it left.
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
    // 25 differs from the default 10 used in the reads below, so a store that was reopened or lost
    // would show up as 10.
    config.SetUserConfigInt(Con_User_History.Key, 25);
    config.SwitchUser(u"bob"); // the open store stays, unsaved change and all
    EXPECT_EQ(config.GetUserConfigInt(Con_User_History.Key, 10), 25);

    // The receive folder follows this user's own setting.
    config.SetUserConfigBool(Con_User_FileIsDefaultPath.Key, false);
    const std::string custom = (dir.Path() / "in").string() + "/";
    config.SetUserConfigString(Con_User_FileDefaultPath.Key, Utf8ToWide(custom));
    config.InitUserPaths();
    EXPECT_EQ(RecvFilePath, custom);
    // An empty custom path falls back to RecvFiles in the user's folder, even with the flag still
    // false.
    config.SetUserConfigString(Con_User_FileDefaultPath.Key, u"");
    config.InitUserPaths();
    EXPECT_EQ(RecvFilePath, config.GetUserPath() + "RecvFiles/");
    config.SaveAll();
    EXPECT_TRUE(std::filesystem::exists(ConfigDataPath + "bob@kelvo.local/User.dat"));

    // A name of no saved login leaves the store and qualifies the name.
    config.SwitchUser(u"carol");
    EXPECT_EQ(config.CurrentUser(), u"carol@kelvo.local");
    // Only the current name has changed to carol. The open store is still bob's, hence his 25.
    EXPECT_EQ(config.GetUserConfigInt(Con_User_History.Key, 10), 25);
    // An empty name means no user and closes the store.
    config.SwitchUser(u"");
    EXPECT_FALSE(config.UserStore());
}

// Writes a value under the deployed password, checks that its text does not appear in the file,
// and reads it back with a second config.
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

// Names that lead out of the login folders and logins that do not exist are refused with false,
// and files elsewhere stay untouched.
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
    // A flock belongs to the open file description, so it conflicts with a second open of the file
    // even within the same process.
    const int fd = open(db.c_str(), O_RDWR);
    ASSERT_EQ(flock(fd, LOCK_EX), 0);
    // The part after the slash is a resource and is ignored. The same spelling succeeds once close
    // has released the lock, which shows that the lock alone caused the refusal.
    EXPECT_FALSE(config.DeleteUser(u"eve@kelvo.local/res"));
    close(fd);
    EXPECT_TRUE(config.DeleteUser(u"eve@kelvo.local/res"));
    EXPECT_FALSE(std::filesystem::exists(ConfigDataPath + "eve@kelvo.local"));
    EXPECT_FALSE(config.UserNames().Find(u"eve@kelvo.local"));
    // Opening has no result to return a refusal in, so it throws where DeleteUser answers false.
    EXPECT_THROW(config.OpenUserConfig(u"../x"), Exception);
}

// No SaveAll is called between the switches, so the value must survive the change of user by
// itself.
TEST_F(UserConfigTest, SwitchingAwayAndBackKeepsTheUnsavedChanges)
{
    SavedLogin("bob@kelvo.local", "[Login]\nLoginName=bob\nUserNameList=bob\n");
    SavedLogin("carol@kelvo.local", "[Login]\nLoginName=carol\nUserNameList=carol\n");
    const struct {
        const char* name;
        const char16_t* between; // the login switched to in between; empty: none
    } cases[] = {
        {"through another saved login", u"carol"},
        {"through no user", u""},
    };
    std::int32_t value = 30;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TVxConfigData config;
        config.SetCurrentUser(u"bob");
        // The rounds use 31 and then 32, so neither the default 10 nor a value left by the first
        // round can pass for the new one.
        config.SetUserConfigInt(Con_User_History.Key, ++value);
        config.SetCurrentUser(c.between);
        config.SetCurrentUser(u"bob");
        EXPECT_EQ(config.GetUserConfigInt(Con_User_History.Key, 10), value);
    }
}

// One failing store must not keep the others from being written, and the caller must still hear of
// the failure through an exception.
TEST_F(UserConfigTest, SaveAllWritesEveryStoreWhenOneCannotBeWritten)
{
    const GUID plugin = CLSID_XMPPLibraryStore;
    const struct {
        const char* name;
        const char* readOnly; // the saved login whose folder cannot be written
    } cases[] = {
        {"another saved login", "ro@kelvo.local"},
        {"the current user", "bob@kelvo.local"},
    };
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FreshDataFolder(++round);
        SavedLogin("ro@kelvo.local", "[Login]\nLoginName=ro\n");
        SavedLogin("bob@kelvo.local", "[Login]\nLoginName=bob\n");
        SavedLogin("ok@kelvo.local", "[Login]\nLoginName=ok\n");
        vxtest::RunUnprivileged(dir.Path(), [this] { OwnLibrary(); }, [&] {
            TVxConfigData config;
            config.SetCurrentUser(u"bob");
            config.SetUserConfigInt(Con_User_History.Key, 42);
            config.SetMainConfigString(Con_Main_ServerAddr.Key, u"main.example");
            config.SetPluginConfigString(plugin, u"proxy\\host", u"proxy.example");
            // Each update moves its login to the front, so the list ends as ro, bob, ok. The login
            // that cannot be written thus stands ahead of at least one that must still be saved.
            for (const char16_t* key : {u"ok@kelvo.local", u"bob@kelvo.local", u"ro@kelvo.local"})
                config.UserNames().UpdateLogin(key, u"renamed");
            // Without write permission on a folder its files can still be read, but no entry can
            // be created, replaced or removed in it.
            std::filesystem::permissions(ConfigDataPath + c.readOnly,
                                         std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
            EXPECT_THROW(config.SaveAll(), std::exception);

            // The main and plugin stores can be searched as plain text, unlike the user store,
            // which has to be opened through a config.
            EXPECT_NE(ReadFile(ConfigDataPath + "MainConfig.dat").find("main.example"), std::string::npos);
            EXPECT_NE(ReadFile(ConfigDataPath + WideToUtf8(SimpleGUID(plugin)) + ".pdat").find("proxy.example"),
                      std::string::npos);
            for (const char* login : {"ok@kelvo.local", "ro@kelvo.local", "bob@kelvo.local"}) {
                if (std::string(login) == c.readOnly)
                    continue;
                EXPECT_NE(ReadFile(ConfigDataPath + login + "/LastLogin.ini").find("LoginName=renamed"),
                          std::string::npos)
                    << login;
            }
            // Bob's own store can only have been written in the round where his folder is
            // writable.
            if (std::string(c.readOnly) != "bob@kelvo.local") {
                TVxConfigData again;
                again.OpenUserConfig(u"bob@kelvo.local");
                EXPECT_EQ(again.GetUserConfigInt(Con_User_History.Key, 10), 42);
            }
            // Gives the permissions back so that the folder can be cleaned up.
            std::filesystem::permissions(ConfigDataPath + c.readOnly, std::filesystem::perms::owner_all);
        });
    }
    InitFolders(programFolder, dataFolder);
}

// A deletion must be all or nothing: whatever would stop it has to be found before the first file
// is removed.
TEST_F(UserConfigTest, ARefusedDeleteLeavesTheSavedLoginWhole)
{
    const std::filesystem::perms readOnly = std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec;
    const struct {
        const char* name;
        const char* file;           // made in the saved login's folder
        bool readOnlyFile;          // the file read-only
        bool readOnlyFolder;        // its folder read-only
        bool locked;                // another holder locks the file
        bool deleted;
    } cases[] = {
        {"a read-only file goes with the rest", "MessageLog/Messages.db", true, false, false, true},
        {"a folder that keeps its entries stops it before anything goes", "RecvFiles/kept.txt", false, true, false,
         false},
        {"a locked file stops it before anything goes", "MessageLog/Messages.db", false, false, true, false},
    };
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FreshDataFolder(++round);
        const std::string ini = "[Login]\nLastTime=2024-01-02 9:00:00\nLoginName=eve\nUserNameList=eve\n";
        SavedLogin("eve@kelvo.local", ini);
        const std::string folder = ConfigDataPath + "eve@kelvo.local";
        const std::filesystem::path file = folder + "/" + c.file;
        WriteFile(file, "x");
        vxtest::RunUnprivileged(dir.Path(), [this] { OwnLibrary(); }, [&] {
            // Removing a file takes write permission on its folder, not on the file, so this one
            // is no obstacle.
            if (c.readOnlyFile)
                std::filesystem::permissions(file, std::filesystem::perms::owner_read);
            // Only the subfolder is closed. A deletion that simply began removing files could take
            // LastLogin.ini before it met the obstacle.
            if (c.readOnlyFolder)
                std::filesystem::permissions(file.parent_path(), readOnly);
            // A read-only descriptor is enough for flock. The value -1 marks the rounds without a
            // lock, and the close below checks for it.
            const int fd = c.locked ? open(file.c_str(), O_RDONLY | O_CLOEXEC) : -1;
            if (c.locked) {
                ASSERT_EQ(flock(fd, LOCK_EX), 0);
            }
            TVxConfigData config;
            EXPECT_EQ(config.DeleteUser(u"eve@kelvo.local"), c.deleted);
            EXPECT_EQ(std::filesystem::exists(folder), !c.deleted);
            EXPECT_EQ(config.UserNames().Find(u"eve@kelvo.local") != nullptr, !c.deleted);
            if (!c.deleted) {
                EXPECT_EQ(ReadFile(folder + "/LastLogin.ini"), ini);
                // A fresh config reads from disk again, so a non-zero LastTime shows that the
                // login file itself survived, not just the entry in memory.
                TVxConfigData again;
                const TVxUserName* eve = again.UserNames().Find(u"eve@kelvo.local");
                ASSERT_TRUE(eve);
                EXPECT_NE(eve->LastTime, 0);
            }
            if (fd >= 0)
                close(fd);
            if (c.readOnlyFolder)
                std::filesystem::permissions(file.parent_path(), std::filesystem::perms::owner_all);
        });
    }
    InitFolders(programFolder, dataFolder);
}

// The length of the deployed password must not matter: 12, 32, 33, 200 and 80 bytes are tried, the
// last as 40 characters of two bytes each.
TEST_F(UserConfigTest, AnyDeployedSecretKeepsTheUserStore)
{
    SavedLogin("dan@kelvo.local", "");
    const struct {
        const char* name;
        std::string secret;
    } cases[] = {
        {"shorter than the key", "short-secret"},
        {"the built-in length", std::string(32, 'k')},
        {"one past it", std::string(33, 'k')},
        {"far longer", std::string(200, 'q')},
        {"longer in characters of two bytes",
         [] {
             std::string text;
             for (int i = 0; i < 40; ++i)
                 text += "\xc3\xa9";
             return text;
         }()},
    };
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The store left by the round before was written under another password, so each round
        // starts without one.
        std::filesystem::remove(ConfigDataPath + "dan@kelvo.local/User.dat");
        WriteFile(DeploymentFile, "[Secrets]\nUserConfigPassword=" + c.secret + "\n");
        // The text differs in each round, busy1, busy2 and so on, so a value from an earlier round
        // cannot pass.
        const WideString value = u"busy" + Utf8ToWide(std::to_string(++round));
        {
            TVxConfigData config;
            config.OpenUserConfig(u"dan@kelvo.local");
            ASSERT_TRUE(config.UserStore());
            config.SetUserConfigString(Con_User_PresenceStatus.Key, value);
            config.SaveAll();
        }
        // Checks the raw file for the text first. The config opened next must then get it back
        // with the same password.
        EXPECT_EQ(ReadFile(ConfigDataPath + "dan@kelvo.local/User.dat").find(WideToUtf8(value)), std::string::npos);
        TVxConfigData config;
        config.OpenUserConfig(u"dan@kelvo.local");
        EXPECT_EQ(config.GetUserConfigString(Con_User_PresenceStatus.Key, u""), value);
    }
}

} // namespace
