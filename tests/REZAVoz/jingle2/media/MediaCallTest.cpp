// Two media threads in a call over an in-memory UDT stand-in: tone bursts
// from a paced source arrive at the far side's sink, video from a synthetic
// camera reaches the far side's paint target, and the members behave. Each
// side's worker runs on a thread of the test; the test thread plays the host.
#include "REZAVoz/jingle2/media/MediaTrace.h"
#include "REZAVoz/jingle2/media/LoopbackCall.h"
#include "REZAVoz/jingle2/media/VxJingleMediaThread.h"
#include "VxInterface/Events/VxXMPPEvent.h"
#include "platform/sys/PaintTarget.h"
#include "platform/com/Errors.h"

#include <gtest/gtest.h>

#include <QImage>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <thread>

using namespace vx;
using namespace std::chrono_literals;

namespace {

using namespace vxtest;

// Polls every 5 ms on the calling thread, so the condition must take whatever locks its data
// needs. The limit bounds the polling, not a condition that itself blocks.
template <class F>
bool WaitUntil(F condition, std::chrono::milliseconds limit = 5000ms)
{
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
        if (condition())
            return true;
        std::this_thread::sleep_for(5ms);
    }
    // One last look after the limit: the condition may have come true during the final sleep.
    return condition();
}

// Collects trace lines while it lives. The hook holds a pointer to this object, so the destructor
// replaces it with an empty one. The tests declare it ahead of the sides, which are then destroyed
// first and can still trace while they stop.
struct Traces {
    Traces() { SetMediaTraceHook([this](const std::string& l) { std::lock_guard g(lock); lines.push_back(l); }); }
    ~Traces() { SetMediaTraceHook({}); }
    bool Has(const std::string& line)
    {
        // The hook may run on a side's worker, so the lines are searched under the lock that
        // guards their appending. Only a whole line matches, not a part of one.
        std::lock_guard g(lock);
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    std::mutex lock;
    std::vector<std::string> lines;
};

// Runs of loud 10 ms blocks in 16-bit PCM.
int CountBursts(const std::vector<std::uint8_t>& pcm)
{
    int bursts = 0;
    bool loud = false;
    int quiet = 0;
    // A block is 160 bytes, which is 80 samples or 10 ms at 8000 Hz. An incomplete block at the
    // end is left out.
    for (std::size_t at = 0; at + 160 <= pcm.size(); at += 160) {
        double energy = 0;
        for (std::size_t i = 0; i < 160; i += 2) {
            std::int16_t s;
            std::memcpy(&s, &pcm[at + i], 2);
            energy += double(s) * s;
        }
        // The root mean square over the block's 80 samples. A full block of constant value 2000
        // gives 2000 and counts as loud, one of 1000 does not.
        const bool now = std::sqrt(energy / 80) > 1500;
        if (now && !loud)
            ++bursts;
        quiet = now ? 0 : quiet + 1;
        // A burst ends only at the fifth quiet block in a row. Four quiet blocks, 40 ms, between
        // loud ones leave the count at one; with five, the next loud block starts a new burst.
        loud = now || (loud && quiet < 5);
    }
    return bursts;
}

} // namespace

TEST(MediaCall, VoiceCarriesEachToneBurst)
{
    Pipe ab, ba;
    // A side reads from its first pipe and writes to its second, so the pipes are crossed: what a
    // sends through ab is what b receives.
    Side a(ba, ab, false, nullptr), b(ab, ba, false, nullptr);
    // Four bursts, at 300, 900, 1500 and 2100 ms of the caller's microphone,
    // then silence. However late a busy machine delivers them, they arrive
    // apart: four, no burst merged with the next nor split in two.
    a.sound->micBursts = 4;
    a.Start();
    b.Start();
    // Counts afresh from the first byte at each call, under the sink's lock because b's worker may
    // be appending.
    const auto bursts = [&] {
        std::lock_guard lock(b.sound->sink->lock);
        return CountBursts(b.sound->sink->written);
    };
    EXPECT_TRUE(WaitUntil([&] { return bursts() >= 4; }, 30000ms)) << bursts() << " bursts";
    std::this_thread::sleep_for(500ms); // what trails the last burst
    a.Stop();
    b.Stop();
    // The wait above is also met by five or more, so the exact count is checked once both sides
    // have stopped and the trailing sound is in.
    EXPECT_EQ(bursts(), 4);
}

