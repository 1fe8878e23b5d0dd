// The skin module as every start meets it (the configuration object, the
// image lists, the skin and the tray icons), and the contact pictures of a
// large roster: 5,000 contacts of which 1,000 have photos, each looked up
// once more after the cache is full. Main thread, Qt's offscreen platform;
// program and data folders in a temporary folder.
#include "BenchFolders.h"

#include "kelvo/core/ConfigData.h"
#include "kelvo/core/Folders.h"
#include "kelvo/skin/ModSkin.h"
#include "platform/com/ModuleLoader.h"
#include "platform/loop/MessageLoop.h"

#include <QApplication>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

namespace {

using namespace vx;
using namespace vx::host;

constexpr int kContacts = 5000;
constexpr int kWithPhoto = 1000;

// A roster of kContacts, every fifth with a photo.
struct TBenchRoster : TVxRosterSource {
    std::map<WideString, bool> items;
    QImage photo;
    TBenchRoster()
    {
        photo = QImage(96, 96, QImage::Format_RGB32);
        photo.fill(Qt::darkCyan);
        for (int i = 0; i < kContacts; ++i)
            items[Jid(i)] = i % (kContacts / kWithPhoto) == 0;
    }
    static WideString Jid(int i) { return u"user" + Utf8ToWide(std::to_string(i)) + u"@kelvo.test"; }
    bool Connected() override { return true; }
    WideString OwnJID() override { return u"me@kelvo.test"; }
    bool HasItem(const WideString& jid) override { return items.count(jid) != 0; }
    int Show(const WideString& jid, const WideString&) override { return items.count(jid) ? 0 : -1; }
    QImage Photo(const WideString& jid) override
    {
        const auto it = items.find(jid);
        return it != items.end() && it->second ? photo : QImage();
    }
};

// The run's folders, set up once.
void Folders()
{
    static const vxbench::TBenchRoot root("kelvo-skin-bench");
    static const bool ready = (InitFolders(root.path / "program", root.path / "data" / "kelvo"), true);
    (void)ready;
}

QApplication& App()
{
    static int argc = 1;
    static char name[] = "kelvo_skin_bench";
    static char* argv[] = {name, nullptr};
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

void BM_SkinModuleConstruction(benchmark::State& state)
{
    App();
    Folders();
    MessageLoop loop;
    for (auto _ : state) {
        auto skin = std::make_unique<TmodSkin>(std::make_unique<TBenchRoster>());
        benchmark::DoNotOptimize(skin.get());
        state.PauseTiming();
        skin.reset();
        loop.ProcessMessages();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_SkinModuleConstruction)->Unit(benchmark::kMillisecond);

void BM_ImageIndexOfALargeRoster(benchmark::State& state)
{
    App();
    Folders();
    MessageLoop loop;
    TmodSkin skin(std::make_unique<TBenchRoster>());
    TVxRosterImages& images = skin.RosterImages();
    for (int i = 0; i < kContacts; ++i) // fills the cache: 1,000 pairs
        images.GetImageIndex(TBenchRoster::Jid(i));
    for (auto _ : state)
        for (int i = 0; i < kContacts; ++i)
            benchmark::DoNotOptimize(images.GetImageIndex(TBenchRoster::Jid(i)));
    state.counters["cached"] = static_cast<double>(images.AvatarJIDs().size());
    state.SetItemsProcessed(state.iterations() * kContacts);
}
BENCHMARK(BM_ImageIndexOfALargeRoster)->Unit(benchmark::kMillisecond);

void BM_FillTheCache(benchmark::State& state)
{
    App();
    Folders();
    MessageLoop loop;
    for (auto _ : state) {
        state.PauseTiming();
        auto skin = std::make_unique<TmodSkin>(std::make_unique<TBenchRoster>());
        state.ResumeTiming();
        for (int i = 0; i < kContacts; ++i)
            benchmark::DoNotOptimize(skin->RosterImages().GetImageIndex(TBenchRoster::Jid(i)));
        state.PauseTiming();
        skin.reset();
        loop.ProcessMessages();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_FillTheCache)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
