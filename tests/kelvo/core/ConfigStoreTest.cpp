// The configuration object over the real sharbox.so: defaults answered and
// stored, the deployed store left alone, change events and their rules.
#include "HostFixture.h"

#include "kelvo/core/ConfigData.h"
#include "kelvo/core/ConfigDataObject.h"
#include "kelvo/core/HostEvents.h"
#include "REZAVoz/VxREZAVozrary.h"

using namespace vx;
using namespace vx::host;

namespace {

// Drives TVxConfigData over real store files in the fixture's folder and checks its answers
// against what reaches the disk. DeploySystem has to run before the configuration object is made,
// because the constructor already takes the default domain from that file. StoredInt goes past the
// object and reads a file directly, which shows what a save really wrote. The event tests build on
// the same fixture with one shared configuration and a journal that hooked listeners fill in the
// order the events fire. Many reads pass a fallback that differs from the expected value, so that
// the fallback itself can't make the test pass.
class ConfigStoreTest : public vxtest::HostFixture {
protected:
    // A deployed System.dat holding the given text keys.
    void DeploySystem(std::initializer_list<std::pair<const char16_t*, const char16_t*>> keys)
    {
        // Opened for writing, unlike the configuration object's own view of this file, which
        // refuses to save.
        const ComPtr<IVxConfigData> store = OpenConfigData(SystemConfigFile, {});
        ASSERT_TRUE(store);
        for (const auto& [key, value] : keys) {
            ComPtr<IVxConfigData> node;
            ASSERT_EQ(store->GetChildItem(Variant(WideString(key)), node.ReleaseAndGetAddressOf()), S_OK);
            ASSERT_EQ(node->Set_StringValue(value), S_OK);
        }
        ASSERT_EQ(store->Save(), S_OK);
    }

