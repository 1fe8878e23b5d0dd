// Two media threads in a call over an in-memory UDT stand-in: tone bursts
// from a paced source arrive at the far side's sink, video from a synthetic
// camera reaches the far side's paint target, and the members behave. Each
// side's worker runs on a thread of the test; the test thread plays the host.
#include "REZAVoz/jingle2/media/MediaTrace.h"
#include "REZAVoz/jingle2/media/VxJingleMediaThread.h"
#include "VxCommon/VxPaintTarget.h"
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

using Clock = std::chrono::steady_clock;

// One direction of the connection.
struct Pipe {
    std::mutex lock;
    std::condition_variable cv;
    std::deque<std::vector<std::uint8_t>> messages;
    std::vector<std::vector<std::uint8_t>> log; // every message sent, when recording
    bool record = false;
};

class LoopTransport final : public IVxMediaTransport {
public:
    LoopTransport(Pipe& in, Pipe& out, bool ownVideo, bool peerVideo)
        : FIn(in), FOut(out), FOwnVideo(ownVideo), FPeerVideo(peerVideo)
    {
    }
    TVxJingleMediaThread* media = nullptr;
    std::int32_t speed = 5;
    std::vector<std::int32_t> warnings;
    std::mutex warningLock;

    std::int32_t UDTSend(const std::uint8_t* b, std::int32_t n) override
    {
        std::lock_guard lock(FOut.lock);
        FOut.messages.emplace_back(b, b + n);
        if (FOut.record)
            FOut.log.emplace_back(b, b + n);
        FOut.cv.notify_all();
        return n;
    }
    std::int32_t UDTRecv(std::uint8_t* b, std::int32_t n) override
    {
        std::lock_guard lock(FIn.lock);
        if (FIn.messages.empty())
            return 0;
        auto m = std::move(FIn.messages.front());
        FIn.messages.pop_front();
        const auto size = std::min<std::int32_t>(n, static_cast<std::int32_t>(m.size()));
        std::memcpy(b, m.data(), std::size_t(size));
        return size;
    }
    bool WaitForData(std::int32_t ms) override
    {
        std::unique_lock lock(FIn.lock);
        return FIn.cv.wait_for(lock, std::chrono::milliseconds(ms), [&] { return !FIn.messages.empty(); });
    }
    bool HasCandidate() override { return true; }
    void TestNetwork() override { media->AdjustNetWork(speed); }
    void CheckNetWork() override {}
    bool PeerHasVideo() override { return FPeerVideo; }
    bool OwnHasVideo() override { return FOwnVideo; }
    void FireWarning(std::int32_t code) override
    {
        std::lock_guard lock(warningLock);
        warnings.push_back(code);
    }
    void RunOnMainThread(const std::function<void()>& call) override { call(); }

private:
    Pipe& FIn;
    Pipe& FOut;
    bool FOwnVideo, FPeerVideo;
};

// A microphone that plays bursts of a 440 Hz tone (200 ms on, 400 ms off,
// from 300 ms on), paced by the real clock; and a loudspeaker that records
// every write. Cursors are worked out from the time when asked.
struct ToneRing final : IVxSoundRing {
    explicit ToneRing(std::uint32_t length) : data(length), start(Clock::now()) {}
    std::uint32_t Length() const override { return std::uint32_t(data.size()); }
    void GetCursors(std::uint32_t& capture, std::uint32_t& read) override
    {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        const std::uint64_t due = std::uint64_t(ms) * 8; // samples
        for (; produced < due; ++produced) {
            const std::uint64_t t = produced / 8; // ms
            const bool on = t >= 300 && (t - 300) % 600 < 200;
            const auto s = std::int16_t(on ? 8000 * std::sin(2 * M_PI * 440 * double(produced) / 8000) : 0);
            std::memcpy(&data[(produced * 2) % data.size()], &s, 2);
        }
        read = std::uint32_t((produced * 2) % data.size());
        capture = (read + 160) % Length();
    }
    void CopyOut(std::uint32_t pos, std::uint8_t* dest, std::uint32_t n) override
    {
        for (std::uint32_t i = 0; i < n; ++i)
            dest[i] = data[(pos + i) % data.size()];
    }
    void CopyIn(std::uint32_t, const std::uint8_t*, std::uint32_t) override {}
    bool Play() override { return false; }
    bool GetVolume(std::int32_t& v) override { return v = 40000, true; }
    bool SetVolume(std::int32_t) override { return true; }

