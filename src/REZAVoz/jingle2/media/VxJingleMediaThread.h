// The media side of an audio or video session once its UDT connection
// stands: the session's worker thread calls the hooks below (receive, decode,
// play), the send thread made here captures, encodes and sends, and the host
// draws and takes photos on its own thread through the session's members.
#pragma once

#include "REZAVoz/jingle2/media/DRtp.h"
#include "REZAVoz/jingle2/media/G729Codec.h"
#include "REZAVoz/jingle2/media/SoundRing.h"
#include "REZAVoz/jingle2/media/VxDxSounds.h"
#include "REZAVoz/jingle2/media/VxDxVideo.h"
#include "REZAVoz/jingle2/media/XVidCoder.h"
#include "VxCommon/VxPicture.h"
#include "platform/sys/CriticalSection.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vx {

// What the media thread needs of its session's transport thread and session.
class IVxMediaTransport {
public:
    virtual ~IVxMediaTransport() = default;
    // One UDT message each way; the byte count, or an exception on a
    // connection error. Called from the send thread (UDTSend, and both during
    // the network test) and from the worker thread (UDTRecv).
    virtual std::int32_t UDTSend(const std::uint8_t* buffer, std::int32_t size) = 0;
    virtual std::int32_t UDTRecv(std::uint8_t* buffer, std::int32_t size) = 0;
    // Whether a message waits, within the time.
    virtual bool WaitForData(std::int32_t milliseconds) = 0;
    // The session has a chosen candidate.
    virtual bool HasCandidate() = 0;
    // The first measurement with its test exchange, and each later one; both
    // set the speed class, which calls AdjustNetWork on a change.
    virtual void TestNetwork() = 0;
    virtual void CheckNetWork() = 0;
    // Whether the peer's and the own description have media "video".
    virtual bool PeerHasVideo() = 0;
    virtual bool OwnHasVideo() = 0;
    // The session's warning event with the code.
    virtual void FireWarning(std::int32_t code) = 0;
    // Runs the call on the main thread and waits for it.
    virtual void RunOnMainThread(const std::function<void()>& call) = 0;
};

// Where a call's devices come from; tests and benchmarks give their own.
struct TVxMediaDevices {
    std::shared_ptr<IVxSoundSystem> sound;                     // none: DefaultSoundSystem()
    std::function<std::unique_ptr<IVxVideoCapture>()> camera;  // none: the V4L2 camera of the configuration
    std::function<std::uint32_t()> tickCount;                  // none: milliseconds of the steady clock
};

// The speed classes a measurement gives (1 very slow .. 5 very fast).
inline constexpr std::int32_t MediaSpeedVerySlow = 1;
inline constexpr std::int32_t MediaSpeedVeryFast = 5;

class TVxJingleMediaThread {
public:
    TVxJingleMediaThread(IVxMediaTransport& transport, TVxMediaDevices devices = {});
    ~TVxJingleMediaThread();
    TVxJingleMediaThread(const TVxJingleMediaThread&) = delete;
    TVxJingleMediaThread& operator=(const TVxJingleMediaThread&) = delete;

    // Worker-thread hooks, in the order the transport thread calls them.
    void BeforeExectue();
    // Opens the devices (the camera on the main thread) and starts the send
    // thread; the caller then makes the session Established.
    void Connected();
    // After Connected: neither the capture nor the playback device opened.
    bool Soundless() const noexcept { return FSoundless; }
    // One pass of the receive loop.
    void Run();
    // Stops the send thread and frees devices and coders.
    void AfterExectue();
    // Video size and interval for a speed class; raises EOleException E_FAIL
    // outside 1..5. Called by the transport when the class changes.
    void AdjustNetWork(std::int32_t speedClass);

    // The audio session's members (any thread).
    bool MuteIncoming() const noexcept { return FMuteIncoming; }
    void SetMuteIncoming(bool value) noexcept { FMuteIncoming = value; }
    bool MuteOutgoing() const noexcept { return FMuteOutgoing; }
    void SetMuteOutgoing(bool value) noexcept { FMuteOutgoing = value; }
    // 0 and no effect while the device does not exist.
    std::int32_t SpeakerVolume();
    void SetSpeakerVolume(std::int32_t value);
    std::int32_t MicVolume();
    void SetMicVolume(std::int32_t value);