    // Reads a key of a store file as it is on disk.
    std::int32_t StoredInt(const std::string& file, const char16_t* key)
    {
        // Read-only, so a missing file isn't created by looking at it. Any failure gives -1, which
        // a stored -1 would look like too.
        const ComPtr<IVxConfigData> store = OpenConfigData(file, {}, TConfigOpenMode::ReadOnly);
        ComPtr<IVxConfigData> node;
        std::int32_t value = -1;
        if (!store || Failed(store->GetChildItem(Variant(WideString(key)), node.ReleaseAndGetAddressOf())) ||
            Failed(node->Get_LongValue(&value)))
            return -1;
        return value;
    }
};

TEST_F(ConfigStoreTest, FreshStoresAnswerTheKeyTableAndSaveIt)
{
    DeploySystem({{u"server\\domain", u"corp.example"}});
    // The bytes before the configuration starts, compared at the end to show that reading defaults
    // didn't touch the deployed file.
    const std::string system = vxtest::HostFixture::ReadFile(SystemConfigFile);
    {
        TVxConfigData config;
        // The constructor alone has set this global; nothing has been read through the object yet.
        EXPECT_EQ(DefaultDomain, u"corp.example");
        IVxConfigData* main = config.MainStore();
        ASSERT_TRUE(main);
        const TIntKey ints[] = {Con_Main_ServerPort, Con_Main_ReloginTime, Con_Main_ReloginCount, Con_Main_ProxyPort,
                                Con_Main_ProxyType};
        // Reading a missing key also stores its default in the main store. The relogin time is
        // never set in this block, yet the file holds 10000 after SaveAll.
        for (const auto& key : ints)
            EXPECT_EQ(config.Get(main, key), key.Default) << WideToUtf8(key.Key);
        const TBoolKey bools[] = {Con_Main_AutoUpdate, Con_Main_CloseToTray, Con_Main_ChatConcentrator,
                                  Con_Main_ProxyAuth, Con_Main_AllowPlain};
        for (const auto& key : bools)
            EXPECT_EQ(config.Get(main, key), key.Default) << WideToUtf8(key.Key);
        EXPECT_EQ(config.Get(main, Con_Main_ServerAddr), u"");

        // System reads answer defaults (and keep them in memory only).
        IVxConfigData* sys = config.GetSystemConfig().Get();
        EXPECT_EQ(config.Get(sys, Con_Sys_LoginResource), u"Kelvo");
        EXPECT_EQ(config.Get(sys, Con_Sys_LoginFontColor), 10448719);
        EXPECT_TRUE(config.Get(sys, Con_Sys_SingleLevelTree));
        EXPECT_EQ(config.Get(sys, Con_Sys_InputTextMax), 7086);
        EXPECT_EQ(config.GetSystemConfig()->Save(), E_ACCESSDENIED);

        // Without a user, User reads answer defaults and writes change nothing.
        EXPECT_EQ(config.GetUserConfigInt(Con_User_History.Key, Con_User_History.Default), 10);
        // With no user open the write is dropped without an error, so the next read falls back to
        // 10 and not 99.
        config.SetUserConfigInt(Con_User_History.Key, 99);
        EXPECT_EQ(config.GetUserConfigInt(Con_User_History.Key, 10), 10);
        // The system setting serves as the fallback of the user setting; with neither stored, the
        // answer is true.
        EXPECT_TRUE(config.GetUserConfigBool(Con_User_HideSelfNode,
                                             config.GetSystemConfigBool(Con_Sys_HideSelfNode.Key, true)));

        // The network settings write the port as text; it reads back as a number.
        config.SetMainConfigString(Con_Main_ServerPort.Key, u"5223");
        // The fallback is 5222, so 5223 can only come from the text just written.
        EXPECT_EQ(config.GetMainConfigInt(Con_Main_ServerPort.Key, 5222), 5223);
        // Put back so that the file check below finds 5222, still stored as text and converted on
        // reading.
        config.SetMainConfigString(Con_Main_ServerPort.Key, u"5222");
        config.SaveAll();
    }
    const std::string mainFile = ConfigDataPath + "MainConfig.dat";
    // Read after the block has ended, when the configuration object and its stores are gone.
    EXPECT_EQ(StoredInt(mainFile, u"server\\port"), 5222);
    EXPECT_EQ(StoredInt(mainFile, u"main\\relogintime"), 10000);
    EXPECT_EQ(StoredInt(mainFile, u"main\\relogincount"), 10);
    EXPECT_EQ(StoredInt(mainFile, u"main\\autoupdate"), 1);
    EXPECT_EQ(vxtest::HostFixture::ReadFile(SystemConfigFile), system);

    // A second start reads what the first one saved, whatever default it names.
    TVxConfigData again;
    // The fallback 1 differs from the saved 10000, so the answer shows that the file was read.
    EXPECT_EQ(again.GetMainConfigInt(Con_Main_ReloginTime.Key, 1), 10000);
}

TEST_F(ConfigStoreTest, AMissingSystemStoreIsAbsentAndNotCreated)
{
    TVxConfigData config;
    // The store pointer is null here, so code that uses it directly must check it. The typed
    // getters cope and return the caller's fallback, as the last line shows.
    EXPECT_FALSE(config.GetSystemConfig());
    EXPECT_EQ(DefaultDomain, kDefaultServerDomain);
    EXPECT_FALSE(std::filesystem::exists(SystemConfigFile));
    EXPECT_EQ(config.GetSystemConfigInt(Con_Sys_InputTextMax.Key, 7086), 7086);
}

TEST_F(ConfigStoreTest, ReadBoolLooksAtTheLowByte)
{
    TVxConfigData config;
    const struct {
        std::int32_t stored;
        bool expected;
    } cases[] = {{256, false}, {2, true}, {1, true}, {0, false}, {-1, true}};
    for (const auto& c : cases) {
        config.SetMainConfigInt(u"test\\flag", c.stored);
        // The fallback is the opposite of the expected answer, so a key that wasn't found would
        // fail the test.
        EXPECT_EQ(config.GetMainConfigBool(u"test\\flag", !c.expected), c.expected) << c.stored;
    }
}

TEST_F(ConfigStoreTest, FontsAreSevenKeysWrittenWithoutEvents)
{
    TVxConfigData config;
    // User reads and writes reach a store once an account is open; without one the font written
    // below would be dropped.
    config.UserNames().FindOrAdd(u"alice@kelvo.local");
    config.OpenUserConfig(u"alice@kelvo.local");
    std::vector<vxtest::TFired> journal;
    const auto sink = MakeCom<vxtest::TEventSink>(kAfterChangeEvent, &journal);
    const std::int32_t hook = HookEvent(kAfterChangeEvent, sink.Get());

    TVxFontData font;
    // The store is new, so this gives the key's default font.
    config.GetUserConfigFont(Con_User_SendFont, font);
    EXPECT_EQ(font.Name, u"Arial");
    EXPECT_EQ(font.Size, 15);
    EXPECT_FALSE(font.Bold || font.Italic || font.Underline || font.StrikeOut);
    font = TVxFontData{u"Noto Sans", 11, 0xFF0000, true, false, true, false};
    config.SetUserConfigFont(Con_User_SendFont, font);
    // The font did change, yet no after-change event came: font writes bypass the events that the
    // single-value setters raise. Code that must react to a new font can't rely on them.
    EXPECT_TRUE(journal.empty());

    TVxFontData read;
    // Italic was stored as false but stays true here, since a read adds styles and doesn't clear
    // them. A caller who wants exactly the stored styles passes a fresh struct.
    read.Italic = true; // a style that reads false is not removed
    config.GetUserConfigFont(Con_User_SendFont, read);
    EXPECT_EQ(read.Name, u"Noto Sans");
    EXPECT_EQ(read.Size, 11);
    EXPECT_EQ(read.Color, 0xFF0000);
    EXPECT_TRUE(read.Bold && read.Italic && read.Underline && !read.StrikeOut);
    // The sink writes to the local journal, so the hook must go before the journal does.
    UnHookEvent(hook);
}

// Adds a configuration, a journal and the list of hooks to undo. Events are process-wide, so a
// hook left behind would write into the journal of a finished test.
class ConfigEventTest : public ConfigStoreTest {
protected:
    void SetUp() override
    {
        // The base goes first: it prepares the folder the configuration object opens its stores
        // in.
        ConfigStoreTest::SetUp();
        config = std::make_unique<TVxConfigData>();
    }
    void TearDown() override
    {
        // The reverse of the setup: hooks first, then the configuration, then the folder beneath
        // it.
        for (const std::int32_t hook : hooks)
            UnHookEvent(hook);
        config.reset();
        ConfigStoreTest::TearDown();
    }
    // Records each event on the path and then runs the optional action, which may refuse the
    // change, throw or write more keys. The hook keeps the sink alive after the local pointer is
    // gone.
    void Hook(const char16_t* path, vxtest::TEventSink::Action action = {})
    {
        const auto sink = MakeCom<vxtest::TEventSink>(path, &journal, std::move(action));
        hooks.push_back(HookEvent(path, sink.Get()));
    }
    std::vector<std::u16string> Paths() const
    {
        std::vector<std::u16string> paths;
        for (const auto& f : journal)
            paths.push_back(f.path);
        return paths;
    }