    std::vector<std::uint8_t> data;
    Clock::time_point start;
    std::uint64_t produced = 0;
};

// What a loudspeaker was given; it outlives the ring, which goes with the call.
struct Recording {
    std::mutex lock;
    std::vector<std::uint8_t> written;
    std::vector<std::uint32_t> writes;
    std::int32_t volume = 0;
    bool opened = false;
};

struct SinkRing final : IVxSoundRing {
    SinkRing(std::uint32_t length, std::shared_ptr<Recording> rec) : length(length), rec(std::move(rec)) {}
    std::uint32_t Length() const override { return length; }
    void GetCursors(std::uint32_t& play, std::uint32_t& write) override
    {
        play = cursor;
        write = (cursor + 160) % length;
    }
    void CopyOut(std::uint32_t, std::uint8_t*, std::uint32_t) override {}
    void CopyIn(std::uint32_t, const std::uint8_t* src, std::uint32_t n) override
    {
        std::lock_guard l(rec->lock);
        rec->written.insert(rec->written.end(), src, src + n);
        rec->writes.push_back(n);
        cursor = (cursor + n) % length; // played at once
    }
    bool Play() override { return true; }
    bool GetVolume(std::int32_t& v) override
    {
        std::lock_guard l(rec->lock);
        return v = rec->volume, true;
    }
    bool SetVolume(std::int32_t v) override
    {
        std::lock_guard l(rec->lock);
        return rec->volume = v, true;
    }

    std::uint32_t length;
    std::uint32_t cursor = 0;
    std::shared_ptr<Recording> rec;
};

struct CallSound final : IVxSoundSystem {
    std::unique_ptr<IVxSoundRing> OpenCapture(const std::string&, std::uint32_t length, const TVxWaveFormat&) override
    {
        return std::make_unique<ToneRing>(length);
    }
    std::unique_ptr<IVxSoundRing> OpenPlayback(const std::string&, std::uint32_t length, const TVxWaveFormat&) override
    {
        std::lock_guard l(sink->lock);
        sink->opened = true;
        return std::make_unique<SinkRing>(length, sink);
    }
    std::shared_ptr<Recording> sink = std::make_shared<Recording>();
};

// A camera of 320 × 240 with a red band over its top eighth; noisy pictures
// code to large frames.
struct SyntheticCamera final : IVxVideoCapture {
    explicit SyntheticCamera(bool noise) : frame(320 * 240 * 3), noisy(noise) {}
    void Start() override {}
    bool ReadCurrentBuffer() override
    {
        ++count;
        std::uint32_t seed = count * 2654435761u;
        for (int y = 0; y < 240; ++y)
            for (int x = 0; x < 320; ++x) {
                std::uint8_t* p = &frame[std::size_t(y * 320 + x) * 3];
                seed = seed * 1664525 + 1013904223;
                if (y < 30) {
                    p[0] = 0, p[1] = 0, p[2] = 255;
                } else if (noisy) {
                    p[0] = std::uint8_t(seed >> 24), p[1] = std::uint8_t(seed >> 16), p[2] = std::uint8_t(seed >> 8);
                } else {
                    p[0] = std::uint8_t(x + count), p[1] = std::uint8_t(y), p[2] = 40;
                }
            }
        return true;
    }
    const std::uint8_t* CurrentBuffer() const override { return frame.data(); }
    std::size_t CurrentBufferSize() const override { return frame.size(); }
    std::int32_t ImageWidth() const override { return 320; }
    std::int32_t ImageHeight() const override { return 240; }
    void VideoSetting() override {}
    std::vector<std::uint8_t> frame;
    bool noisy;
    std::uint32_t count = 0;
};

