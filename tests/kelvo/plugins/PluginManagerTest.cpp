// The plugin manager with the real Plugins/VxREZAVoz.so and small test
// plugins, over a class registry of the test program's own.
#include "PluginFixture.h"

#include "REZAVoz/VxREZAVozrary.h"
#include "VxCommon/VxServiceManager.h"
#include "kelvo/core/TextRoutines.h"
#include "platform/com/ModuleLoader.h"
#include "support/Unprivileged.h"

#include <memory>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

using namespace vx;
using namespace vx::host;
using vxtest::TestPluginClass;

namespace {

using LinesFn = const std::vector<std::pair<std::string, int>>* (*)();

// Log lines recorded by the test's debug-log library from `from` on.
std::vector<std::string> LogLines(std::size_t from = 0)
{
    auto lines = reinterpret_cast<LinesFn>(
        ModuleLoader::Instance().Symbol(vxtest::BinDir() / "vxtestdebuglog.so", "RecordedLines"));
    std::vector<std::string> seen;
    if (lines)
        for (std::size_t i = from; i < lines()->size(); ++i)
            seen.push_back((*lines())[i].first);
    return seen;
}

std::int32_t XMPPServiceCount()
{
    ComPtr<IVxServiceSet> set;
    std::int32_t count = 0;
    if (Succeeded(ServiceManagerObject()->EnumServices(u"/service/protocol/xmpp", set.ReleaseAndGetAddressOf())) &&
        set)
        OleCheck(set->Get_Count(&count));
    return count;
}

std::string Name(const TVxPlugin* plugin) { return std::filesystem::path(plugin->Path()).stem().string(); }

} // namespace

class PluginManagerTest : public vxtest::PluginFixture {};

TEST_F(PluginManagerTest, LoadsTheXMPPLibraryWithItsOwnStore)
{
    const auto module = pluginFolder / "VxREZAVoz.so";
    vxtest::PlaceModule(vxtest::BinDir() / "Plugins" / "VxREZAVoz.so", module);
    // Registered to another copy: registered again, to this one.
    ClassRegistry::Instance().RegisterClass(CLSID_CoVxREZAVoz, "VxREZAVozrary.CoVxREZAVoz",
                                            "/nonexistent/Plugins/VxREZAVoz.so");
    const std::string classId = CLSID_CoVxREZAVoz.ToString();
    {
        TVxPluginManager manager;
        ASSERT_EQ(manager.GetCount(), 1);
        TVxPlugin* plugin = manager.GetPlugin(0);
        EXPECT_TRUE(plugin->Loaded());
        EXPECT_EQ(plugin->ProgID(), "VxREZAVozrary.CoVxREZAVoz");
        EXPECT_EQ(plugin->GetPluginInfo().PluginType, VxptProtocol);
        const auto entry = ClassRegistry::Instance().FindClass(CLSID_CoVxREZAVoz);
        ASSERT_TRUE(entry);
        EXPECT_TRUE(std::filesystem::equivalent(entry->module, module));

        EXPECT_EQ(ModuleEvents(), std::vector<std::string>{"loaded " + classId});
        EXPECT_EQ(journal.at(0).lParam.ToInt32(), 0);
        EXPECT_EQ(XMPPServiceCount(), 1);

        // Its store is the configuration object's store of its class, written to ConfigData.
        ComPtr<IVxConfigData> store;
        ASSERT_EQ(plugin->Resource()->Get_ConfigData(store.ReleaseAndGetAddressOf()), S_OK);
        ASSERT_TRUE(store);
        EXPECT_TRUE(SameObject(store.Get(), GlobalConfigData()->GetPluginConfig(CLSID_CoVxREZAVoz).Get()));
        GlobalConfigData()->SetPluginConfigInt(CLSID_CoVxREZAVoz, u"test\\value", 7);
        GlobalConfigData()->SaveAll();
        EXPECT_TRUE(std::filesystem::exists(dataFolder / "ConfigData" /
                                            (WideToUtf8(SimpleGUID(CLSID_CoVxREZAVoz)) + ".pdat")));
    }
    EXPECT_EQ(XMPPServiceCount(), 0);
    EXPECT_EQ(ModuleEvents().back(), "unLoad " + classId);
}

