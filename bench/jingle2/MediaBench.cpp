// Media figures: G.729A encode + decode per 20 ms packet, MPEG-4 320 × 240
// encode + decode per frame (as a share of one core at 50 packets and 15
// frames a second), and a loopback call with voice and video: CPU per
// instance, capture-to-playback delay of tone bursts, and packets lost.
#include "REZAVoz/jingle2/media/G729Codec.h"
#include "REZAVoz/jingle2/media/LoopbackCall.h"
#include "REZAVoz/jingle2/media/MediaTrace.h"
#include "REZAVoz/jingle2/media/XVidCoder.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <cmath>
#include <vector>

namespace {

using namespace std::chrono_literals;

// A share of one core, in percent, when the timed step runs `rate` times a second.
benchmark::Counter CoreShare(double rate)
{
    return benchmark::Counter(1.0 / (rate * 100.0), benchmark::Counter::kIsIterationInvariantRate |
                                                        benchmark::Counter::kInvert);
}

void BM_G729EncodeDecode20ms(benchmark::State& state)
{
    std::vector<std::int16_t> pcm(160);
    for (std::size_t i = 0; i < pcm.size(); ++i)
        pcm[i] = static_cast<std::int16_t>(8000 * std::sin(2 * M_PI * 440 * double(i) / 8000));
    vx::G729Codec codec;
    std::uint8_t frames[20], back[320];
    for (auto _ : state) {
        codec.G729Encoder(reinterpret_cast<const std::uint8_t*>(pcm.data()), 320, frames);
        codec.G729Decoder(frames, 20, back);
        benchmark::DoNotOptimize(back);
    }
    state.counters["core_pct"] = CoreShare(50);
}
BENCHMARK(BM_G729EncodeDecode20ms);

void BM_XvidEncodeDecode320x240(benchmark::State& state)
{
    vx::TXVidEnCoder enc(320, vx::etAdvance, 240);
    vx::TXVidDeCoder dec;
    std::vector<std::uint8_t> frame(320 * 240 * 3), coded(320 * 240 * 3), out(640 * 480 * 3);
    std::uint32_t t = 0;
    std::size_t bytes = 0;
    for (auto _ : state) {
        ++t;
        for (int y = 0; y < 240; ++y)
            for (int x = 0; x < 320; ++x) {
                std::uint8_t* p = &frame[std::size_t(y * 320 + x) * 3];
                p[0] = std::uint8_t(x + t), p[1] = std::uint8_t(y), p[2] = y < 30 ? 255 : 40;
            }
        const vx::TXVIDFrame f = enc.Encode(frame.data(), coded.data(), coded.size());
        dec.Decode(coded.data(), f.OutSize, out.data(), out.size());
        bytes += f.OutSize;
    }
    state.counters["core_pct"] = CoreShare(15);
    state.counters["bytes_per_frame"] = benchmark::Counter(double(bytes), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_XvidEncodeDecode320x240);

double CpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Four seconds of a call both ways with voice and video at the fastest class.
void BM_LoopbackCall(benchmark::State& state)
{
    std::atomic<int> lost{0};
    vx::SetMediaTraceHook([&](const std::string& line) {
        if (line.rfind("lost ", 0) == 0)
            lost += std::atoi(line.c_str() + 5);
    });
    for (auto _ : state) {
        vxtest::Pipe ab, ba;
        vxtest::Side a(ba, ab, true, [] { return std::make_unique<vxtest::SyntheticCamera>(false); });
        vxtest::Side b(ab, ba, true, [] { return std::make_unique<vxtest::SyntheticCamera>(false); });
        const double cpu0 = CpuSeconds();
        const auto t0 = vxtest::Clock::now();
        a.Start();
        b.Start();
        std::this_thread::sleep_for(4s);
        a.Stop();
        b.Stop();
        const double wall = std::chrono::duration<double>(vxtest::Clock::now() - t0).count();
        state.counters["cpu_pct_per_instance"] = (CpuSeconds() - cpu0) / wall / 2 * 100;

        // Delay: from each burst's start at a microphone to its first loud block at the far sink.
        int bursts = 0;
        const double delay = vxtest::MeanBurstDelayMs(*b.sound->sink, a.sound->micStart.load(), 6, &bursts);
        state.counters["bursts"] = bursts;
        state.counters["delay_ms"] = delay;
    }
    state.counters["packets_lost"] = lost.load();
    vx::SetMediaTraceHook({});
}
BENCHMARK(BM_LoopbackCall)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
