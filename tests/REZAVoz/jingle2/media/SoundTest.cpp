// Capture and playback ring rules on a device whose cursors the test sets,
// the volume scalings, and Start without a sound server.
#include "REZAVoz/jingle2/media/VxDxSounds.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <numeric>
#include <vector>

using namespace vx;

namespace {

// Test ring in plain memory. Both copy methods take each index modulo the ring length, so a span
// may run over the end and continue at byte 0. The length must not be zero, or that modulo divides
// by zero.
struct FakeRing : IVxSoundRing {
    explicit FakeRing(std::uint32_t length) : data(length) {}
    std::uint32_t Length() const override { return static_cast<std::uint32_t>(data.size()); }
    // What the two cursors mean depends on the user. The capture tests set second as the read
    // cursor R, with the part still being filled reaching up to first. The playback tests set
    // first as the play cursor and second as the write cursor.
    void GetCursors(std::uint32_t& a, std::uint32_t& b) override
    {
        a = first;
        b = second;
    }
    void CopyOut(std::uint32_t pos, std::uint8_t* dest, std::uint32_t n) override
    {
        for (std::uint32_t i = 0; i < n; ++i)
            dest[i] = data[(pos + i) % data.size()];
    }
    void CopyIn(std::uint32_t pos, const std::uint8_t* src, std::uint32_t n) override
    {
        // Logs the position and count as the caller passed them, so a copy that wraps still shows
        // up as one entry.
        writes.push_back({pos, n});
        for (std::uint32_t i = 0; i < n; ++i)
            data[(pos + i) % data.size()] = src[i];
    }
    bool Play() override { return playing = true; }
    bool GetVolume(std::int32_t& v) override
    {
        v = volume;
        return hasVolume;
    }
    // Stores the value even when hasVolume is false; only the result tells the caller that it did
    // not count.
    bool SetVolume(std::int32_t v) override
    {
        volume = v;
        return hasVolume;
    }

    std::vector<std::uint8_t> data;
    std::uint32_t first = 0, second = 0;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> writes;
    bool playing = false;
    bool hasVolume = true;
    std::int32_t volume = 0;
};

// Hands out one fake ring per open and keeps a pointer for the test.
struct FakeSystem : IVxSoundSystem {
    std::unique_ptr<IVxSoundRing> OpenCapture(const std::string& device, std::uint32_t length,
                                              const TVxWaveFormat&) override
    {
        lastDevice = device;
        auto r = std::make_unique<FakeRing>(length);
        // The raw pointer is taken before ownership moves to the caller. It is valid only while
        // the sound object keeps this ring open, and the next open replaces it.
        ring = r.get();
        return r;
    }
    std::unique_ptr<IVxSoundRing> OpenPlayback(const std::string& device, std::uint32_t length,
                                               const TVxWaveFormat& f) override
    {
        // Playback shares the capture path, so ring and lastDevice describe the latest open of
        // either kind.
        return OpenCapture(device, length, f);
    }
    FakeRing* ring = nullptr;
    std::string lastDevice;
};

} // namespace

TEST(VxDxSoundCapture, ReadFollowsTheCursors)
{
    auto system = std::make_shared<FakeSystem>();
    TVxDxSoundCapture capture(system);
    capture.SetBufferLength(16000);
    ASSERT_TRUE(capture.Start());
    FakeRing& ring = *system->ring;
    // Bytes hold their own index modulo 256, which lets the test tell from a value which ring
    // position it was read from.
    std::iota(ring.data.begin(), ring.data.end(), 0);
    std::vector<std::uint8_t> out(20000);

    // The read cursor has not moved from the start, so nothing is complete yet, although the
    // device is already filling bytes 0 to 160.
    ring.second = 0; // R = P
    ring.first = 160;
    EXPECT_EQ(capture.ReadBuffer(out.data(), 4000), 0u);

    ring.second = 3200; // R ahead: the completed bytes
    ring.first = 3360;
    EXPECT_EQ(capture.ReadBuffer(out.data(), 1000), 1000u) << "no more than asked";
    // 3200 bytes were complete and 1000 are taken, so 2200 remain. The 160 bytes between the two
    // cursors are not counted.
    EXPECT_EQ(capture.ReadBuffer(out.data(), 20000), 2200u);
    // The second read continues at ring position 1000, whose byte is 1000 modulo 256, or 232.
    EXPECT_EQ(out[0], static_cast<std::uint8_t>(1000));

    // The read cursor wrapped: from P to the end and from the start up to R, in one call.
    ring.second = 800;
    ring.first = 960;
    // 12800 bytes up to the end plus 800 from the start give 13600. The next check looks at index
    // 12800, where ring byte 0 must follow ring byte 15999.
    EXPECT_EQ(capture.ReadBuffer(out.data(), 20000), 16000u - 3200u + 800u);
    EXPECT_EQ(out[16000 - 3200], 0);

    // A position inside the part still being filled starts over at R.
    ring.first = 1200;
    ring.second = 1000; // P = 800 is not inside (1000, 1200): reads 200
    EXPECT_EQ(capture.ReadBuffer(out.data(), 20000), 200u);
    // Without the reset, the distance from 1000 round to 500 would count as 15500 readable bytes,
    // including some that the device is still filling.
    ring.second = 500; // now P = 1000 lies in (500, 1200): back to R, nothing to read
    EXPECT_EQ(capture.ReadBuffer(out.data(), 20000), 0u);
}

