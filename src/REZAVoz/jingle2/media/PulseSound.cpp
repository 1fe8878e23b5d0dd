// Sound rings over the desktop's sound server: each ring has a plain thread
// that moves 10 ms blocks between the ring and a pa_simple stream. The source
// volume goes through a short-lived control connection (caller's thread).
#include "REZAVoz/jingle2/media/SoundRing.h"

#include "REZAVoz/jingle2/media/MediaTrace.h"
#include "REZAVoz/jingle2/media/PulseControl.h"

#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/mainloop.h>
#include <pulse/simple.h>
#include <pulse/volume.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace vx {
namespace {
using namespace pulse_control;

constexpr std::uint32_t Block = 160; // 10 ms

struct SimpleDeleter {
    void operator()(pa_simple* s) const { pa_simple_free(s); }
};
using SimplePtr = std::unique_ptr<pa_simple, SimpleDeleter>;

// Opens the named device, else the default one (the name is then cleared).
SimplePtr OpenStream(pa_stream_direction_t direction, std::string& device, const TVxWaveFormat& format,
                     const pa_buffer_attr& attr)
{
    const pa_sample_spec spec{PA_SAMPLE_S16LE, format.nSamplesPerSec, static_cast<std::uint8_t>(format.nChannels)};
    const char* name = direction == PA_STREAM_RECORD ? "call capture" : "call playback";
    // Opening a stream waits for the server without a time limit: a server
    // that does not answer a control connection in time is not tried.
    if (!PulseControl().Ready()) {
        MediaTrace("sound server: no answer");
        return nullptr;
    }
    int error = 0;
    pa_simple* s = pa_simple_new(nullptr, "kelvo", direction, device.empty() ? nullptr : device.c_str(), name, &spec,
                                 nullptr, &attr, &error);
    if (!s && !device.empty()) {
        // A name the server does not know selects the default device.
        device.clear();
        s = pa_simple_new(nullptr, "kelvo", direction, nullptr, name, &spec, nullptr, &attr, &error);
    }
    if (!s)
        MediaTrace("sound server: %s", pa_strerror(error));
    return SimplePtr(s);
}


// Wrap-safe copies inside a ring's bytes.
void RingRead(const std::vector<std::uint8_t>& ring, std::uint32_t pos, std::uint8_t* dest, std::uint32_t n)
{
    const auto l = static_cast<std::uint32_t>(ring.size());
    const std::uint32_t first = std::min(n, l - pos);
    std::memcpy(dest, ring.data() + pos, first);
    std::memcpy(dest + first, ring.data(), n - first);
}

void RingWrite(std::vector<std::uint8_t>& ring, std::uint32_t pos, const std::uint8_t* src, std::uint32_t n)
{
    const auto l = static_cast<std::uint32_t>(ring.size());
    const std::uint32_t first = std::min(n, l - pos);
    std::memcpy(ring.data() + pos, src, first);
    std::memcpy(ring.data(), src + first, n - first);
}

class PulseRing : public IVxSoundRing {
public:
    PulseRing(SimplePtr stream, std::uint32_t length, std::string device)
        : FStream(std::move(stream)), FData(length), FDevice(std::move(device))
    {
    }
    ~PulseRing() override { Stop(); }

    std::uint32_t Length() const override { return static_cast<std::uint32_t>(FData.size()); }
    void CopyOut(std::uint32_t pos, std::uint8_t* dest, std::uint32_t n) override
    {
        std::lock_guard lock(FLock);
        RingRead(FData, pos % Length(), dest, std::min(n, Length()));
    }

protected:
    void Stop()
    {
        FStop = true;
        if (FThread.joinable())
            FThread.join();
    }

    SimplePtr FStream;
    std::mutex FLock;
    std::vector<std::uint8_t> FData;
    std::string FDevice;
    std::atomic<bool> FStop{false};
    std::thread FThread;
};

class PulseCaptureRing final : public PulseRing {
public:
    PulseCaptureRing(SimplePtr stream, std::uint32_t length, std::string device)
        : PulseRing(std::move(stream), length, std::move(device))
    {
        FThread = std::thread([this] { Pump(); });
    }
    ~PulseCaptureRing() override { Stop(); }