TEST(MediaCall, MutedSidesAndVolumes)
{
    Pipe ab, ba;
    Side a(ba, ab, false, nullptr), b(ab, ba, false, nullptr);
    EXPECT_EQ(a.media->SpeakerVolume(), 0) << "no device yet";
    // Muted before the start, so that no audible packet can go out first; a single one would break
    // the check for zeros below.
    a.media->SetMuteOutgoing(true);
    a.Start();
    b.Start();
    // Three writes show that b's device is open, which the volume calls below need, and that a
    // muted side still sends packets.
    ASSERT_TRUE(WaitUntil([&] {
        std::lock_guard lock(b.sound->sink->lock);
        return b.sound->sink->writes.size() >= 3;
    }));
    b.media->SetSpeakerVolume(0);
    EXPECT_EQ(b.media->SpeakerVolume(), 0) << "the device holds -100 dB";
    b.media->SetSpeakerVolume(100);
    EXPECT_EQ(b.media->SpeakerVolume(), 100);
    EXPECT_EQ(a.media->MicVolume(), 61);
    a.Stop();
    b.Stop(); // every write is whole
    std::lock_guard lock(b.sound->sink->lock);
    // A second is 8000 samples of two bytes, so 16000 bytes. Three mute packets give 48000, and a
    // cut write would leave a remainder.
    EXPECT_EQ(b.sound->sink->written.size() % 16000, 0u) << "a second of silence per mute packet";
    // This would hold for an empty buffer too; the wait for three writes is what gives it
    // something to check.
    EXPECT_TRUE(std::all_of(b.sound->sink->written.begin(), b.sound->sink->written.end(),
                            [](std::uint8_t v) { return v == 0; }));
}

TEST(MediaCall, BadAudioBuffersAreDropped)
{
    Traces traces;
    Pipe ab, ba;
    // There is no side a: the test plays the peer by putting finished packets into ab, the pipe b
    // reads.
    Side b(ab, ba, false, nullptr);
    b.Start();
    ASSERT_TRUE(WaitUntil([&] {
        std::lock_guard lock(b.sound->sink->lock);
        return b.sound->sink->opened;
    }));
    std::this_thread::sleep_for(20ms); // past the network test
    for (std::size_t size : {15u, 1010u}) {
        TDRtpPacket p;
        p.FMarker = 1;
        p.FPayloadType = RtpPayloadAudio;
        // The size doubles as the sequence number, so the two packets carry different ones, 15 and
        // 1010.
        p.FSequenceNumber = std::uint16_t(size);
        p.FTimeStamp = 1;
        std::vector<std::uint8_t> payload(size, 1), wire;
        p.WriteBuffer(payload.data(), payload.size());
        p.OutputBuffer(wire);
        // The queue is shared with b's worker. The lock ends with each pass of the loop, which
        // lets the woken reader take the packet.
        std::lock_guard lock(ab.lock);
        ab.messages.push_back(wire);
        ab.cv.notify_all();
    }
    ASSERT_TRUE(WaitUntil([&] { return traces.Has("Audio frame size is not valid, drop it!"); }));
    // The trace may come from the first packet alone; this leaves time for the second to be
    // handled before the sink is checked.
    std::this_thread::sleep_for(50ms);
    std::lock_guard lock(b.sound->sink->lock);
    EXPECT_TRUE(b.sound->sink->writes.empty());
}

