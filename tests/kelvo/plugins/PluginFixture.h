// Program and data folders with a Plugins/ folder, the configuration object,
// the main thread's loop and helpers to place plugin modules. Also used by
// the plugin benchmark.
#pragma once

#include "../core/HostFixture.h"

#include "kelvo/core/ConfigData.h"
#include "kelvo/core/HostEvents.h"
#include "kelvo/plugins/PluginManager.h"
#include "platform/com/ClassRegistry.h"
#include "platform/loop/MessageLoop.h"
#include "support/PlaceModule.h"

#include <cstdio>
#include <string>
#include <vector>

namespace vxtest {

// Test plugin modules are built as testplugins/testplugin<index>.so.
inline std::filesystem::path TestPluginModule(int index)
{
    return BinDir() / "testplugins" / ("testplugin" + std::to_string(index) + ".so");
}

inline vx::CLSID TestPluginClass(int index)
{
    const auto i = static_cast<std::uint8_t>(index);
    return vx::CLSID{0x6B1E5C00u + i, 0x2A4D, 0x4E71, {0x9C, 0x3B, 0x51, 0x0D, 0x7E, 0x22, 0x40, i}};
}

class PluginFixture : public HostFixture {
protected:
    // The class registry is fixed at its first use: the test program's own.
    static void SetUpTestSuite() { vx::ClassRegistry::Instance(); }

    void SetUp() override
    {
        HostFixture::SetUp();
        pluginFolder = programFolder / "Plugins";
        std::filesystem::create_directories(pluginFolder);
        vx::host::CreateGlobalConfigData();
        // Listeners of the module events hold the paths, so that the events
        // fired while the manager goes still reach them.
        for (const char16_t* path : {vx::host::kModuleLoadedEvent, vx::host::kModuleUnLoadEvent}) {
            std::int32_t handle = 0;
            vx::OleCheck(vx::host::RegisterEvent(path, &handle));
            events.push_back(handle);
            auto sink = vx::MakeCom<TEventSink>(path, &journal);
            hooks.push_back(vx::host::HookEvent(path, sink.Get()));
        }
    }
    void TearDown() override
    {
        for (const std::int32_t hook : hooks)
            vx::host::UnHookEvent(hook);
        for (const std::int32_t handle : events)
            (void)vx::host::RemoveEvent(handle);
        loop.ProcessMessages();
        vx::host::FreeGlobalConfigData();
        for (const int index : configured)
            unsetenv(("KELVO_TESTPLUGIN_" + std::to_string(index)).c_str());
        HostFixture::TearDown();
    }

    // Places test plugin `index` as Plugins/<name>.so with "type,priority[,flags]".
    void PlacePlugin(int index, const std::string& name, const std::string& config)
    {
        PlaceModule(TestPluginModule(index), pluginFolder / (name + ".so"));
        setenv(("KELVO_TESTPLUGIN_" + std::to_string(index)).c_str(), config.c_str(), 1);
        configured.push_back(index);
    }

    // The module events that reached the hooks, as "loaded {…}" / "unLoad {…}".
    std::vector<std::string> ModuleEvents()
    {
        loop.ProcessMessages();
        std::vector<std::string> seen;
        for (const TFired& f : journal)
            seen.push_back((f.path == vx::host::kModuleLoadedEvent ? "loaded " : "unLoad ") +
                           vx::WideToUtf8(f.wParam.ToString()));
        return seen;
    }

    vx::MessageLoop loop;
    std::filesystem::path pluginFolder;
    std::vector<TFired> journal;
    std::vector<std::int32_t> events;
    std::vector<std::int32_t> hooks;
    std::vector<int> configured;
};

} // namespace vxtest
