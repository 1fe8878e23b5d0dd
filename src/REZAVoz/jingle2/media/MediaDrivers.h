// The device choices of calls as the program's media units name them: the
// configured capture, playback and camera devices read from the library's
// store, and the sound devices enumerated with the primary device first.
// Thin names over IVxMediaDevices and the store. The Query functions on the
// main thread (the store); an enumerator on the thread that made it.
#pragma once

#include "REZAVoz/jingle2/media/MediaDevices.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vx {

// The configured sound capture device ("jingle\media\driver\audioin") as the
// sound objects take it: empty for the primary device (an empty text or any
// GUID text, the null GUID included), else the sound server's device name.
std::string QueryAudioInputDriver();
// The same for playback ("jingle\media\driver\audioout").
std::string QueryAudioOutputDriver();
// The camera's index ("jingle\media\driver\Camara", default 0).
std::int32_t QueryVedioInputDriver();

// One device of an enumeration.
struct TVxDxSoundDevice {
    std::string GUID;        // what DriverID takes; empty for the primary device
    std::string ModuleName;  // the sound server's name of the device
    std::string Description; // what the user reads
};

// The sound devices of one direction, the primary device first; listed when
// made and again on Refresh.
class TVxDxSoundsEnum {
public:
    std::int32_t Count() const noexcept { return static_cast<std::int32_t>(FList.size()); }
    // The entry at the index; raises for an index outside 0..Count-1.
    const TVxDxSoundDevice& Items(std::int32_t index) const;
    void Refresh();

protected:
    TVxDxSoundsEnum(bool capture, std::shared_ptr<IVxMediaDevices> devices);

private:
    bool FCapture;
    std::shared_ptr<IVxMediaDevices> FDevices;
    std::vector<TVxDxSoundDevice> FList;
};

class TVxDxSoundsCaptureEnum : public TVxDxSoundsEnum {
public:
    explicit TVxDxSoundsCaptureEnum(std::shared_ptr<IVxMediaDevices> devices = DefaultMediaDevices())
        : TVxDxSoundsEnum(true, std::move(devices))
    {
    }
};

class TVxDxSoundsPlayEnum : public TVxDxSoundsEnum {
public:
    explicit TVxDxSoundsPlayEnum(std::shared_ptr<IVxMediaDevices> devices = DefaultMediaDevices())
        : TVxDxSoundsEnum(false, std::move(devices))
    {
    }
};

} // namespace vx