TEST(MediaCall, VideoReachesThePeersPaintTargetUprightAndFollowsTheSize)
{
    Pipe ab, ba;
    Side a(ba, ab, true, [] { return std::make_unique<SyntheticCamera>(false); });
    Side b(ab, ba, true, [] { return std::make_unique<SyntheticCamera>(false); });
    std::vector<std::uint8_t> pixels(200 * 100 * 4);
    // The target draws straight into pixels, at 800 bytes a row, so the vector must outlive the
    // registration that ends on the last line of the test.
    const std::int64_t hdc = RegisterPaintTarget({pixels.data(), 200, 100, 200 * 4, TVxPixelFormat::Bgrx32, nullptr});
    EXPECT_FALSE(b.media->DrawRemoteVideo(hdc, 0, 0, 200, 100)) << "nothing decoded yet";
    a.Start();
    b.Start();
    ASSERT_TRUE(WaitUntil([&] { return b.media->DrawRemoteVideo(hdc, 0, 0, 200, 100); }));
    // Column 100 of row 5 and of row 95, near the upper and lower edges: byte offsets 4400 and
    // 76400. In this format byte 0 is blue and byte 2 is red, so a picture drawn upside down would
    // fail the red checks.
    const std::uint8_t* top = &pixels[(5 * 200 + 100) * 4];
    const std::uint8_t* bottom = &pixels[(95 * 200 + 100) * 4];
    EXPECT_GT(top[2], 200);
    EXPECT_LT(top[0], 60);
    EXPECT_LT(bottom[2], 120);
    EXPECT_TRUE(a.media->DrawLocalVideo(hdc, 0, 0, 200, 100));
    EXPECT_FALSE(b.media->DrawRemoteVideo(hdc + 1000, 0, 0, 200, 100)) << "an unknown handle draws nothing";
    ComPtr<TVxPicture> photo = b.media->TakeRemotePhoto();
    ASSERT_TRUE(photo);
    std::int32_t w = 0;
    // The photo has the width of the decoded frame, 320, not the 200 of the paint target.
    photo->Get_Width(&w);
    EXPECT_EQ(w, 320);
    ASSERT_TRUE(a.media->TakeLocalPhoto());

    // A slower class: the next frames are 120 × 90 and the far side follows.
    a.media->AdjustNetWork(1);
    // Frames of the old size may still be on their way, so photos are taken until one is 120 wide.
    // A null photo just means another try.
    ASSERT_TRUE(WaitUntil([&] {
        auto p = b.media->TakeRemotePhoto();
        std::int32_t width = 0;
        return p && p->Get_Width(&width) == S_OK && width == 120;
    }));
    EXPECT_THROW(a.media->AdjustNetWork(6), EOleException);

    // The sender stops its video: after 2000 ms without a frame nothing is drawn.
    a.media->SetStopOutgoing(true);
    // Lets frames already sent arrive. The last one is still recent, so it goes on being drawn.
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(b.media->DrawRemoteVideo(hdc, 0, 0, 200, 100));
    // Moves b's clock ahead by 2100 ms, past the 2000 ms limit, without the test having to sleep
    // that long.
    b.offset = 2100;
    EXPECT_FALSE(b.media->DrawRemoteVideo(hdc, 0, 0, 200, 100));
    UnregisterPaintTarget(hdc);
}

TEST(MediaCall, LargeFramesSplitIntoPacketsWithOneStamp)
{
    Pipe ab, ba;
    ab.record = true;
    Side a(ba, ab, true, [] { return std::make_unique<SyntheticCamera>(true); });
    a.Start();
    // The marker is set on the last packet of a frame, so seeing one means that a whole frame is
    // in the log.
    ASSERT_TRUE(WaitUntil([&] {
        std::lock_guard lock(ab.lock);
        return std::any_of(ab.log.begin(), ab.log.end(), [](const auto& m) {
            TDRtpPacket p;
            return p.PaserBuffer(m.data(), m.size()) && p.FPayloadType == RtpPayloadVideo && p.FMarker;
        });
    }));
    a.Stop();
    std::vector<TDRtpPacket> video;
    // Gathers the video packets up to the first marker, which is the first frame, and passes over
    // the audio packets between them. The log needs no lock here because a has stopped.
    for (const auto& m : ab.log) {
        TDRtpPacket p;
        ASSERT_TRUE(p.PaserBuffer(m.data(), m.size()));
        if (p.FPayloadType == RtpPayloadVideo)
            video.push_back(p);
        if (!video.empty() && video.back().FMarker)
            break;
    }
    ASSERT_GE(video.size(), 2u) << "a noisy 320 × 240 I frame is larger than one packet";
    for (std::size_t i = 0; i < video.size(); ++i) {
        EXPECT_EQ(video[i].FTimeStamp, video[0].FTimeStamp);
        EXPECT_EQ(video[i].FMarker, i + 1 == video.size() ? 1 : 0);
        // Every packet but the last is filled to the limit; the last holds what remains.
        if (i + 1 < video.size()) {
            EXPECT_EQ(video[i].BufferSize(), MaxPacketBufferSize);
        }
        if (i > 0) {
            // The cast keeps the difference right where the number wraps: 0 after 65535 gives 1.
            EXPECT_EQ(std::uint16_t(video[i].FSequenceNumber - video[i - 1].FSequenceNumber), 1);
        }
    }
}

TEST(MediaCall, CameraThatFailsLeavesAudioAndWarnsOnce)
{
    Traces traces;
    Pipe ab, ba;
    // The factory returns no camera at all, which stands for a driver that cannot be opened.
    Side a(ba, ab, true, [] { return std::unique_ptr<IVxVideoCapture>(); });
    Side b(ab, ba, false, nullptr);
    a.Start();
    b.Start();
    ASSERT_TRUE(WaitUntil([&] {
        std::lock_guard lock(b.sound->sink->lock);
        return b.sound->sink->writes.size() >= 3;
    }));
    // Both sides are still running, so the warnings are read under their lock. Being declared
    // last, it is released before the sides are destroyed.
    std::lock_guard lock(a.transport.warningLock);
    EXPECT_EQ(a.transport.warnings, std::vector<std::int32_t>{VideoCapError});
    EXPECT_TRUE(traces.Has("init video capture faild！ can not init video driver!"));
    EXPECT_FALSE(a.media->DrawLocalVideo(1, 0, 0, 10, 10));
    EXPECT_FALSE(a.media->TakeLocalPhoto());
}