    // The video session's members (any thread).
    bool StopIncoming() const noexcept { return FStopIncoming; }
    void SetStopIncoming(bool value) noexcept { FStopIncoming = value; }
    bool StopOutgoing() const noexcept { return FStopOutgoing; }
    void SetStopOutgoing(bool value) noexcept { FStopOutgoing = value; }
    void VideoSetting();
    // Draw into a paint target; false when there was nothing recent to draw
    // (2000 ms) or the handle names no target.
    bool DrawLocalVideo(std::int64_t hdc, std::int32_t left, std::int32_t top, std::int32_t width, std::int32_t height);
    bool DrawRemoteVideo(std::int64_t hdc, std::int32_t left, std::int32_t top, std::int32_t width, std::int32_t height);
    // A copy of the current camera frame or the shown remote frame as a
    // bitmap picture; none without one.
    ComPtr<TVxPicture> TakeLocalPhoto();
    ComPtr<TVxPicture> TakeRemotePhoto();

    // The send thread's body; public for the thread object only.
    void SendLoop(const std::function<bool()>& terminated);

private:
    std::uint32_t Tick() const;
    void OpenCamera();
    void SendAudioData();
    void SendVideoBuffer();
    bool SendRtpBuffer(const std::uint8_t* bytes, std::size_t size, std::uint8_t payloadType);
    void PlayMediaData(std::uint8_t payloadType, const std::uint8_t* bytes, std::size_t size);

    IVxMediaTransport& FTransport;
    TVxMediaDevices FDevices;

    std::mutex FDeviceLock; // the sound objects against the volume members
    std::unique_ptr<TVxDxSoundCapture> FSoundCapture;
    std::unique_ptr<TVxDxSoundPlay> FSoundPlay;
    std::unique_ptr<G729Codec> FSendCodec; // send thread
    std::unique_ptr<G729Codec> FRecvCodec; // worker thread
    std::vector<std::uint8_t> FPCMBuffer;
    std::size_t FPCMBufferSize = 0;
    std::vector<std::uint8_t> FAudioFrames;
    std::vector<std::uint8_t> FPlayPCM;

    CriticalSection FLocalSync; // camera frame, encoder
    std::unique_ptr<IVxVideoCapture> FVideoCap;
    std::unique_ptr<TXVidEnCoder> FXvidEnCoder;
    std::vector<std::uint8_t> FVideoLocalEncodeBuffer;
    std::vector<std::uint8_t> FVideoLocalTempBuffer;
    std::atomic<std::uint32_t> FLocalIdleTime{0};
    std::uint32_t FVideoTimer = 0;
    std::atomic<std::uint32_t> FVideoInternal{0};

    CriticalSection FRemoteSync; // shown remote frame
    std::unique_ptr<TXVidDeCoder> FXvidDeCoder;
    std::vector<std::uint8_t> FVideoRemoteBuffer;
    std::vector<std::uint8_t> FVideoRemoteTempBuffer;
    std::int32_t FRemoteWidth = 0;
    std::int32_t FRemoteHeight = 0;
    std::atomic<std::uint32_t> FRemoteIdleTime{0};

    std::uint32_t FRtpSessionID = 0;
    std::uint32_t FLastNum = 0;
    std::unique_ptr<TDRtpPacket> FSendPacket;
    std::unique_ptr<TDRtpPacketList> FPacketList;
    std::vector<std::uint8_t> FStream;
    std::vector<std::uint8_t> FRecvBuffer;
    std::vector<std::uint8_t> FMediaBuffer;

    std::atomic<bool> FMuteIncoming{false};
    std::atomic<bool> FMuteOutgoing{false};
    std::atomic<bool> FStopIncoming{false};
    std::atomic<bool> FStopOutgoing{false};
    std::atomic<bool> FTested{false}; // the network test is over: the receive loop may read
    std::atomic<bool> FConnected{false};
    std::atomic<bool> FSoundless{false};

    class TVxJingleSendThread;
    std::shared_ptr<TVxJingleSendThread> FSendThread;
};

// Bilinear resize of a 24-bit picture in 16.16 fixed point (rows of width × 3 bytes).
void SmoothResize(const std::uint8_t* src, std::int32_t srcWidth, std::int32_t srcHeight, std::int32_t dstHeight,
                  std::int32_t dstWidth, std::uint8_t* dst);

} // namespace vx
