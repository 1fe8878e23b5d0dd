// A shared 1280 x 1024 Xvfb screen: time from a one-pixel change on the screen
// to the viewer drawing it, and the CPU the sharing side takes while the screen
// stays still. Starts its own Xvfb; run by hand.
#include <benchmark/benchmark.h>

#include "REZAVoz/RemoteDesktop/SessionHarness.h"
#include "REZAVoz/RemoteDesktop/X11Fixture.h"

#include "REZAVoz/RemoteDesktop/X11Desktop.h"

#include <sys/resource.h>

#include <chrono>
#include <memory>
#include <random>

using namespace rd;
using namespace rdtest;

namespace {

// Keeps one sharing session for both benchmarks. Painter changes the Xvfb screen, the session
// brings the change to its viewer, and OnPaint sets the flag that the pumped loop waits for.
// Without a running server the session stays null, which both benchmarks test first. The server is
// declared first, so it is destroyed after the painter and session that use its display.
struct Shared {
    Xvfb server{24, "1280x1024"};
    std::unique_ptr<Painter> painter;
    std::unique_ptr<Session> session;
    bool painted = false;

    Shared()
    {
        if (!server.Running())
            return;
        painter = std::make_unique<Painter>();
        painter->Desktop();
        session = std::make_unique<Session>(CreateX11ScreenSource(), CreateX11InputSink(nullptr), TRDRect{0, 0, 1280, 1024});
        session->viewer->OnPaint = [this](const TRDRect&) { painted = true; };
        // Waits here for the first picture, so that its cost does not fall into the first measured
        // change.
        session->loop.PumpUntil([this] { return painted; }, std::chrono::seconds(20));
    }
};

Shared& Screen()
{
    static Shared shared;
    return shared;
}

double CpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    // User plus system time over all threads of this process; the Xvfb process is not included.
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void BM_ChangeToPicture(benchmark::State& state)
{
    Shared& s = Screen();
    if (!s.session) {
        state.SkipWithError("Xvfb not available");
        return;
    }
    std::mt19937 rng(3);
    for (auto _ : state) {
        const int x = int(rng() % 1280), y = int(rng() % 1024);
        // Cleared before the fill: a flag left from the previous round would end the wait at once.
        s.painted = false;
        const auto start = std::chrono::steady_clock::now();
        s.painter->Fill(x, y, 1, 1, static_cast<unsigned short>(rng() % 256), 0, 255);
        if (!s.session->loop.PumpUntil([&] { return s.painted; }, std::chrono::seconds(5))) {
            state.SkipWithError("change never reached the viewer");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
}

void BM_IdleSharingCpu(benchmark::State& state)
{
    Shared& s = Screen();
    if (!s.session) {
        state.SkipWithError("Xvfb not available");
        return;
    }
    double percent = 0;
    for (auto _ : state) {
        const double before = CpuSeconds();
        // The condition is never true, so the loop runs for the full 5 seconds; 0.05 CPU seconds
        // in that time give 1 percent.
        s.session->loop.PumpUntil([] { return false; }, std::chrono::seconds(5));
        percent = (CpuSeconds() - before) / 5.0 * 100.0;
    }
    state.counters["cpu_percent_of_a_core"] = percent;
}

} // namespace

// Manual time makes the library use the span from fill to paint set in each iteration.
BENCHMARK(BM_ChangeToPicture)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(BM_IdleSharingCpu)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_MAIN();
