// The devices the user chooses among for calls: the sound server's sources
// and sinks with their volumes, the cameras, and moving this process's
// capture streams between sources. Calls on the caller's thread, each over
// a short-lived control connection.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vx {

struct TVxSoundDeviceInfo {
    std::string Name;        // what DriverID takes
    std::string Description; // what the user reads
};

// Mixer lines: 0 speakers (the default sink), 1 wave-in and 2 microphone
// (both the default source).
inline constexpr int MixerSpeakers = 0;
inline constexpr int MixerWaveIn = 1;
inline constexpr int MixerMicrophone = 2;

class IVxMediaDevices {
public:
    virtual ~IVxMediaDevices() = default;
    // Sources (capture) or sinks (playback) in the server's order; none without a server.
    virtual std::vector<TVxSoundDeviceInfo> SoundDevices(bool capture) = 0;
    // The line's volume 0..65535; false when there is no such line.
    virtual bool GetVolume(int kind, std::int32_t& value) = 0;
    virtual bool SetVolume(int kind, std::int32_t value) = 0;
    // The cameras' names in index order (the index a video capture takes).
    virtual std::vector<std::string> Cameras() = 0;
    // The source that hears what the default sink plays; empty when none.
    virtual std::string DefaultSinkMonitor() = 0;
    // This process's capture streams: server index and source name.
    virtual std::vector<std::pair<std::uint32_t, std::string>> OwnCaptureStreams() = 0;
    virtual bool MoveCaptureStream(std::uint32_t stream, const std::string& source) = 0;
};

// The sound server and the capture nodes of the folder.
std::shared_ptr<IVxMediaDevices> SystemMediaDevices(std::string deviceFolder = "/dev");
// The devices the program uses: SystemMediaDevices unless others were set.
std::shared_ptr<IVxMediaDevices> DefaultMediaDevices();
// Replaces them (tests); none restores the system's.
void SetDefaultMediaDevices(std::shared_ptr<IVxMediaDevices> devices);

} // namespace vx