TEST(MediaCall, NoSoundServerWarnsThatTheCallIsSilent)
{
    // A sound server that is not there: the real devices cannot be opened.
    setenv("PULSE_SERVER", "unix:/nonexistent/kelvo-no-sound-server", 1);
    Traces traces;
    Pipe ab, ba;
    // Only a gets the real sound system; b keeps the harness's fake one and so must open its
    // devices.
    Side a(ba, ab, false, nullptr, DefaultSoundSystem());
    Side b(ab, ba, false, nullptr);
    a.Start();
    b.Start();
    ASSERT_TRUE(WaitUntil([&] {
        std::lock_guard lock(a.transport.warningLock);
        return !a.transport.warnings.empty();
    }));
    // The side whose devices opened is not warned.
    ASSERT_TRUE(WaitUntil([&] {
        std::lock_guard lock(b.sound->sink->lock);
        return b.sound->sink->opened;
    }));
    a.Stop();
    b.Stop();
    // Unset after both sides have stopped, so that later tests in this process do not inherit the
    // dead address.
    unsetenv("PULSE_SERVER");
    EXPECT_EQ(a.transport.warnings, std::vector<std::int32_t>{JINGLE_WARNING_NO_AUDIO_DEVICE});
    EXPECT_TRUE(b.transport.warnings.empty());
}

TEST(MediaCall, NoVideoBeforeTheFirstSpeedClass)
{
    Pipe ab, ba;
    ab.record = true;
    Side a(ba, ab, true, [] { return std::make_unique<SyntheticCamera>(false); });
    // Set before the start, so the worker finds no speed class from its first look on.
    a.transport.speed = 0;
    a.Start();
    ASSERT_TRUE(WaitUntil([&] {
        std::lock_guard lock(ab.lock);
        return ab.log.size() >= 3; // audio flows
    }));
    // Audio is already flowing; this gives video the time to show up if it were going to be sent.
    std::this_thread::sleep_for(300ms);
    a.Stop();
    std::lock_guard lock(ab.lock);
    for (const auto& m : ab.log) {
        TDRtpPacket p;
        ASSERT_TRUE(p.PaserBuffer(m.data(), m.size()));
        EXPECT_EQ(p.FPayloadType, RtpPayloadAudio);
    }
}

TEST(SmoothResize, CopiesEqualSizesAndBlendsBetweenPixels)
{
    const std::vector<std::uint8_t> src{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}; // 2 × 2
    std::vector<std::uint8_t> same(12);
    SmoothResize(src.data(), 2, 2, 2, 2, same.data());
    EXPECT_EQ(same, src);

    // One row of two pixels, 0 and 200, stretched over four.
    const std::vector<std::uint8_t> row{0, 0, 0, 200, 200, 200};
    std::vector<std::uint8_t> wide(12);
    // The sizes go in as source width and height, then target height and width: 2, 1, 1, 4. Pixels
    // take three bytes and rows have no padding.
    SmoothResize(row.data(), 2, 1, 1, 4, wide.data());
    // Target pixel x samples the source at x × (2 − 1) / 4, so x = 3 lies at 0.75 and gives 150.
    // The last source value, 200, is not reached.
    const int expected[] = {0, 50, 100, 150};
    for (int x = 0; x < 4; ++x)
        EXPECT_NEAR(wide[std::size_t(x) * 3], expected[x], 1) << x;
}

TEST(MediaCall, SendThreadMeasuresAgainEvery15Seconds)
{
    Pipe ab, ba;
    Side a(ba, ab, false, nullptr);
    a.Start();
    // The loop's first measure starts its 15 seconds: the clock moves on only
    // after it, however slow the thread is to start.
    ASSERT_TRUE(WaitUntil([&] { return a.transport.tested.load(); }));
    EXPECT_EQ(a.transport.checks, 0);
    a.offset = 15001;
    ASSERT_TRUE(WaitUntil([&] { return a.transport.checks == 1; }));
    // Time for the loop to go round several more times: were the count not restarted, it would
    // measure again here.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(a.transport.checks, 1) << "the count starts over";
    // The second measure is due 15 seconds after the first. The offsets alone differ by 15099 ms,
    // and real time only adds to that.
    a.offset = 30100;
    ASSERT_TRUE(WaitUntil([&] { return a.transport.checks == 2; }));
}
