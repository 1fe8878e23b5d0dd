// The looping sound buffer of a capture or playback device, as the sound
// objects see it, and the sound system that opens such buffers. A ring is
// filled or drained by its device's own thread and read or written by one
// media thread; its calls are safe between those two.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace vx {

// 8000 samples/s, mono, 16 bits: the one format of calls.
struct TVxWaveFormat {
    std::uint16_t wFormatTag = 1;
    std::uint16_t nChannels = 1;
    std::uint32_t nSamplesPerSec = 8000;
    std::uint32_t nAvgBytesPerSec = 16000;
    std::uint16_t nBlockAlign = 2;
    std::uint16_t wBitsPerSample = 16;
};

class IVxSoundRing {
public:
    virtual ~IVxSoundRing() = default;
    virtual std::uint32_t Length() const = 0;
    // Capture: the capture cursor (where the device writes) and the read
    // cursor (everything before it is complete). Playback: the play cursor and
    // the write cursor (the part between them is committed for playing).
    virtual void GetCursors(std::uint32_t& first, std::uint32_t& second) = 0;
    // Copy n bytes from or to the ring at pos, wrapping at its end.
    virtual void CopyOut(std::uint32_t pos, std::uint8_t* dest, std::uint32_t n) = 0;
    virtual void CopyIn(std::uint32_t pos, const std::uint8_t* src, std::uint32_t n) = 0;
    // Playback: start looping play; false when the device refuses.
    virtual bool Play() = 0;
    // Capture: the source's volume, 0..65535. Playback: the stream's volume in
    // hundredths of a decibel, -10000..0. False when there is none.
    virtual bool GetVolume(std::int32_t& value) = 0;
    virtual bool SetVolume(std::int32_t value) = 0;
};

class IVxSoundSystem {
public:
    virtual ~IVxSoundSystem() = default;
    // A running capture ring on the named source (empty: the default), or none.
    virtual std::unique_ptr<IVxSoundRing> OpenCapture(const std::string& device, std::uint32_t length,
                                                      const TVxWaveFormat& format) = 0;
    // A silent playback ring on the named sink (empty: the default), or none.
    virtual std::unique_ptr<IVxSoundRing> OpenPlayback(const std::string& device, std::uint32_t length,
                                                       const TVxWaveFormat& format) = 0;
};

// The sound server of the desktop (PulseAudio, or PipeWire's server for it).
std::shared_ptr<IVxSoundSystem> PulseSoundSystem();
// The system new sound objects use: PulseSoundSystem unless one was set.
std::shared_ptr<IVxSoundSystem> DefaultSoundSystem();
// Replaces it (tests, benchmarks); none restores the sound server.
void SetDefaultSoundSystem(std::shared_ptr<IVxSoundSystem> system);

} // namespace vx