TEST_F(PluginManagerTest, AClassIdInTheIgnoreListInLowerCaseIsSkipped)
{
    vxtest::PlaceModule(vxtest::BinDir() / "Plugins" / "VxREZAVoz.so", pluginFolder / "VxREZAVoz.so");
    PlacePlugin(1, "a", "2,0");
    std::string ignored = CLSID_CoVxREZAVoz.ToString();
    std::transform(ignored.begin(), ignored.end(), ignored.begin(), [](char c) { return std::tolower(c); });
    GlobalConfigData()->SetMainConfigString(u"main\\ignoreplugins", Utf8ToWide("{00000000-0000-0000-0000-000000000001}, " + ignored));
    TVxPluginManager manager;
    ASSERT_EQ(manager.GetCount(), 1);
    EXPECT_EQ(Name(manager.GetPlugin(0)), "a");
    EXPECT_EQ(XMPPServiceCount(), 0);
}

// Two plugins scanned as a then b: where b goes.
struct OrderCase {
    const char* name;
    const char* a;
    const char* b;
    std::vector<std::string> order;
};

class PluginOrderTest : public vxtest::PluginFixture, public testing::WithParamInterface<OrderCase> {};

TEST_P(PluginOrderTest, PlacedByTypeAndPriority)
{
    PlacePlugin(1, "a", GetParam().a);
    PlacePlugin(2, "b", GetParam().b);
    TVxPluginManager manager;
    ASSERT_EQ(manager.GetCount(), 2);
    EXPECT_EQ((std::vector<std::string>{Name(manager.GetPlugin(0)), Name(manager.GetPlugin(1))}), GetParam().order);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PluginOrderTest,
    testing::Values(OrderCase{"SmallerTypeAndPriorityGoFirst", "2,5", "0,1", {"b", "a"}},
                    OrderCase{"AlreadyFirst", "0,1", "2,5", {"a", "b"}},
                    OrderCase{"SmallerTypeOnlyKeepsScanOrder", "2,1", "0,5", {"a", "b"}},
                    OrderCase{"EqualKeepsScanOrder", "1,1", "1,1", {"a", "b"}}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(PluginManagerTest, FailingPluginsAreSkippedAndEveryPluginUnloadsInReverse)
{
    PlacePlugin(1, "a", "2,0,raise");
    PlacePlugin(2, "b", "2,0,failload");
    PlacePlugin(3, "c", "2,5,failunload");
    PlacePlugin(4, "d", "0,1");
    const std::size_t logStart = LogLines().size();
    const std::string c = TestPluginClass(3).ToString();
    const std::string d = TestPluginClass(4).ToString();
    auto manager = std::make_unique<TVxPluginManager>();
    ASSERT_EQ(manager->GetCount(), 2);
    EXPECT_EQ(Name(manager->GetPlugin(0)), "d");
    EXPECT_EQ(Name(manager->GetPlugin(1)), "c");
    // One object per plugin: the one that gave its information received Load.
    for (int i = 0; i < 2; ++i) {
        TVxPluginInfo info;
        ASSERT_EQ(manager->GetPlugin(i)->Plugin()->Get_PluginInfo(&info), S_OK);
        EXPECT_EQ(info.Description, u"live=1") << i;
    }
    EXPECT_EQ(ModuleEvents(), (std::vector<std::string>{"loaded " + c, "loaded " + d}));

    manager.reset();
    EXPECT_EQ(ModuleEvents(), (std::vector<std::string>{"loaded " + c, "loaded " + d, "unLoad " + c, "unLoad " + d}));
    // The failing Load and UnLoad are logged, the refusing constructor is not.
    const auto lines = LogLines(logStart);
    const auto count = [&](const std::string& prefix) {
        return std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
    };
    EXPECT_EQ(count("load plugin KelvoTestPlugin2.Plugin faild!, error message: "), 1) << testing::PrintToString(lines);
    EXPECT_EQ(count("load plugin"), 1);
    EXPECT_EQ(count("unload plugin KelvoTestPlugin3.Plugin faild!, error message: "), 1);
    EXPECT_EQ(count("unload plugin"), 1);
}

// Code in the plugin folder runs as the user: only a module owned by the user
// (or root) that nobody else may write loads, from a folder of the same kind,
// and a link leads to nothing outside the folder. A group writes only where it
// is the owner's private group, as a build under the umask 002 of Debian's
// and Ubuntu's accounts leaves every file and folder.
TEST_F(PluginManagerTest, OnlyModulesNobodyElseCanWriteLoad)
{
    const bool privateGroup = vxtest::OwnersPrivateGroup(getegid(), geteuid());
    const std::optional<gid_t> shared = vxtest::SharedGroup();
    struct ModuleCase {
        int index;
        const char* name;
        mode_t mode;
        bool foreign;     // owned by another user (needs root to arrange)
        bool sharedGroup; // given a group that others are in
        bool loads;
    };
    const ModuleCase modules[] = {
        {1, "a-own", 0755, false, false, true},
        {2, "b-own-private", 0700, false, false, true},
        {3, "c-group-writable", 0775, false, true, false},
        {4, "d-others-writable", 0757, false, false, false},
        {5, "e-another-users", 0755, true, false, false},
        {7, "g-private-group-writable", 0775, false, false, true},
    };
    std::vector<std::string> expected;
    for (const ModuleCase& m : modules) {
        if ((m.foreign && geteuid() != 0) || (m.sharedGroup && !shared) ||
            (m.mode == 0775 && !m.sharedGroup && !privateGroup))
            continue;
        const auto file = pluginFolder / (std::string(m.name) + ".so");
        // A copy: the modes set here must not reach the build's file.
        std::filesystem::copy_file(vxtest::TestPluginModule(m.index), file);
        ASSERT_EQ(::chmod(file.c_str(), m.mode), 0);
        if (m.foreign) {
            ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
        }
        if (m.sharedGroup) {
            ASSERT_EQ(::chown(file.c_str(), geteuid(), *shared), 0);
            ASSERT_EQ(::chmod(file.c_str(), m.mode), 0);
        }
        setenv(("KELVO_TESTPLUGIN_" + std::to_string(m.index)).c_str(), "2,0", 1);
        configured.push_back(m.index);
        if (m.loads)
            expected.push_back(m.name);
    }
    // A link out of the folder, to a module that would load from inside it.
    std::filesystem::create_symlink(vxtest::TestPluginModule(6), pluginFolder / "f-link-out.so");
    setenv("KELVO_TESTPLUGIN_6", "2,0", 1);
    configured.push_back(6);
    {
        TVxPluginManager manager;
        std::vector<std::string> loaded;
        for (int i = 0; i < manager.GetCount(); ++i)
            loaded.push_back(Name(manager.GetPlugin(i)));
        EXPECT_EQ(loaded, expected);
    }

    // A folder others may write, or another user's, loads nothing at all; the
    // owner's private group may write it.
    struct FolderCase {
        const char* name;
        mode_t mode;
        bool foreign;
        bool sharedGroup;
        bool loads;
    };
    for (const FolderCase& f :
         {FolderCase{"writable by a group others are in", 0775, false, true, false},
          FolderCase{"others-writable", 0777, false, false, false}, FolderCase{"another user's", 0755, true, false, false},
          FolderCase{"writable by the private group", 0775, false, false, true}}) {
        SCOPED_TRACE(f.name);
        if ((f.foreign && geteuid() != 0) || (f.sharedGroup && !shared) || (f.loads && !privateGroup))
            continue;
        ASSERT_EQ(::chown(pluginFolder.c_str(), f.foreign ? 65534 : geteuid(), f.sharedGroup ? *shared : getegid()), 0);
        ASSERT_EQ(::chmod(pluginFolder.c_str(), f.mode), 0);
        TVxPluginManager manager;
        EXPECT_EQ(manager.GetCount(), f.loads ? static_cast<int>(expected.size()) : 0);
    }
    ASSERT_EQ(::chown(pluginFolder.c_str(), geteuid(), getegid()), 0);
    ASSERT_EQ(::chmod(pluginFolder.c_str(), 0755), 0);
}
