// The sound objects on the harness's sound server: a tone played into its
// null sink comes back from the sink's monitor, the source volume follows the
// capture object, and unknown device names fall back to the default.
#include "REZAVoz/jingle2/media/VxDxSounds.h"
#include "support/PulseHarness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using namespace vx;
using namespace std::chrono_literals;

namespace {

class PulseSound : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(vxtest::UseHarnessSoundServer());
    }
};

double Rms(const std::vector<std::uint8_t>& pcm)
{
    double energy = 0;
    for (std::size_t i = 0; i + 1 < pcm.size(); i += 2) {
        std::int16_t s;
        std::memcpy(&s, &pcm[i], 2);
        energy += double(s) * s;
    }
    return pcm.empty() ? 0 : std::sqrt(energy / double(pcm.size() / 2));
}

} // namespace

TEST_F(PulseSound, ToneThroughTheNullSinkComesBackFromItsMonitor)
{
    TVxDxSoundCapture capture(PulseSoundSystem());
    capture.SetBufferLength(16000);
    capture.SetDriverID("kelvo_null.monitor");
    ASSERT_TRUE(capture.Start());
    // The monitor's volume is the sound server's: whatever a suite before left.
    capture.SetVolume(100);
    TVxDxSoundPlay play(PulseSoundSystem());
    play.SetBufferLength(16000);
    play.SetDriverID("kelvo_null");
    ASSERT_TRUE(play.Start());
    EXPECT_FALSE(play.Playing());

    // A fresh null sink may hold its monitor back for its first two seconds.
    // The sound is written by the clock, half a second ahead of it: a late
    // wake-up on a loaded machine leaves no gap in what plays.
    std::vector<std::uint8_t> chunk, got, buffer(16000);
    std::size_t sample = 0;
    const auto start = std::chrono::steady_clock::now();
    const auto end = start + 4500ms;
    for (auto now = start; now < end; now = std::chrono::steady_clock::now()) {
        const auto due = std::size_t(std::chrono::duration<double>(now - start + 500ms).count() * 8000);
        chunk.clear();
        for (; sample < due; ++sample) {
            const auto s = std::int16_t(8000 * std::sin(2 * M_PI * 440 * double(sample) / 8000));
            chunk.insert(chunk.end(), reinterpret_cast<const std::uint8_t*>(&s),
                         reinterpret_cast<const std::uint8_t*>(&s) + 2);
        }
        play.WriteBuffer(chunk.data(), std::uint32_t(chunk.size()));
        EXPECT_TRUE(play.Playing());
        std::this_thread::sleep_for(100ms);
        const std::uint32_t n = capture.ReadBuffer(buffer.data(), std::uint32_t(buffer.size()));
        got.insert(got.end(), buffer.begin(), buffer.begin() + n);
    }
    ASSERT_GT(got.size(), 8000u) << "at least half a second captured";
    // The tone (RMS about 5650) arrives at a level near what was played: a
    // quarter of a second of it at least.
    double loudest = 0;
    for (auto at = got.begin(); got.end() - at >= 4000; at += 800)
        loudest = std::max(loudest, Rms(std::vector<std::uint8_t>(at, at + 4000)));
    EXPECT_GT(loudest, 3000.0);
}

TEST_F(PulseSound, SourceVolumeAndDefaultDevices)
{
    TVxDxSoundCapture capture(PulseSoundSystem());
    capture.SetDriverID("kelvo_null.monitor");
    ASSERT_TRUE(capture.Start());
    capture.SetVolume(50);
    EXPECT_EQ(capture.Volume(), 50);
    capture.SetVolume(100);
    EXPECT_EQ(capture.Volume(), 100);

    TVxDxSoundCapture fallback(PulseSoundSystem());
    fallback.SetDriverID("no_such_source");
    EXPECT_TRUE(fallback.Start()) << "an unknown name selects the default";
    const std::int32_t before = fallback.Volume();
    fallback.SetVolume(40);
    EXPECT_EQ(fallback.Volume(), 40) << "the default source's volume";
    fallback.SetVolume(before); // the server is left as found
    TVxDxSoundPlay play(PulseSoundSystem());
    play.SetDriverID("{00000000-0000-0000-0000-000000000000}");
    EXPECT_TRUE(play.Start());
    play.SetVolume(30);
    EXPECT_EQ(play.Volume(), 30);
}
