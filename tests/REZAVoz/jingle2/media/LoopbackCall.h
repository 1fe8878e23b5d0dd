// A call between two media threads over an in-memory UDT stand-in, with a
// paced tone microphone, a recording loudspeaker and a synthetic camera. Each
// side's worker runs on a thread of its own; the caller plays the host.
#pragma once

#include "REZAVoz/jingle2/media/VxJingleMediaThread.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace vxtest {

using namespace vx;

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
    std::int32_t speed = 5; // the class the network test finds; 0: none
    std::atomic<int> checks{0};
    std::atomic<bool> tested{false}; // the send loop has started and measured once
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
    void TestNetwork() override
    {
        if (speed)
            media->AdjustNetWork(speed);
        tested = true;
    }
    void CheckNetWork() override { ++checks; }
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
// from 300 ms on; `bursts` of them when given, else for ever), and a
// loudspeaker that records every write, both paced by the real clock: cursors
// are worked out from the time when asked.
struct ToneRing final : IVxSoundRing {
    explicit ToneRing(std::uint32_t length, int bursts = -1) : data(length), start(Clock::now()), bursts(bursts) {}
    std::uint32_t Length() const override { return std::uint32_t(data.size()); }
    void GetCursors(std::uint32_t& capture, std::uint32_t& read) override
    {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        const std::uint64_t due = std::uint64_t(ms) * 8; // samples
        for (; produced < due; ++produced) {
            const std::uint64_t t = produced / 8; // ms
            const bool on = t >= 300 && (t - 300) % 600 < 200 && (bursts < 0 || (t - 300) / 600 < std::uint64_t(bursts));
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
    int bursts;
    std::uint64_t produced = 0;
};

// What a loudspeaker was given; it outlives the ring, which goes with the call.
struct Recording {
    std::mutex lock;
    std::vector<std::uint8_t> written;
    std::vector<std::uint32_t> writes;
    std::vector<Clock::time_point> writeTimes;
    std::int32_t volume = 0;
    bool opened = false;
};

struct SinkRing final : IVxSoundRing {
    SinkRing(std::uint32_t length, std::shared_ptr<Recording> rec) : length(length), rec(std::move(rec)) {}
    std::uint32_t Length() const override { return length; }
    // The play cursor runs at 16000 bytes a second from Play on.
    void GetCursors(std::uint32_t& play, std::uint32_t& write) override
    {
        std::uint64_t played = 0;
        if (playing)
            played = std::uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started)
                                       .count()) * 16;
        play = std::uint32_t(played % length);
        write = (play + 160) % length;
    }
    void CopyOut(std::uint32_t, std::uint8_t*, std::uint32_t) override {}
    // Records what is written, in the order written.
    void CopyIn(std::uint32_t, const std::uint8_t* src, std::uint32_t n) override
    {
        std::lock_guard l(rec->lock);
        rec->written.insert(rec->written.end(), src, src + n);
        rec->writes.push_back(n);
        rec->writeTimes.push_back(Clock::now());
    }
    bool Play() override
    {
        started = Clock::now();
        playing = true;
        return true;
    }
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
    Clock::time_point started;
    bool playing = false;
    std::shared_ptr<Recording> rec;
};

struct CallSound final : IVxSoundSystem {
    std::unique_ptr<IVxSoundRing> OpenCapture(const std::string&, std::uint32_t length, const TVxWaveFormat&) override
    {
        auto ring = std::make_unique<ToneRing>(length, micBursts);
        micStart = ring->start;
        return ring;
    }
    std::atomic<Clock::time_point> micStart{};
    int micBursts = -1; // set before the call starts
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
    // `system`: the sound devices, the side's own recording ones when none.
    Side(Pipe& in, Pipe& out, bool video, std::function<std::unique_ptr<IVxVideoCapture>()> camera,
         std::shared_ptr<IVxSoundSystem> system = nullptr)
        : transport(in, out, video, video)
    {
        TVxMediaDevices devices;
        devices.sound = system ? std::move(system) : sound;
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

// The mean delay in milliseconds from the start of each of the first `bursts`
// tone bursts at a microphone that started at `micStart` to the first loud
// write at the far loudspeaker; `found` tells how many bursts arrived.
inline double MeanBurstDelayMs(Recording& rec, Clock::time_point micStart, int bursts, int* found)
{
    double delay = 0;
    *found = 0;
    std::lock_guard lock(rec.lock);
    std::size_t offset = 0, write = 0;
    for (int burst = 0; burst < bursts; ++burst) {
        const auto onset = micStart + std::chrono::milliseconds(300 + 600 * burst);
        for (; write < rec.writes.size(); offset += rec.writes[write++]) {
            if (rec.writeTimes[write] < onset)
                continue;
            bool loud = false;
            for (std::size_t i = offset; i + 1 < offset + rec.writes[write]; i += 2) {
                std::int16_t s;
                std::memcpy(&s, &rec.written[i], 2);
                loud = loud || std::abs(s) > 3000;
            }
            if (loud) {
                delay += std::chrono::duration<double, std::milli>(rec.writeTimes[write] - onset).count();
                ++*found;
                offset += rec.writes[write++];
                break;
            }
        }
    }
    return *found ? delay / *found : -1;
}

} // namespace vxtest
