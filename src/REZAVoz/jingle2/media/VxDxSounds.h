// The microphone and loudspeaker of a call: capture and playback objects over
// a looping device buffer, with the ring rules the media thread relies on.
// Each object belongs to one media thread; Volume is also called from the
// main thread.
#pragma once

#include "REZAVoz/jingle2/media/SoundRing.h"

#include <cstdint>
#include <memory>
#include <string>

namespace vx {

class TVxDxObject {
public:
    explicit TVxDxObject(std::shared_ptr<IVxSoundSystem> system = DefaultSoundSystem());
    virtual ~TVxDxObject() = default;

    std::uint32_t BufferLength() const noexcept { return FBufferLength; }
    void SetBufferLength(std::uint32_t value) noexcept { FBufferLength = value; }
    // The device's name; empty, a GUID text or an unknown name mean the default device.
    const std::string& DriverID() const noexcept { return FDriverID; }
    void SetDriverID(std::string value);
    const TVxWaveFormat& WaveFormat() const noexcept { return FWaveFormat; }

protected:
    std::shared_ptr<IVxSoundSystem> FSystem;
    std::uint32_t FBufferLength = 32000;
    std::string FDriverID;
    TVxWaveFormat FWaveFormat;
};

class TVxDxSoundCapture : public TVxDxObject {
public:
    using TVxDxObject::TVxDxObject;
    // Opens the device and starts capturing into the ring; false on failure.
    bool Start();
    // Stops capturing and closes the device; Start opens it again.
    void Stop();
    // Copies at most size completed bytes from the read position on; returns their count.
    std::uint32_t ReadBuffer(std::uint8_t* buffer, std::uint32_t size);
    // 0..100; 0 without a device.
    std::int32_t Volume();
    void SetVolume(std::int32_t percent);

private:
    std::unique_ptr<IVxSoundRing> FBuffer;
    std::uint32_t FBufferPos = 0;
};

class TVxDxSoundPlay : public TVxDxObject {
public:
    using TVxDxObject::TVxDxObject;
    // Opens the device with a silent ring; playing starts with the first write.
    bool Start();
    // Stops playing and closes the device; what was queued is dropped.
    void Stop();
    // Writes behind what is already waiting, at most up to the play cursor per round.
    void WriteBuffer(const std::uint8_t* buffer, std::uint32_t size);
    void Play();
    bool Playing() const noexcept { return FPlaying; }
    std::int32_t Volume();
    void SetVolume(std::int32_t percent);

private:
    std::unique_ptr<IVxSoundRing> FBuffer;
    std::uint32_t FBufferPos = 0;
    bool FPlaying = false;
};

// Scalings between the volume properties (0..100) and the devices' values,
// rounded to the nearest integer with halves to even.
std::int32_t MixerToPercent(std::int32_t mixer);   // 0..65535
std::int32_t PercentToMixer(std::int32_t percent);
std::int32_t CentibelToPercent(std::int32_t cb);   // -10000..0
std::int32_t PercentToCentibel(std::int32_t percent);

} // namespace vx
