// Ring arithmetic of the capture and playback objects, and the volume scalings.
#include "REZAVoz/jingle2/media/VxDxSounds.h"

#include <algorithm>
#include <cmath>
#include <regex>

namespace vx {
namespace {

// Configuration texts that name no device: empty or any GUID (the null GUID
// was the default device's name).
std::string DeviceName(const std::string& id)
{
    // Built once, on the first call. Each brace is optional on its own, and the whole text has to
    // match, so a longer name that merely contains a GUID is kept.
    static const std::regex guid(R"(\{?[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}\}?)");
    if (id.empty() || std::regex_match(id, guid))
        return {};
    return id;
}

// nearbyint follows the current rounding mode, by default halves to even: PercentToMixer(50) gives
// 32767.5, which becomes 32768, and MixerToPercent turns that back into 50.
std::int32_t RoundEven(double v) { return static_cast<std::int32_t>(std::nearbyint(v)); }

} // namespace

std::int32_t MixerToPercent(std::int32_t mixer) { return RoundEven(mixer / 65535.0 * 100.0); }
std::int32_t PercentToMixer(std::int32_t percent) { return RoundEven(percent / 100.0 * 65535.0); }
std::int32_t CentibelToPercent(std::int32_t cb) { return RoundEven((cb + 10000) / 10000.0 * 100.0); }
// Linear in hundredths of a decibel, not in loudness: 75 gives 7500 - 10000 = -2500, and
// CentibelToPercent turns that back into 75.
std::int32_t PercentToCentibel(std::int32_t percent) { return RoundEven(percent / 100.0 * 10000.0 - 10000.0); }

TVxDxObject::TVxDxObject(std::shared_ptr<IVxSoundSystem> system) : FSystem(std::move(system)) {}

void TVxDxObject::SetDriverID(std::string value) { FDriverID = std::move(value); }

bool TVxDxSoundCapture::Start()
{
    // The old ring is released before the new one is opened; a failed Start therefore leaves no
    // ring, and reads return 0.
    FBuffer.reset();
    FBufferPos = 0;
    if (FSystem)
        FBuffer = FSystem->OpenCapture(DeviceName(FDriverID), FBufferLength, FWaveFormat);
    return FBuffer != nullptr;
}

void TVxDxSoundCapture::Stop()
{
    FBuffer.reset();
    FBufferPos = 0;
}

std::uint32_t TVxDxSoundCapture::ReadBuffer(std::uint8_t* buffer, std::uint32_t size)
{
    if (!FBuffer)
        return 0;
    std::uint32_t c = 0, r = 0;
    FBuffer->GetCursors(c, r);
    const std::uint32_t l = FBuffer->Length();
    std::uint32_t p = FBufferPos;
    // A position inside the part the device is still filling starts over at R.
    const bool filling = r < c ? (r < p && p < c) : (p > r || p < c);
    if (filling)
        p = r;
    // Completed bytes from P to R, counted across the ring's end when R lies before P: l = 16000,
    // p = 15000 and r = 1000 give 2000. At p == r nothing new is there and 0 bytes are copied.
    const std::uint32_t available = p <= r ? r - p : l - p + r;
    const std::uint32_t n = std::min(available, size);
    FBuffer->CopyOut(p, buffer, n);
    FBufferPos = (p + n) % l;
    return n;
}

std::int32_t TVxDxSoundCapture::Volume()
{
    std::int32_t v = 0;
    return FBuffer && FBuffer->GetVolume(v) ? MixerToPercent(v) : 0;
}

void TVxDxSoundCapture::SetVolume(std::int32_t percent)
{
    if (FBuffer)
        FBuffer->SetVolume(PercentToMixer(percent));
}

bool TVxDxSoundPlay::Start()
{
    FBuffer.reset();
    FBufferPos = 0;
    FPlaying = false;
    if (FSystem)
        FBuffer = FSystem->OpenPlayback(DeviceName(FDriverID), FBufferLength, FWaveFormat);
    return FBuffer != nullptr;
}

void TVxDxSoundPlay::Stop()
{
    FBuffer.reset();
    FBufferPos = 0;
    FPlaying = false;
}

void TVxDxSoundPlay::WriteBuffer(const std::uint8_t* buffer, std::uint32_t size)
{
    // An empty write must not reach Play below, which would start the device on a ring without
    // sound.
    if (!FBuffer || size == 0)
        return;
    const std::uint32_t l = FBuffer->Length();
    std::uint32_t written = 0;
    while (written < size) {
        std::uint32_t pl = 0, w = 0;
        FBuffer->GetCursors(pl, w);
        std::uint32_t p = FBufferPos;
        std::uint32_t room = l;
        if (!FPlaying) {
            // Until the device plays, nothing is queued, so writing begins at the play cursor and
            // the whole ring is free.
            p = pl;
        } else {
            // Never write into the part already committed for playing.
            const bool committed = pl < w ? (pl < p && p < w) : (p > pl || p < w);
            if (committed)
                p = w;
            // Free bytes from P on to the play cursor: l = 16000, p = 12000 and pl = 2000 give
            // 6000. A longer buffer takes more rounds, each with fresh cursors.
            room = p < pl ? pl - p : l - p + pl;
        }
        const std::uint32_t n = std::min(room, size - written);
        FBuffer->CopyIn(p, buffer + written, n);
        FBufferPos = (p + n) % l;
        written += n;
        if (!FPlaying)
            Play();
    }
}

// A refusal leaves FPlaying false, so the next round or write begins at the play cursor and tries
// again.
void TVxDxSoundPlay::Play()
{
    if (FBuffer && FBuffer->Play())
        FPlaying = true;
}

std::int32_t TVxDxSoundPlay::Volume()
{
    std::int32_t v = 0;
    return FBuffer && FBuffer->GetVolume(v) ? CentibelToPercent(v) : 0;
}

void TVxDxSoundPlay::SetVolume(std::int32_t percent)
{
    if (FBuffer)
        FBuffer->SetVolume(PercentToCentibel(percent));
}

} // namespace vx
