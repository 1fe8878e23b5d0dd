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
#include <condition_variable>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace vx {
namespace {
using namespace pulse_control;

// Moves call sound between a byte ring in memory and a blocking server stream. PulseSystem opens
// the stream and hands it to a capture or play ring, whose constructor starts a thread running
// Pump. That thread and the ring's callers meet in a shared RingState: its lock guards the bytes
// and cursors, while flags and gain are atomic. Capture writes the ring and advances the read
// cursor; playback drains what CopyIn stored. Destruction asks the thread to stop and waits for a
// limited time. The block length of 10 ms holds for 8 kHz 16-bit mono: 160 bytes are 80 samples.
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
        // Returning here also spares the caller a second wait, as a stall makes new control
        // connections fail at once for a while.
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
    // Needs pos below the ring's size and n no larger than it. In a ring of 400 bytes, 160 bytes
    // from 320 split into 80 up to the end and 80 from the start.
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

// What a ring's thread works on. The thread holds it too: a stream that the
// server stops serving can block the thread for good, and the ring then
// leaves the thread behind with its state instead of waiting for it.
struct RingState {
    // The bytes start as zeros, which is silence in signed 16-bit samples.
    RingState(SimplePtr s, std::uint32_t length) : stream(std::move(s)), data(length) {}
    std::uint32_t Length() const { return static_cast<std::uint32_t>(data.size()); }

    SimplePtr stream;
    std::mutex lock;
    std::vector<std::uint8_t> data;
    std::atomic<bool> stop{false};
    // capture: the read cursor; play: the play cursor, what waits, the gain
    std::uint32_t read = 0;
    std::uint32_t play = 0;
    // Counts bytes written but not yet played. It holds no positions, so it relies on writers
    // placing their data one piece after another from the play cursor on.
    std::uint32_t filled = 0;
    std::atomic<bool> playing{false};
    std::atomic<std::int32_t> centibel{0};
    // Set by the thread as it ends.
    std::mutex endLock;
    std::condition_variable endChanged;
    // Guarded by endLock and not by lock, so that waiting for the end does not interfere with ring
    // access.
    bool ended = false;
};

class PulseRing : public IVxSoundRing {
public:
    PulseRing(SimplePtr stream, std::uint32_t length, std::string device)
        : FState(std::make_shared<RingState>(std::move(stream), length)), FDevice(std::move(device))
    {
    }
    ~PulseRing() override { Stop(); }

    std::uint32_t Length() const override { return FState->Length(); }
    void CopyOut(std::uint32_t pos, std::uint8_t* dest, std::uint32_t n) override
    {
        std::lock_guard lock(FState->lock);
        RingRead(FState->data, pos % Length(), dest, std::min(n, Length()));
    }

protected:
    // The pump is a plain function that receives only the state. It must not touch the ring
    // object, because a thread left behind outlives it. Derived constructors call this in their
    // body, once the state exists.
    void Run(void (*pump)(RingState&))
    {
        // The captured copy of the shared pointer keeps the stream and the bytes alive until the
        // thread returns, whoever lets go last.
        FThread = std::thread([state = FState, pump] {
            pump(*state);
            std::lock_guard lock(state->endLock);
            state->ended = true;
            state->endChanged.notify_all();
        });
    }
    // Safe to repeat: the derived destructor calls it first, and the base destructor's call then
    // finds no joinable thread. The thread must be joined or detached here, since destroying a
    // joinable std::thread terminates the program.
    void Stop()
    {
        if (!FThread.joinable())
            return;
        FState->stop = true;
        std::unique_lock lock(FState->endLock);
        // The pump checks stop only between blocks, so a healthy stream ends after about one
        // block. The predicate also covers a thread that ended earlier through a stream error,
        // whose notification nobody was waiting for.
        if (FState->endChanged.wait_for(lock, pulse_control::kPulseTimeout, [this] { return FState->ended; })) {
            lock.unlock();
            FThread.join();
        } else {
            MediaTrace("sound server: the stream does not end, its thread is left behind");
            FThread.detach();
        }
    }

    std::shared_ptr<RingState> FState;
    std::string FDevice;
    std::thread FThread;
};

class PulseCaptureRing final : public PulseRing {
public:
    PulseCaptureRing(SimplePtr stream, std::uint32_t length, std::string device)
        : PulseRing(std::move(stream), length, std::move(device))
    {
        Run(&Pump);
    }
    ~PulseCaptureRing() override { Stop(); }

    // The block being captured lies just after the read cursor.
    void GetCursors(std::uint32_t& capture, std::uint32_t& read) override
    {
        std::lock_guard lock(FState->lock);
        read = FState->read;
        // With 1600 bytes and the read cursor at 1520, the capture cursor wraps to 80.
        capture = (FState->read + Block) % Length();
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
        // The first channel stands for the source. A source amplified to one and a half times the
        // norm would give 98303, so the result is capped at 65535.
        const double v = std::round(double(out.volume.values[0]) * 65535.0 / PA_VOLUME_NORM);
        value = static_cast<std::int32_t>(std::min(v, 65535.0));
        return true;
    }
    bool SetVolume(std::int32_t value) override
    {
        PulseControl control;
        if (!control.Ready())
            return false;
        // The source is queried first only for its channel count, which the new volume must carry.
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
        // A separate flag keeps the unmute answer from overwriting ok: the call reports whether
        // the volume was set, even if unmuting fails.
        bool unmuted = false;
        (void)control.Wait(pa_context_set_source_mute_by_name(control.Context(), SourceName(), 0, OnSuccess, &unmuted));
        return ok;
    }

private:
    // The device name is also empty when OpenStream fell back to the default, so the volume calls
    // then address the default source too.
    const char* SourceName() const { return FDevice.empty() ? "@DEFAULT_SOURCE@" : FDevice.c_str(); }

