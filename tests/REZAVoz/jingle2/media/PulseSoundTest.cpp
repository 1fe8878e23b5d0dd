// The sound objects on the harness's sound server: a tone played into its
// null sink comes back from the sink's monitor, the source volume follows the
// capture object, and unknown device names fall back to the default.
#include "REZAVoz/jingle2/media/VxDxSounds.h"
#include "support/PulseHarness.h"

#include <gtest/gtest.h>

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
    TVxDxSoundPlay play(PulseSoundSystem());
    play.SetBufferLength(16000);
    play.SetDriverID("kelvo_null");
    ASSERT_TRUE(play.Start());
    EXPECT_FALSE(play.Playing());

    // A fresh null sink may hold its monitor back for its first two seconds.
    std::vector<std::uint8_t> chunk(1600), got, buffer(16000);
    std::size_t sample = 0;
    const auto end = std::chrono::steady_clock::now() + 4500ms;
    while (std::chrono::steady_clock::now() < end) {
        for (std::size_t i = 0; i < chunk.size(); i += 2, ++sample) {
            const auto s = std::int16_t(8000 * std::sin(2 * M_PI * 440 * double(sample) / 8000));
            std::memcpy(&chunk[i], &s, 2);
        }
        play.WriteBuffer(chunk.data(), std::uint32_t(chunk.size()));
        EXPECT_TRUE(play.Playing());
        std::this_thread::sleep_for(100ms); // 100 ms of sound per 100 ms
        const std::uint32_t n = capture.ReadBuffer(buffer.data(), std::uint32_t(buffer.size()));
        got.insert(got.end(), buffer.begin(), buffer.begin() + n);
    }
    ASSERT_GT(got.size(), 8000u) << "at least half a second captured";
    // The tone (RMS about 5650) arrives at a level near what was played.
    const std::vector<std::uint8_t> tail(got.end() - 4000, got.end());
    EXPECT_GT(Rms(tail), 3000.0);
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
    fallback.SetVolume(40);
    EXPECT_EQ(fallback.Volume(), 40) << "the default source's volume";
    TVxDxSoundPlay play(PulseSoundSystem());
    play.SetDriverID("{00000000-0000-0000-0000-000000000000}");
    EXPECT_TRUE(play.Start());
    play.SetVolume(30);
    EXPECT_EQ(play.Volume(), 30);
}