// One side of the call: its transport, its media thread and the worker loop.
struct Side {
    Side(Pipe& in, Pipe& out, bool video, std::function<std::unique_ptr<IVxVideoCapture>()> camera)
        : transport(in, out, video, video)
    {
        TVxMediaDevices devices;
        devices.sound = sound;
        devices.camera = std::move(camera);
        devices.tickCount = [this] {
            return std::uint32_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     Clock::now().time_since_epoch()).count()) + offset.load();
        };
        media = std::make_unique<TVxJingleMediaThread>(transport, devices);
        transport.media = media.get();
    }
    void Start()
    {
        worker = std::thread([this] {
            media->BeforeExectue();
            media->Connected();
            while (!stop)
                media->Run();
            media->AfterExectue();
        });
    }
    void Stop()
    {
        stop = true;
        if (worker.joinable())
            worker.join();
    }
    ~Side() { Stop(); }

    std::shared_ptr<CallSound> sound = std::make_shared<CallSound>();
    LoopTransport transport;
    std::unique_ptr<TVxJingleMediaThread> media;
    std::atomic<bool> stop{false};
    std::atomic<std::uint32_t> offset{0};
    std::thread worker;
};

template <class F>
bool WaitUntil(F condition, std::chrono::milliseconds limit = 5000ms)
{
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
        if (condition())
            return true;
        std::this_thread::sleep_for(5ms);
    }
    return condition();
}

struct Traces {
    Traces() { SetMediaTraceHook([this](const std::string& l) { std::lock_guard g(lock); lines.push_back(l); }); }
    ~Traces() { SetMediaTraceHook({}); }
    bool Has(const std::string& line)
    {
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
    for (std::size_t at = 0; at + 160 <= pcm.size(); at += 160) {
        double energy = 0;
        for (std::size_t i = 0; i < 160; i += 2) {
            std::int16_t s;
            std::memcpy(&s, &pcm[at + i], 2);
            energy += double(s) * s;
        }
        const bool now = std::sqrt(energy / 80) > 1500;
        if (now && !loud)
            ++bursts;
        quiet = now ? 0 : quiet + 1;
        loud = now || (loud && quiet < 5);
    }
    return bursts;
}

} // namespace

TEST(MediaCall, VoiceCarriesEachToneBurst)
{
    Pipe ab, ba;
    Side a(ba, ab, false, nullptr), b(ab, ba, false, nullptr);
    a.Start();
    b.Start();
    // Bursts start at 300, 900, 1500 and 2100 ms of the caller's microphone.
    std::this_thread::sleep_for(2600ms);
    a.Stop();
    b.Stop();
    std::lock_guard lock(b.sound->sink->lock);
    EXPECT_EQ(CountBursts(b.sound->sink->written), 4);
}

TEST(MediaCall, MutedSidesAndVolumes)
{
    Pipe ab, ba;
    Side a(ba, ab, false, nullptr), b(ab, ba, false, nullptr);
    EXPECT_EQ(a.media->SpeakerVolume(), 0) << "no device yet";
    a.media->SetMuteOutgoing(true);
    a.Start();
    b.Start();
    ASSERT_TRUE(WaitUntil([&] {
        std::lock_guard lock(b.sound->sink->lock);
        return b.sound->sink->writes.size() >= 3;
    }));
    {
        std::lock_guard lock(b.sound->sink->lock);
        for (std::uint32_t n : b.sound->sink->writes)
            EXPECT_EQ(n, 16000u) << "a second of silence per mute packet";
        EXPECT_TRUE(std::all_of(b.sound->sink->written.begin(), b.sound->sink->written.end(),
                                [](std::uint8_t v) { return v == 0; }));
    }
    b.media->SetSpeakerVolume(0);
    EXPECT_EQ(b.media->SpeakerVolume(), 0) << "the device holds -100 dB";
    b.media->SetSpeakerVolume(100);
    EXPECT_EQ(b.media->SpeakerVolume(), 100);
    EXPECT_EQ(a.media->MicVolume(), 61);
}

