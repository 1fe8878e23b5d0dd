// A remote-assistance session between two core sessions through the harness's
// ejabberd (bytestream over the local stream host), sharing a 1280 x 1024
// Xvfb of its own: time from a one-pixel change on the screen to the viewer's
// paint target showing it, and the CPU of both sides together while the
// screen stays still (the capture thread waits for damage, the sharing and
// viewing threads look for their end a few times a second). Needs the
// ejabberd harness:
//   tests/harness/ejabberd.sh start <dir>; KELVO_XMPP_HARNESS=<dir> rd_assistance_bench
#include <benchmark/benchmark.h>

#include "REZAVoz/RemoteDesktop/ColorTransfer.h"
#include "REZAVoz/assistance/VxXMPPVNCClient.h"
#include "REZAVoz/assistance/VxXMPPVNCService.h"
#include "REZAVoz/session/CorePeer.h"
#include "platform/sys/PaintTarget.h"
#include "platform/loop/MessageLoop.h"
#include "support/XmppServer.h"

// Last: the X11 headers' macros clash with names above.
#include "REZAVoz/RemoteDesktop/X11Fixture.h"

#include <sys/resource.h>

#include <chrono>
#include <memory>
#include <random>

using namespace vx;
using namespace std::chrono_literals;

namespace {

constexpr int kWidth = 1280, kHeight = 1024;

struct Shared {
    rdtest::Xvfb server{24, "1280x1024"};
    MessageLoop loop;
    std::unique_ptr<rdtest::Painter> painter;
    std::unique_ptr<vxtest::CorePeer> alice, bob;
    std::vector<std::uint8_t> pixels = std::vector<std::uint8_t>(std::size_t(kWidth) * kHeight * 4, 0);
    std::int64_t view = 0;
    ComPtr<IVxXMPPVNCServer> sharing;
    ComPtr<TVxXMPPVNCClient> viewing;
    std::string error;

    Shared()
    {
        if (!server.Running()) {
            error = "Xvfb not available";
            return;
        }
        painter = std::make_unique<rdtest::Painter>();
        painter->Desktop();
        try {
            alice = std::make_unique<vxtest::CorePeer>("ra1", "bench");
            bob = std::make_unique<vxtest::CorePeer>("ra2", "bench");
        } catch (const std::exception& e) {
            error = e.what();
            return;
        }
        view = RegisterPaintTarget({pixels.data(), kWidth, kHeight, kWidth * 4, TVxPixelFormat::Bgrx32, nullptr});
        bob->js.RegisterCallback(
            "/packet/iq[@type=\"set\"]/si[@profile=\"http://jabber.org/protocol/si/profile/remote-assistance\"]",
            {[this](const std::string&, TXMLTag* tag) {
                viewing = MakeCom<TVxXMPPVNCClient>(bob->js);
                viewing->ParserTag(*tag);
            }});
        auto service = MakeCom<TVxXMPPVNCService>(alice->js);
        if (service->Start(bob->FullJid(), 0, 0, kWidth, kHeight, sharing.ReleaseAndGetAddressOf()) != S_OK) {
            error = "Start failed";
            return;
        }
        if (!Pump([this] { return viewing != nullptr; }) || viewing->Accept(view) != S_OK) {
            error = "no offer arrived";
            return;
        }
        // Painted: a pixel near the bottom of the drawn desktop holds its background.
        const std::uint32_t background = Reduced(58, 110, 165);
        if (!Pump([&] { return At(5, 470) == background; }))
            error = "the first picture never arrived";
    }
    ~Shared()
    {
        if (sharing)
            sharing->Terminate();
        Pump([this] { return !viewing || viewing->State() == XMPPsisTerminate; });
        sharing = nullptr;
        viewing = nullptr;
        if (view)
            UnregisterPaintTarget(view);
    }

    static std::uint32_t Reduced(unsigned r, unsigned g, unsigned b)
    {
        return rd::TranslatePixel8To32(rd::TranslatePixel32To8(r << 16 | g << 8 | b));
    }
    std::uint32_t At(int x, int y) const
    {
        const std::uint8_t* p = &pixels[(std::size_t(y) * kWidth + std::size_t(x)) * 4];
        return std::uint32_t(p[2]) << 16 | std::uint32_t(p[1]) << 8 | p[0];
    }
    // The reading threads change the target without waking the loop: look often.
    bool Pump(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s)
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() >= end)
                return false;
            loop.PumpUntil(done, 1ms);
        }
        return true;
    }
};

// Made on first use and ended before main returns, while the library's
// registries still live.
std::unique_ptr<Shared> shared;

Shared& Session()
{
    if (!shared)
        shared = std::make_unique<Shared>();
    return *shared;
}

double CpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void BM_AssistanceChangeToPicture(benchmark::State& state)
{
    Shared& s = Session();
    if (!s.error.empty()) {
        state.SkipWithError(s.error.c_str());
        return;
    }
    std::mt19937 rng(5);
    bool magenta = false;
    for (auto _ : state) {
        const int x = int(rng() % kWidth), y = int(rng() % kHeight);
        magenta = !magenta;
        const unsigned short r = magenta ? 255 : 0, g = magenta ? 0 : 255, b = magenta ? 255 : 0;
        const std::uint32_t expected = Shared::Reduced(r, g, b);
        const auto start = std::chrono::steady_clock::now();
        s.painter->Fill(x, y, 1, 1, r, g, b);
        if (!s.Pump([&] { return s.At(x, y) == expected; }, 5s)) {
            state.SkipWithError("change never reached the viewer");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
}

void BM_AssistanceIdleCpu(benchmark::State& state)
{
    Shared& s = Session();
    if (!s.error.empty()) {
        state.SkipWithError(s.error.c_str());
        return;
    }
    double percent = 0;
    for (auto _ : state) {
        const double before = CpuSeconds();
        s.loop.PumpUntil([] { return false; }, 10s);
        percent = (CpuSeconds() - before) / 10.0 * 100.0;
    }
    state.counters["cpu_percent_of_a_core"] = percent;
}

} // namespace

BENCHMARK(BM_AssistanceChangeToPicture)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(BM_AssistanceIdleCpu)->Unit(benchmark::kMillisecond)->Iterations(1);
int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    shared.reset();
    benchmark::Shutdown();
    return 0;
}
