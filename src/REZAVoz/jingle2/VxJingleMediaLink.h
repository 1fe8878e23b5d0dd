// The seam between audio and video sessions and the media engine, which sits
// in a target above the sessions: the engine installs a maker of media
// threads, and the running thread answers the host's device and picture
// calls. Installed on the main thread; the control calls come from the host's
// thread.
#pragma once

#include "VxCommon/VxSDK.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace vx {

class TVxJingleThread;
class TVxJingleAudioSession;

// What a session asks of its running media thread (the thread implements it
// beside TVxJingleThread). Each answers false, 0 or none while the device or
// frame it needs does not exist.
class TVxJingleMediaControl {
public:
    virtual std::int32_t SpeakerVolume() = 0;
    virtual void SetSpeakerVolume(std::int32_t value) = 0;
    virtual std::int32_t MicVolume() = 0;
    virtual void SetMicVolume(std::int32_t value) = 0;
    // Opens the camera's own settings, when there is a camera.
    virtual void VideoSetting() = 0;
    virtual ComPtr<IVxPicture> TakeLocalPhoto() = 0;
    virtual ComPtr<IVxPicture> TakeRemotePhoto() = 0;
    // Draws into the paint target `hdc` names; whether it drew.
    virtual bool DrawLocalVideo(std::int64_t hdc, std::int32_t left, std::int32_t top, std::int32_t width,
                                std::int32_t height) = 0;
    virtual bool DrawRemoteVideo(std::int64_t hdc, std::int32_t left, std::int32_t top, std::int32_t width,
                                 std::int32_t height) = 0;

protected:
    ~TVxJingleMediaControl() = default;
};

// Makes the (not yet started) media thread of an audio or video session with
// Thread::Create; the thread derives from TVxJingleThread and implements
// TVxJingleMediaControl. What the thread reads of the session:
// TVxJingleAudioSession's flags, LocalMedia/RemoteMedia and FireWarning.
using TVxJingleMediaThreadMaker = std::function<std::shared_ptr<TVxJingleThread>(TVxJingleAudioSession& session)>;

// The engine's maker; without one an accepted call connects but carries no media.
void SetJingleMediaThreadMaker(TVxJingleMediaThreadMaker maker);
const TVxJingleMediaThreadMaker& JingleMediaThreadMaker();

} // namespace vx