    // The block being captured lies just after the read cursor.
    void GetCursors(std::uint32_t& capture, std::uint32_t& read) override
    {
        std::lock_guard lock(FLock);
        read = FRead;
        capture = (FRead + Block) % Length();
    }
    void CopyIn(std::uint32_t, const std::uint8_t*, std::uint32_t) override {}
    bool Play() override { return false; }

    bool GetVolume(std::int32_t& value) override
    {
        PulseControl control;
        if (!control.Ready())
            return false;
        SourceVolume out;
        if (!control.Wait(pa_context_get_source_info_by_name(control.Context(), SourceName(), OnSourceInfo, &out)) ||
            !out.found || out.volume.channels == 0)
            return false;
        const double v = std::round(double(out.volume.values[0]) * 65535.0 / PA_VOLUME_NORM);
        value = static_cast<std::int32_t>(std::min(v, 65535.0));
        return true;
    }
    bool SetVolume(std::int32_t value) override
    {
        PulseControl control;
        if (!control.Ready())
            return false;
        SourceVolume out;
        if (!control.Wait(pa_context_get_source_info_by_name(control.Context(), SourceName(), OnSourceInfo, &out)) ||
            !out.found || out.volume.channels == 0)
            return false;
        const auto clamped = std::clamp<std::int32_t>(value, 0, 65535);
        const auto v = static_cast<pa_volume_t>(std::lround(double(clamped) * PA_VOLUME_NORM / 65535.0));
        pa_cvolume cv;
        pa_cvolume_set(&cv, out.volume.channels, v);
        bool ok = false;
        if (!control.Wait(pa_context_set_source_volume_by_name(control.Context(), SourceName(), &cv, OnSuccess, &ok)))
            return false;
        bool unmuted = false;
        (void)control.Wait(pa_context_set_source_mute_by_name(control.Context(), SourceName(), 0, OnSuccess, &unmuted));
        return ok;
    }

private:
    const char* SourceName() const { return FDevice.empty() ? "@DEFAULT_SOURCE@" : FDevice.c_str(); }

    void Pump()
    {
        std::uint8_t block[Block];
        while (!FStop) {
            int error = 0;
            if (pa_simple_read(FStream.get(), block, Block, &error) < 0) {
                MediaTrace("sound capture ends: %s", pa_strerror(error));
                return;
            }
            std::lock_guard lock(FLock);
            RingWrite(FData, FRead, block, Block);
            FRead = (FRead + Block) % Length();
        }
    }

    std::uint32_t FRead = 0;
};

class PulsePlayRing final : public PulseRing {
public:
    PulsePlayRing(SimplePtr stream, std::uint32_t length, std::string device)
        : PulseRing(std::move(stream), length, std::move(device))
    {
        FThread = std::thread([this] { Pump(); });
    }
    ~PulsePlayRing() override { Stop(); }

