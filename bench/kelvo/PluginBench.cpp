// Plugin loading as the start meets it: from the manager's construction to
// the last "loaded" event through the main thread's loop, with
// Plugins/VxREZAVoz.so and with twenty small test plugins. Main thread;
// program and data folders in a temporary folder.
#include "BenchFolders.h"

#include "kelvo/core/ConfigData.h"
#include "kelvo/core/Folders.h"
#include "kelvo/core/HostEvents.h"
#include "kelvo/plugins/PluginManager.h"
#include "platform/com/ModuleLoader.h"
#include "platform/loop/MessageLoop.h"
#include "support/PlaceModule.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

using namespace vx;
using namespace vx::host;

constexpr int kTestPlugins = 20;

// Counts the "loaded" events that reach it.
class TLoadedCounter : public VxImplements<TVxDispatchObject, IVxEventCallBack> {
public:
    // Set back to zero by LoadPlugins before each manager is built, so it holds the events of one
    // iteration.
    int count = 0;
    HRESULT OnEvent(std::int32_t, const Variant&, const Variant&, Variant*, WordBool* handled) override
    {
        ++count;
        *handled = VARIANT_FALSE;
        return S_OK;
    }
};

// A program folder whose Plugins/ holds the given modules.
void UsePlugins(const std::filesystem::path& root, const char* name, const std::vector<std::filesystem::path>& modules)
{
    const std::filesystem::path program = root / name;
    // The benchmark library may call a benchmark function several times while it settles the
    // iteration count. A later call finds the folder in place and only points the program at it
    // again, since create_symlink throws when the link exists. The module list is then ignored, so
    // each set of modules needs a name of its own.
    if (std::filesystem::exists(program / "Plugins")) {
        InitFolders(program, root / "data" / "kelvo");
        return;
    }
    std::filesystem::create_directories(program / "Plugins");
    std::filesystem::create_directories(program / "ConfigData");
    std::filesystem::create_symlink(ProgramDir() / "sharbox.so", program / "sharbox.so");
    for (const auto& module : modules)
        vxtest::PlaceModule(module, program / "Plugins" / module.filename());
    InitFolders(program, root / "data" / "kelvo");
}

// Needs UsePlugins to have run, with as many modules as `expected`: fewer events leave the pump
// waiting for its full ten seconds, and any other count ends the run with an error.
void LoadPlugins(benchmark::State& state, int expected)
{
    // Declared first, so it is destroyed after the counter.
    MessageLoop loop;
    CreateGlobalConfigData();
    auto counter = MakeCom<TLoadedCounter>();
    const std::int32_t hook = HookEvent(kModuleLoadedEvent, counter.Get());
    for (auto _ : state) {
        counter->count = 0;
        auto manager = std::make_unique<TVxPluginManager>();
        loop.PumpUntil([&] { return counter->count >= expected; }, std::chrono::seconds(10));
        // The check and the teardown stay out of the measured time, which runs from the manager's
        // construction to the last awaited event.
        state.PauseTiming();
        if (counter->count != expected)
            state.SkipWithError("not every plugin loaded");
        manager.reset();
        // Runs what the teardown queued now, so that it is not charged to the next iteration.
        loop.ProcessMessages();
        state.ResumeTiming();
    }
    UnHookEvent(hook);
    FreeGlobalConfigData();
}

const std::filesystem::path& Root()
{
    // Made on the first call and shared by both benchmarks, whose folders "xmpp" and "twenty" lie
    // side by side in it; it lasts until the process exits.
    static const vxbench::TBenchRoot root("kelvo-plugin-bench");
    return root.path;
}

void BM_LoadXMPPLibrary(benchmark::State& state)
{
    UsePlugins(Root(), "xmpp", {ProgramDir() / "Plugins" / "VxREZAVoz.so"});
    LoadPlugins(state, 1);
}
BENCHMARK(BM_LoadXMPPLibrary)->Unit(benchmark::kMillisecond);

void BM_LoadTwentyPlugins(benchmark::State& state)
{
    std::vector<std::filesystem::path> modules;
    // The files count from 1: testplugin1.so to testplugin20.so.
    for (int i = 1; i <= kTestPlugins; ++i)
        modules.push_back(ProgramDir() / "testplugins" / ("testplugin" + std::to_string(i) + ".so"));
    UsePlugins(Root(), "twenty", modules);
    LoadPlugins(state, kTestPlugins);
}
BENCHMARK(BM_LoadTwentyPlugins)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