TEST(VxDxSoundPlay, WritesQueueBehindThePlayCursor)
{
    auto system = std::make_shared<FakeSystem>();
    TVxDxSoundPlay play(system);
    play.SetBufferLength(16000);
    ASSERT_TRUE(play.Start());
    FakeRing& ring = *system->ring;
    std::vector<std::uint8_t> block(3200, 7);

    // An empty block must not reach the ring at all, not even as a write of zero bytes.
    play.WriteBuffer(block.data(), 0);
    EXPECT_TRUE(ring.writes.empty());
    ring.first = 4000; // play cursor before the first write
    ring.second = 4160;
    play.WriteBuffer(block.data(), 3200);
    ASSERT_EQ(ring.writes.size(), 1u);
    EXPECT_EQ(ring.writes[0], std::make_pair(4000u, 3200u)) << "the first write starts at the play cursor";
    EXPECT_TRUE(play.Playing());

    // The next position is 4000 + 3200 = 7200. It lies outside the committed part from 5600 to
    // 5760, so it is kept as it is.
    ring.first = 4000 + 1600; // 100 ms later
    ring.second = 4000 + 1760;
    play.WriteBuffer(block.data(), 3200);
    EXPECT_EQ(ring.writes.back(), std::make_pair(7200u, 3200u)) << "behind the first";

    // A write position that the player has committed moves to the write cursor.
    ring.first = 10000;
    ring.second = 11000; // P = 10400 lies inside
    // 7200 + 3200 gives 10400, between the play and write cursors. The block goes to 11000
    // instead, which leaves the next position at 11100.
    play.WriteBuffer(block.data(), 100);
    EXPECT_EQ(ring.writes.back(), std::make_pair(11000u, 100u));

    // Room ends at the play cursor; the rest goes in the next round.
    ring.first = 11200;
    ring.second = 11360; // P = 11100: 100 bytes of room
    play.WriteBuffer(block.data(), 300);
    ASSERT_GE(ring.writes.size(), 2u);
    // The fake cursors stand still, so the remaining 200 bytes are written within the same call.
    // The first round is therefore the entry before the last; the size check above keeps the index
    // from underflowing.
    EXPECT_EQ(ring.writes[ring.writes.size() - 2], std::make_pair(11100u, 100u));
}

