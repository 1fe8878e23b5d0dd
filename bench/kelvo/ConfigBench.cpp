// The configuration object as a start meets it: constructing it with 20 saved
// logins, opening a user's encrypted store, reads, change-firing writes with a
// listener, and SaveAll. Main thread; files in a temporary folder.
#include "BenchFolders.h"

#include "kelvo/core/ConfigData.h"
#include "kelvo/core/Folders.h"
#include "kelvo/core/HostEvents.h"
#include "platform/com/ModuleLoader.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace {

using namespace vx;
using namespace vx::host;

// Prepare writes the day of the last login as 10 + i, so 20 logins give 10 to 29; more than 22
// would run past 31 January.
constexpr int kLogins = 20;

// Program and data folders of the run, with 20 saved logins and a filled Main store.
void Prepare()
{
    // Every benchmark here calls Prepare, since a filter may leave any of them to run first, and
    // the library may call one function several times while it settles the iteration count. Only
    // the first call does the work.
    static bool done = false;
    if (done)
        return;
    done = true;
    const std::filesystem::path root = vxbench::MakeBenchRoot("kelvo-bench");
    // The folders must be set before the loop below builds paths from ConfigDataPath.
    InitFolders(root / "program", root / "data" / "kelvo");
    for (int i = 0; i < kLogins; ++i) {
        const std::string key = "user" + std::to_string(i) + "@kelvo.local";
        std::filesystem::create_directories(ConfigDataPath + key);
        std::ofstream(ConfigDataPath + key + "/LastLogin.ini")
            << "[Login]\nLastTime=2024-01-" << (10 + i) << " 9:00:00\nLoginName=user" << i
            << "\nUserNameList=user" << i << ";other" << i << "\n";
    }
    TVxConfigData config;
    for (int i = 0; i < 100; ++i)
        config.SetMainConfigInt(Utf8ToWide("bench\\key" + std::to_string(i)), i);
    // Writes the 100 keys out, so the configuration objects made later start from a filled store.
    config.SaveAll();
}

void BM_Construct(benchmark::State& state)
{
    Prepare();
    for (auto _ : state) {
        // Construction and destruction both fall inside the timed pass.
        TVxConfigData config;
        benchmark::DoNotOptimize(config.UserNames().GetCount());
    }
}
BENCHMARK(BM_Construct)->Unit(benchmark::kMillisecond);

void BM_OpenUserConfig(benchmark::State& state)
{
    Prepare();
    TVxConfigData config;
    int i = 0;
    for (auto _ : state) // two users in turn: every switch opens the other's User.dat
        config.SwitchUser(Utf8ToWide("user" + std::to_string(i++ % 2)));
}
BENCHMARK(BM_OpenUserConfig)->Unit(benchmark::kMillisecond);

void BM_Reads(benchmark::State& state)
{
    Prepare();
    TVxConfigData config;
    // One of the keys Prepare stored, with the value 42, so the reads find an entry and do not
    // fall back to the default 0.
    const WideString key = u"bench\\key42";
    for (auto _ : state)
        for (int i = 0; i < 10000; ++i)
            benchmark::DoNotOptimize(config.GetMainConfigInt(key, 0));
    // One pass makes 10,000 reads, so the item rate is per read, not per pass.
    state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_Reads)->Unit(benchmark::kMillisecond);

// Counts the change events it is given.
class TCounter : public VxImplements<TVxDispatchObject, IVxEventCallBack> {
public:
    std::int64_t count = 0;
    // Leaves the event marked as not handled: the counter only observes.
    HRESULT OnEvent(std::int32_t, const Variant&, const Variant&, Variant*, WordBool* handled) override
    {
        ++count;
        *handled = VARIANT_FALSE;
        return S_OK;
    }
};

void BM_ChangeFiringWrites(benchmark::State& state)
{
    Prepare();
    TVxConfigData config;
    const auto counter = MakeCom<TCounter>();
    const std::int32_t hook = HookEvent(kAfterChangeEvent, counter.Get());
    const WideString key = u"bench\\written";
    std::int32_t value = 0;
    // The value goes up before each write, so every write in the run differs from the one before
    // and is a real change.
    for (auto _ : state)
        for (int i = 0; i < 10000; ++i)
            config.SetMainConfigInt(key, ++value);
    // Unhooked while the counter and the configuration still exist, so no later benchmark's writes
    // reach this listener.
    UnHookEvent(hook);
    state.SetItemsProcessed(state.iterations() * 10000);
    // The total over all passes of this run, not an average: with one event per write, 3 passes
    // would show 30,000.
    state.counters["events"] = static_cast<double>(counter->count);
}
BENCHMARK(BM_ChangeFiringWrites)->Unit(benchmark::kMillisecond);

void BM_SaveAll(benchmark::State& state)
{
    Prepare();
    TVxConfigData config;
    // A user's store has to be open before the loop writes user settings.
    config.SwitchUser(u"user1");
    std::int32_t value = 0;
    for (auto _ : state) {
        // A new value goes into both the main and the user store on each pass, so SaveAll has
        // changes in both.
        config.SetMainConfigInt(u"bench\\saved", ++value);
        config.SetUserConfigInt(u"bench\\saved", value);
        config.SaveAll();
    }
}
BENCHMARK(BM_SaveAll)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