    // The block being handed to the server lies just after the play cursor.
    void GetCursors(std::uint32_t& play, std::uint32_t& write) override
    {
        std::lock_guard lock(FLock);
        play = FPlay;
        write = (FPlay + Block) % Length();
    }
    void CopyIn(std::uint32_t pos, const std::uint8_t* src, std::uint32_t n) override
    {
        std::lock_guard lock(FLock);
        n = std::min(n, Length());
        RingWrite(FData, pos % Length(), src, n);
        FFilled = std::min<std::uint32_t>(FFilled + n, Length());
    }
    bool Play() override
    {
        FPlaying = true;
        return true;
    }
    bool GetVolume(std::int32_t& value) override
    {
        value = FCentibel;
        return true;
    }
    bool SetVolume(std::int32_t value) override
    {
        FCentibel = std::clamp<std::int32_t>(value, -10000, 0);
        return true;
    }

private:
    void Pump()
    {
        std::uint8_t block[Block];
        while (!FStop) {
            std::memset(block, 0, Block);
            {
                // Only what was written is played; while nothing waits the
                // cursor holds and the server gets silence, so a late writer
                // does not fall a whole ring behind.
                std::lock_guard lock(FLock);
                if (FPlaying && FFilled > 0) {
                    const std::uint32_t n = std::min(Block, FFilled);
                    RingRead(FData, FPlay, block, n);
                    std::vector<std::uint8_t> zero(n);
                    RingWrite(FData, FPlay, zero.data(), n);
                    FPlay = (FPlay + n) % Length();
                    FFilled -= n;
                }
            }
            Scale(block);
            int error = 0;
            if (pa_simple_write(FStream.get(), block, Block, &error) < 0) {
                MediaTrace("sound playback ends: %s", pa_strerror(error));
                return;
            }
        }
    }

    void Scale(std::uint8_t* block) const
    {
        const std::int32_t cb = FCentibel;
        if (cb >= 0)
            return;
        const double gain = pa_sw_volume_to_linear(pa_sw_volume_from_dB(cb / 100.0));
        for (std::uint32_t i = 0; i < Block; i += 2) {
            std::int16_t s;
            std::memcpy(&s, block + i, 2);
            s = static_cast<std::int16_t>(std::lround(s * gain));
            std::memcpy(block + i, &s, 2);
        }
    }

    std::uint32_t FPlay = 0;
    std::uint32_t FFilled = 0;
    std::atomic<bool> FPlaying{false};
    std::atomic<std::int32_t> FCentibel{0};
};

class PulseSystem final : public IVxSoundSystem {
public:
    std::unique_ptr<IVxSoundRing> OpenCapture(const std::string& name, std::uint32_t length,
                                              const TVxWaveFormat& format) override
    {
        std::string device = name;
        if (length < Block)
            return nullptr;
        pa_buffer_attr attr{};
        attr.maxlength = static_cast<std::uint32_t>(-1);
        attr.fragsize = 2 * Block;
        attr.tlength = attr.prebuf = attr.minreq = static_cast<std::uint32_t>(-1);
        auto stream = OpenStream(PA_STREAM_RECORD, device, format, attr);
        if (!stream)
            return nullptr;
        return std::make_unique<PulseCaptureRing>(std::move(stream), length, device);
    }
    std::unique_ptr<IVxSoundRing> OpenPlayback(const std::string& name, std::uint32_t length,
                                               const TVxWaveFormat& format) override
    {
        std::string device = name;
        if (length < Block)
            return nullptr;
        pa_buffer_attr attr{};
        attr.maxlength = static_cast<std::uint32_t>(-1);
        attr.tlength = 6 * Block; // 60 ms in the server
        attr.prebuf = attr.minreq = static_cast<std::uint32_t>(-1);
        attr.fragsize = static_cast<std::uint32_t>(-1);
        auto stream = OpenStream(PA_STREAM_PLAYBACK, device, format, attr);
        if (!stream)
            return nullptr;
        return std::make_unique<PulsePlayRing>(std::move(stream), length, device);
    }
};

std::mutex& SystemLock()
{
    static std::mutex lock;
    return lock;
}

std::shared_ptr<IVxSoundSystem>& Installed()
{
    static std::shared_ptr<IVxSoundSystem> system;
    return system;
}

} // namespace

std::shared_ptr<IVxSoundSystem> PulseSoundSystem()
{
    static const auto system = std::make_shared<PulseSystem>();
    return system;
}

std::shared_ptr<IVxSoundSystem> DefaultSoundSystem()
{
    std::lock_guard lock(SystemLock());
    return Installed() ? Installed() : PulseSoundSystem();
}

void SetDefaultSoundSystem(std::shared_ptr<IVxSoundSystem> system)
{
    std::lock_guard lock(SystemLock());
    Installed() = std::move(system);
}

} // namespace vx
