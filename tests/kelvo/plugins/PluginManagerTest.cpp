// The plugin manager with the real Plugins/VxREZAVoz.so and small test
// plugins, over a class registry of the test program's own.
#include "PluginFixture.h"

#include "REZAVoz/VxREZAVozrary.h"
#include "VxCommon/VxServiceManager.h"
#include "kelvo/core/TextRoutines.h"
#include "platform/com/ModuleLoader.h"

#include <memory>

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
    std::filesystem::create_symlink(vxtest::BinDir() / "Plugins" / "VxREZAVoz.so", module);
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
    std::filesystem::create_symlink(vxtest::BinDir() / "Plugins" / "VxREZAVoz.so", pluginFolder / "VxREZAVoz.so");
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
