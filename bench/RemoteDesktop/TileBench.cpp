// Time and size of sending a whole 1280 x 1024 screen: 32-bit pixels reduced to
// one byte, tile-coded and deflated, for a desktop-like and a photo-like screen.
#include "REZAVoz/RemoteDesktop/ColorTransfer.h"
#include "REZAVoz/RemoteDesktop/ZRLEEncoder.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace {

// Builds two pseudo-random test screens, reduces them with TranslatePixel32To8 and times
// EncodeRectData on the result. A third benchmark times DecodeRectData alone on a buffer encoded
// beforehand. Screens are function statics made before the timing loop, so building them stays out
// of the figures and repeated calls reuse them. Fixed seeds keep the input the same from run to
// run.
constexpr int W = 1280, H = 1024;

// Windows with title bars, text-like specks and a plain background.
std::vector<std::uint32_t> DesktopScreen()
{
    std::vector<std::uint32_t> s(std::size_t(W) * H, 0x003A6EA5);
    std::mt19937 rng(1);
    for (int i = 0; i < 6; ++i) {
        // The windows cascade and later ones cover earlier ones. The last starts at x 790 and
        // would end at 1390, so the min with W cuts it at 1280.
        const int x0 = 40 + i * 150, y0 = 30 + i * 110, w = 600, h = 420;
        for (int y = y0; y < std::min(H, y0 + h); ++y)
            for (int x = x0; x < std::min(W, x0 + w); ++x) {
                // Title bars add one to blue every 5 pixels: at most 0x80 + 119 = 247, so nothing
                // carries into green.
                std::uint32_t c = 0x00F0F0F0;
                if (y < y0 + 24)
                    c = 0x00204080 + std::uint32_t((x - x0) / 5);
                else if ((y - y0) % 16 < 11 && (x - x0) % 9 < 6 && rng() % 3 == 0)
                    c = 0x00101010;
                s[std::size_t(y) * W + std::size_t(x)] = c;
            }
    }
    return s;
}

// Smooth colour fields with sensor noise.
std::vector<std::uint32_t> PhotoScreen()
{
    std::vector<std::uint32_t> s(std::size_t(W) * H);
    std::mt19937 rng(2);
    std::normal_distribution<double> noise(0, 6);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            // Noise can push a value out of range; without the clamp it would spill into the
            // neighbouring channel once shifted.
            auto ch = [&](double v) { return std::uint32_t(std::clamp(v + noise(rng), 0.0, 255.0)); };
            const double r = 128 + 100 * std::sin(x / 97.0) * std::cos(y / 131.0);
            const double g = 120 + 90 * std::sin((x + y) / 150.0);
            const double b = 110 + 80 * std::cos(x / 60.0 + y / 210.0);
            s[std::size_t(y) * W + std::size_t(x)] = (ch(r) << 16) | (ch(g) << 8) | ch(b);
        }
    return s;
}

void FullScreen(benchmark::State& state, const std::vector<std::uint32_t>& screen)
{
    std::vector<std::uint8_t> pixels(screen.size()), data;
    for (auto _ : state) {
        for (std::size_t i = 0; i < screen.size(); ++i)
            pixels[i] = rd::TranslatePixel32To8(screen[i]);
        rd::EncodeRectData(pixels, W, H, data);
        benchmark::DoNotOptimize(data.data());
    }
    state.counters["bytes"] = double(data.size());
    // Measured against the reduced picture of 1,310,720 bytes, not the 32-bit one: 131,072 encoded
    // bytes would give 10.
    state.counters["ratio"] = double(pixels.size()) / double(data.size());
    std::vector<std::uint8_t> tiles;
    // Run once, after the timing, to show the size of the tile coding by itself.
    rd::TZRLEEncoder().Encode(pixels, tiles, W, H);
    state.counters["tile_bytes"] = double(tiles.size());
}

void BM_Desktop(benchmark::State& state)
{
    static const auto screen = DesktopScreen();
    FullScreen(state, screen);
}

void BM_Photo(benchmark::State& state)
{
    static const auto screen = PhotoScreen();
    FullScreen(state, screen);
}

void BM_DecodeDesktop(benchmark::State& state)
{
    static const auto screen = DesktopScreen();
    std::vector<std::uint8_t> pixels(screen.size()), data;
    for (std::size_t i = 0; i < screen.size(); ++i)
        pixels[i] = rd::TranslatePixel32To8(screen[i]);
    // The decoder needs the type returned here along with the same width and height.
    const auto type = rd::EncodeRectData(pixels, W, H, data);
    for (auto _ : state)
        benchmark::DoNotOptimize(rd::DecodeRectData(type, data, W, H).data());
}

} // namespace

BENCHMARK(BM_Desktop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Photo)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeDesktop)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