    // Made in SetUp and not by an initialiser, because the fixture's folder has to exist first.
    std::unique_ptr<TVxConfigData> config;
    std::vector<vxtest::TFired> journal;
    std::vector<std::int32_t> hooks;
};

TEST_F(ConfigEventTest, AChangeIsAnnouncedBeforeAndAfterASameValueIsNot)
{
    Hook(kBeforeChangeEvent);
    Hook(kAfterChangeEvent);
    config->SetMainConfigInt(u"main\\relogintime", 5000); // a missing key
    ASSERT_EQ(Paths(), (std::vector<std::u16string>{kBeforeChangeEvent, kAfterChangeEvent}));
    // wParam carries the key and lParam the new value, in the type it was written with.
    EXPECT_EQ(journal[0].wParam.ToString(), u"main\\relogintime");
    EXPECT_EQ(journal[0].lParam.Type(), VT_I4);
    EXPECT_EQ(journal[0].lParam.ToInt32(), 5000);
    journal.clear();
    config->SetMainConfigInt(u"main\\relogintime", 5000);
    // Writes 0 over 5000, so the value differs and two events follow.
    config->SetMainConfigBool(u"main\\relogintime", false); // 0: a change
    config->SetMainConfigString(u"server\\addr", u"Example.org");
    config->SetMainConfigString(u"server\\addr", u"Example.org");
    config->SetMainConfigString(u"server\\addr", u"example.org"); // letter case counts
    // Three of the five writes change something: false over 5000, the first address and its
    // lower-case form. Two events each make 6.
    EXPECT_EQ(Paths().size(), 6u);
    // Entries 0 and 1 belong to the bool write, so entry 2 is the before event of the first
    // address.
    EXPECT_EQ(journal[2].lParam.Type(), VT_BSTR);
}

TEST_F(ConfigEventTest, ARefusalKeepsTheOldValueAndSuppressesTheAfterEvent)
{
    // Written before the hooks are set, so this value is neither refused nor recorded.
    config->SetMainConfigInt(u"main\\relogincount", 3);
    // A false result from the before event is the refusal; leaving the result alone lets the
    // change through.
    Hook(kBeforeChangeEvent, [](const Variant&, const Variant&, Variant* result) { *result = Variant(false); });
    Hook(kAfterChangeEvent);
    config->SetMainConfigInt(u"main\\relogincount", 4);
    // 3 is the old value; 4 would mean that the refusal was ignored, and 10 that the key was lost.
    EXPECT_EQ(config->GetMainConfigInt(u"main\\relogincount", 10), 3);
    EXPECT_EQ(Paths(), (std::vector<std::u16string>{kBeforeChangeEvent}));
}

TEST_F(ConfigEventTest, ARaisingListenerRaisesToTheWriter)
{
    Hook(kBeforeChangeEvent, [](const Variant&, const Variant&, Variant*) { throw Exception("no"); });
    // The exception passes through the event call to whoever called the setter, so writers must be
    // ready for it.
    EXPECT_THROW(config->SetMainConfigString(u"server\\addr", u"x"), Exception);
    EXPECT_EQ(config->GetMainConfigString(u"server\\addr", u"def"), u"def"); // nothing was written
}

TEST_F(ConfigEventTest, AListenerWritingAnotherKeyNestsItsEvents)
{
    Hook(kAfterChangeEvent, [&](const Variant& w, const Variant& l, Variant*) {
        // Without this check the write to "b" would raise the event again and the listener would
        // keep writing 3, 4 and so on without end.
        if (w.ToString() == u"a")
            config->SetMainConfigInt(u"b", l.ToInt32() + 1);
    });
    config->SetMainConfigInt(u"a", 1);
    ASSERT_EQ(journal.size(), 2u);
    // Setting "a" to 1 makes the listener write 2 to "b". The journal holds "a" first because the
    // sink records an event before it runs the action.
    EXPECT_EQ(journal[1].wParam.ToString(), u"b");
    EXPECT_EQ(config->GetMainConfigInt(u"b", 0), 2);
}

TEST_F(ConfigStoreTest, TheProfileComesFromTheStores)
{
    TVxConfigData config;
    config.SetMainConfigString(Con_Main_ServerAddr.Key, u"xmpp.kelvo.local");
    config.SetMainConfigString(Con_Main_ServerPort.Key, u"5223");
    config.SetMainConfigInt(Con_Main_ProxyType.Key, 3);
    config.SetMainConfigString(Con_Main_ProxyServer.Key, u"proxy");
    config.SetMainConfigBool(Con_Main_ProxyAuth.Key, true);
    config.SetMainConfigString(Con_Main_ProxyPass.Key, u"pw");
    TVxXMPPProfile profile;
    // A leftover from an earlier login; loading must blank it and not keep it.
    profile.JID = u"stale@x";
    config.LoadProfile(profile);
    EXPECT_EQ(profile.JID, u"");
    EXPECT_EQ(profile.Host, u"xmpp.kelvo.local");
    // Stored as text, delivered as a number.
    EXPECT_EQ(profile.Port, 5223);
    EXPECT_EQ(profile.ProxyType, XMPPptSocks5);
    EXPECT_EQ(profile.ProxyServer, u"proxy");
    // No proxy port was set, so this is the default of its key.
    EXPECT_EQ(profile.ProxyPort, 80);
    EXPECT_EQ(profile.ProxyNeedAuth, VARIANT_TRUE);
    EXPECT_EQ(profile.ProxyPassword, u"pw");
    EXPECT_EQ(profile.Resource, u""); // no user open
    EXPECT_EQ(profile.Compress, VARIANT_FALSE);
    // The plain-password preference reaches the library's store, off unless set.
    const GUID library = CLSID_XMPPLibraryStore;
    // The fallback is true, so false shows that LoadProfile wrote the preference into the
    // library's store even though it was unset.
    EXPECT_FALSE(config.GetPluginConfigBool(library, Con_XMPP_AllowPlainPassword.Key, true));
    config.SetMainConfigBool(Con_Main_AllowPlain.Key, true);
    // The preference is copied when a profile is loaded, so a changed setting reaches the
    // library's store with the next load.
    config.LoadProfile(profile);
    EXPECT_TRUE(config.GetPluginConfigBool(library, Con_XMPP_AllowPlainPassword.Key, false));
}

TEST_F(ConfigStoreTest, PluginStoresAreNamedByClassAndOpenedOnce)
{
    TVxConfigData config;
    const GUID id = CLSID_XMPPLibraryStore;
    EXPECT_TRUE(config.GetPluginConfigBool(id, Con_XMPP_VCardAutoSave.Key, true));
    config.SetPluginConfigString(id, Con_XMPP_FileProxyServer.Key, u"proxy.kelvo.local");
    // Same pointer twice: the store is opened once and then reused.
    EXPECT_EQ(config.GetPluginConfig(id), config.GetPluginConfig(id));
    WideString name;
    ASSERT_EQ(config.GetPluginConfig(id)->Get_Name(&name), S_OK);
    // The name is the class id as 32 hex digits without braces or hyphens; with ".pdat" added it
    // is also the file name.
    EXPECT_EQ(name, u"6AC82BD3C81F455DB17B35D38725C252");
    config.SaveAll();
    EXPECT_TRUE(std::filesystem::exists(ConfigDataPath + "6AC82BD3C81F455DB17B35D38725C252.pdat"));
    config.ClearPluginConfigs();
    // Clearing dropped the open store, so this read opens the file again and finds what SaveAll
    // wrote. Without that save the empty fallback would come back.
    EXPECT_EQ(config.GetPluginConfigString(id, Con_XMPP_FileProxyServer.Key, u""), u"proxy.kelvo.local");
}

} // namespace