TEST(MediaCall, BadAudioBuffersAreDropped)
{
    Traces traces;
    Pipe ab, ba;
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
        p.FSequenceNumber = std::uint16_t(size);
        p.FTimeStamp = 1;
        std::vector<std::uint8_t> payload(size, 1), wire;
        p.WriteBuffer(payload.data(), payload.size());
        p.OutputBuffer(wire);
        std::lock_guard lock(ab.lock);
        ab.messages.push_back(wire);
        ab.cv.notify_all();
    }
    ASSERT_TRUE(WaitUntil([&] { return traces.Has("Audio frame size is not valid, drop it!"); }));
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
    const std::int64_t hdc = RegisterPaintTarget({pixels.data(), 200, 100, 200 * 4, TVxPixelFormat::Bgrx32, nullptr});
    EXPECT_FALSE(b.media->DrawRemoteVideo(hdc, 0, 0, 200, 100)) << "nothing decoded yet";
    a.Start();
    b.Start();
    ASSERT_TRUE(WaitUntil([&] { return b.media->DrawRemoteVideo(hdc, 0, 0, 200, 100); }));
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
    photo->Get_Width(&w);
    EXPECT_EQ(w, 320);
    ASSERT_TRUE(a.media->TakeLocalPhoto());

    // A slower class: the next frames are 120 × 90 and the far side follows.
    a.media->AdjustNetWork(1);
    ASSERT_TRUE(WaitUntil([&] {
        auto p = b.media->TakeRemotePhoto();
        std::int32_t width = 0;
        return p && p->Get_Width(&width) == S_OK && width == 120;
    }));
    EXPECT_THROW(a.media->AdjustNetWork(6), EOleException);

    // The sender stops its video: after 2000 ms without a frame nothing is drawn.
    a.media->SetStopOutgoing(true);
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(b.media->DrawRemoteVideo(hdc, 0, 0, 200, 100));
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
    ASSERT_TRUE(WaitUntil([&] {
        std::lock_guard lock(ab.lock);
        return std::any_of(ab.log.begin(), ab.log.end(), [](const auto& m) {
            TDRtpPacket p;
            return p.PaserBuffer(m.data(), m.size()) && p.FPayloadType == RtpPayloadVideo && p.FMarker;
        });
    }));
    a.Stop();
    std::vector<TDRtpPacket> video;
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
        if (i + 1 < video.size()) {
            EXPECT_EQ(video[i].BufferSize(), MaxPacketBufferSize);
        }
        if (i > 0) {
            EXPECT_EQ(std::uint16_t(video[i].FSequenceNumber - video[i - 1].FSequenceNumber), 1);
        }
    }
}

TEST(MediaCall, CameraThatFailsLeavesAudioAndWarnsOnce)
{
    Pipe ab, ba;
    Side a(ba, ab, true, [] { return std::unique_ptr<IVxVideoCapture>(); });
    Side b(ab, ba, false, nullptr);
    a.Start();
    b.Start();
    ASSERT_TRUE(WaitUntil([&] {
        std::lock_guard lock(b.sound->sink->lock);
        return b.sound->sink->writes.size() >= 3;
    }));
    std::lock_guard lock(a.transport.warningLock);
    EXPECT_EQ(a.transport.warnings, std::vector<std::int32_t>{VideoCapError});
    EXPECT_FALSE(a.media->DrawLocalVideo(1, 0, 0, 10, 10));
    EXPECT_FALSE(a.media->TakeLocalPhoto());
}