TEST(VxDxSounds, VolumeScalings)
{
    struct Case {
        const char* rule;
        bool capture;
        std::int32_t percent;
        // The value expected in the ring: 0 to 65535 for capture, hundredths of a decibel from
        // -10000 to 0 for playback. For example, 37 percent gives (37 - 100) * 100 = -6300.
        std::int32_t device;
    };
    const Case cases[] = {
        {"capture 50 is 32768 (half to even)", true, 50, 32768},
        {"capture 100 is full scale", true, 100, 65535},
        {"capture 0", true, 0, 0},
        {"playback 0 is -100 dB", false, 0, -10000},
        {"playback 100 is 0 dB", false, 100, 0},
        {"playback 37", false, 37, -6300},
    };
    for (const auto& c : cases) {
        auto system = std::make_shared<FakeSystem>();
        if (c.capture) {
            TVxDxSoundCapture capture(system);
            EXPECT_EQ(capture.Volume(), 0) << "no device yet";
            ASSERT_TRUE(capture.Start());
            capture.SetVolume(c.percent);
            EXPECT_EQ(system->ring->volume, c.device) << c.rule;
            EXPECT_EQ(capture.Volume(), c.percent) << c.rule;
            // The fake still fills in its old number but now returns false, so Volume has to heed
            // the result and not the number.
            system->ring->hasVolume = false;
            EXPECT_EQ(capture.Volume(), 0) << c.rule << ": no source volume";
        } else {
            TVxDxSoundPlay play(system);
            ASSERT_TRUE(play.Start());
            play.SetVolume(c.percent);
            EXPECT_EQ(system->ring->volume, c.device) << c.rule;
            EXPECT_EQ(play.Volume(), c.percent) << c.rule;
        }
    }
    // 32767 * 100 / 65535 is just under 50, so truncating would give 49.
    EXPECT_EQ(MixerToPercent(32767), 50);
    EXPECT_EQ(CentibelToPercent(-5050), 50) << "49.5 rounds to even";
}

TEST(VxDxSounds, DeviceNamesFromTheConfiguration)
{
    auto system = std::make_shared<FakeSystem>();
    TVxDxSoundCapture capture(system);
    for (auto [id, device] : {std::pair{"{00000000-0000-0000-0000-000000000000}", ""},
                              {"{6B29FC40-CA47-1067-B31D-00DD010662DA}", ""},
                              {"", ""},
                              {"alsa_input.usb-mic", "alsa_input.usb-mic"}}) {
        // Ids in GUID form are not handed on as device names, while a plain name passes through
        // unchanged. The last row also needs Start to open a device again without a Stop in
        // between.
        capture.SetDriverID(id);
        ASSERT_TRUE(capture.Start());
        EXPECT_EQ(system->lastDevice, device) << id;
    }
}

TEST(VxDxSounds, NoSoundServerMeansStartFails)
{
    // libpulse takes its server address from this variable. A socket path that does not exist
    // makes the connection fail even on a machine with a running sound server.
    setenv("PULSE_SERVER", "unix:/nonexistent/kelvo-pulse", 1);
    TVxDxSoundCapture capture(PulseSoundSystem());
    EXPECT_FALSE(capture.Start());
    // With no ring open the read has to return before it touches the output, which is why a null
    // pointer will do here.
    EXPECT_EQ(capture.ReadBuffer(nullptr, 100), 0u);
    EXPECT_EQ(capture.Volume(), 0);
    TVxDxSoundPlay play(PulseSoundSystem());
    EXPECT_FALSE(play.Start());
    std::uint8_t b[10]{};
    play.WriteBuffer(b, sizeof b);
    EXPECT_FALSE(play.Playing());
    unsetenv("PULSE_SERVER");
}

// The stop operations close the device; Start opens it again.
TEST(VxDxSounds, StopClosesTheDeviceAndStartOpensItAgain)
{
    auto system = std::make_shared<FakeSystem>();
    TVxDxSoundCapture capture(system);
    ASSERT_TRUE(capture.Start());
    system->ring->first = 100;
    system->ring->second = 40;
    std::uint8_t b[64]{};
    EXPECT_EQ(capture.ReadBuffer(b, sizeof b), 40u);
    // Stop gives up the ring, so system->ring must not be used again until the next Start has set
    // it.
    capture.Stop();
    EXPECT_EQ(capture.ReadBuffer(b, sizeof b), 0u);
    EXPECT_EQ(capture.Volume(), 0);
    ASSERT_TRUE(capture.Start());

    TVxDxSoundPlay play(system);
    ASSERT_TRUE(play.Start());
    play.WriteBuffer(b, sizeof b);
    EXPECT_TRUE(play.Playing());
    play.Stop();
    EXPECT_FALSE(play.Playing());
    play.WriteBuffer(b, sizeof b); // no device: nothing written, nothing played
    EXPECT_FALSE(play.Playing());
    ASSERT_TRUE(play.Start());
    // The reopened ring is a new one, and its empty log shows that the block written while stopped
    // was dropped and not kept for later.
    EXPECT_TRUE(system->ring->writes.empty());
    play.WriteBuffer(b, sizeof b);
    EXPECT_FALSE(system->ring->writes.empty());
    EXPECT_TRUE(play.Playing());
}
