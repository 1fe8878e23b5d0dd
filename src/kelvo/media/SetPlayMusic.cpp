// Main thread only.
#include "kelvo/media/SetPlayMusic.h"

#include "REZAVoz/jingle2/media/MediaDevices.h"
#include "VxCommon/VxDebug.h"

#include <algorithm>

namespace vx::host {

namespace {

// Moves the program's own capture streams to the default output's monitor and back again.
// SwitchToStereoMix records each moved stream with the source it had, and RestoreInputs works from
// that record and then empties it. One instance, created on first use, serves the program, and its
// destructor restores the inputs, so freeing it also undoes a switch.
std::unique_ptr<TVxSetPlayMusic> gSetPlayMusic;

} // namespace

TVxSetPlayMusic::TVxSetPlayMusic(std::shared_ptr<IVxMediaDevices> devices)
    : FDevices(devices ? std::move(devices) : DefaultMediaDevices())
{
}

TVxSetPlayMusic::~TVxSetPlayMusic() { RestoreInputs(); }

void TVxSetPlayMusic::SwitchToStereoMix()
{
    const std::string monitor = FDevices->DefaultSinkMonitor();
    if (monitor.empty())
        return;
    for (const auto& [stream, source] : FDevices->OwnCaptureStreams()) {
        // Skipping these also keeps the monitor itself from being recorded as a source to go back
        // to.
        if (source == monitor)
            continue;
        // A stream that could not be moved is not remembered, so RestoreInputs leaves it alone.
        if (!FDevices->MoveCaptureStream(stream, monitor)) {
            DebugMsg(kDebugError, "capture stream %u not moved to %s", stream, monitor.c_str());
            continue;
        }
        // A stream switched twice goes back to where it first was.
        const bool known = std::any_of(FRemembered.begin(), FRemembered.end(),
                                       [id = stream](const auto& entry) { return entry.first == id; });
        if (!known)
            FRemembered.emplace_back(stream, source);
    }
}

void TVxSetPlayMusic::RestoreInputs()
{
    if (FRemembered.empty())
        return;
    const auto streams = FDevices->OwnCaptureStreams();
    for (const auto& [stream, source] : FRemembered) {
        // Streams that ended since the switch are passed over without a log line.
        const bool alive = std::any_of(streams.begin(), streams.end(),
                                       [id = stream](const auto& entry) { return entry.first == id; });
        if (alive && !FDevices->MoveCaptureStream(stream, source))
            DebugMsg(kDebugError, "capture stream %u not moved back to %s", stream, source.c_str());
    }
    FRemembered.clear();
}

TVxSetPlayMusic& SetPlayMusic()
{
    if (!gSetPlayMusic)
        gSetPlayMusic = std::make_unique<TVxSetPlayMusic>();
    return *gSetPlayMusic;
}

void FreeSetPlayMusic() { gSetPlayMusic.reset(); }

} // namespace vx::host