    static void Pump(RingState& state)
    {
        std::uint8_t block[Block];
        while (!state.stop) {
            int error = 0;
            // Blocks until a whole block has arrived, which paces the loop. It runs outside the
            // lock so that readers of the ring are not held up meanwhile. On an error the thread
            // ends and the cursors stay where they are.
            if (pa_simple_read(state.stream.get(), block, Block, &error) < 0) {
                MediaTrace("sound capture ends: %s", pa_strerror(error));
                return;
            }
            std::lock_guard lock(state.lock);
            // Bytes and cursor change under one lock, so a reader that sees the new cursor also
            // finds the block behind it. Old sound is overwritten whether or not it was read.
            RingWrite(state.data, state.read, block, Block);
            state.read = (state.read + Block) % state.Length();
        }
    }
};

class PulsePlayRing final : public PulseRing {
public:
    PulsePlayRing(SimplePtr stream, std::uint32_t length, std::string device)
        : PulseRing(std::move(stream), length, std::move(device))
    {
        Run(&Pump);
    }
    ~PulsePlayRing() override { Stop(); }

    // The block being handed to the server lies just after the play cursor.
    void GetCursors(std::uint32_t& play, std::uint32_t& write) override
    {
        std::lock_guard lock(FState->lock);
        play = FState->play;
        write = (FState->play + Block) % Length();
    }
    void CopyIn(std::uint32_t pos, const std::uint8_t* src, std::uint32_t n) override
    {
        std::lock_guard lock(FState->lock);
        // A piece longer than the ring is cut to its first Length() bytes, as RingWrite can wrap
        // only once.
        n = std::min(n, Length());
        RingWrite(FState->data, pos % Length(), src, n);
        FState->filled = std::min<std::uint32_t>(FState->filled + n, Length());
    }
    bool Play() override
    {
        FState->playing = true;
        return true;
    }
    bool GetVolume(std::int32_t& value) override
    {
        value = FState->centibel;
        return true;
    }
    bool SetVolume(std::int32_t value) override
    {
        // Hundredths of a decibel, from -10000 (-100 dB) to 0 (unchanged); the ring can only
        // attenuate. The pump picks the value up with its next block.
        FState->centibel = std::clamp<std::int32_t>(value, -10000, 0);
        return true;
    }

private:
    static void Pump(RingState& state)
    {
        std::uint8_t block[Block];
        while (!state.stop) {
            std::memset(block, 0, Block);
            {
                // Only what was written is played; while nothing waits the
                // cursor holds and the server gets silence, so a late writer
                // does not fall a whole ring behind.
                std::lock_guard lock(state.lock);
                if (state.playing && state.filled > 0) {
                    // A short rest is played at once: with 100 bytes waiting, the block carries
                    // those 100 and 60 bytes of silence, and the cursor moves by 100 only, so the
                    // next write continues right behind.
                    const std::uint32_t n = std::min(Block, state.filled);
                    RingRead(state.data, state.play, block, n);
                    // Played bytes are blanked, so a stretch that a later writer counts but does
                    // not fill sounds as silence and not as old sound.
                    std::vector<std::uint8_t> zero(n);
                    RingWrite(state.data, state.play, zero.data(), n);
                    state.play = (state.play + n) % state.Length();
                    state.filled -= n;
                }
            }
            // Scaling and writing work on the local block outside the lock. The write blocks while
            // the server's buffer is full, which paces the thread, and CopyIn can go on during
            // that time.
            Scale(block, state.centibel);
            int error = 0;
            if (pa_simple_write(state.stream.get(), block, Block, &error) < 0) {
                MediaTrace("sound playback ends: %s", pa_strerror(error));
                return;
            }
        }
    }

    static void Scale(std::uint8_t* block, std::int32_t cb)
    {
        if (cb >= 0)
            return;
        // At -600 the gain is -6 dB, about 0.501, so a sample of 10000 becomes about 5012. At
        // -10000 even a full-scale sample rounds to 0. The gain stays below 1 here, so the result
        // fits 16 bits.
        const double gain = pa_sw_volume_to_linear(pa_sw_volume_from_dB(cb / 100.0));
        for (std::uint32_t i = 0; i < Block; i += 2) {
            std::int16_t s;
            std::memcpy(&s, block + i, 2);
            s = static_cast<std::int16_t>(std::lround(s * gain));
            std::memcpy(block + i, &s, 2);
        }
    }
};

class PulseSystem final : public IVxSoundSystem {
public:
    std::unique_ptr<IVxSoundRing> OpenCapture(const std::string& name, std::uint32_t length,
                                              const TVxWaveFormat& format) override
    {
        // A copy, because OpenStream clears the name when it falls back to the default device; the
        // ring must get the name as it is afterwards.
        std::string device = name;
        // A ring shorter than one block would break the single wrap in RingWrite and let a block
        // run past the end.
        if (length < Block)
            return nullptr;
        pa_buffer_attr attr{};
        attr.maxlength = static_cast<std::uint32_t>(-1);
        // Asks for recorded sound in pieces of 320 bytes, or 20 ms; fields set to -1 leave the
        // choice to the server.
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
        // A larger target rides out longer delays of the pump but adds the same time to what the
        // listener hears.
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
    // A static inside a function is built on first use, so callers during start-up do not depend
    // on the order in which source files are initialised.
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
    // An installed system wins; installing null brings the sound server back. Rings already open
    // keep running on the system that made them.
    return Installed() ? Installed() : PulseSoundSystem();
}

void SetDefaultSoundSystem(std::shared_ptr<IVxSoundSystem> system)
{
    std::lock_guard lock(SystemLock());
    Installed() = std::move(system);
}

} // namespace vx
