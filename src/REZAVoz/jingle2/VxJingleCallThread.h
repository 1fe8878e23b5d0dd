// The worker thread of an audio or video session: the transport thread whose
// data loop is the media engine's (receive, decode, play; its send thread
// captures and sends). Its own thread; the media controls are safe from the
// host's thread.
#pragma once

#include "REZAVoz/jingle2/VxJingleThread.h"
#include "REZAVoz/jingle2/media/VxJingleMediaThread.h"

namespace vx {

class TVxJingleAudioSession;

class TVxJingleCallThread : public TVxJingleThread, private IVxMediaTransport {
public:
    explicit TVxJingleCallThread(TVxJingleAudioSession& session, TVxMediaDevices devices = {});

    TVxJingleMediaThread& Media() { return FMedia; }

protected:
    void AdjustNetWork(TVxJingleNetSpeedType value) override;
    void BeforeExectue() override;
    void AfterExectue() override;
    void Connected() override;
    void Run() override;

private:
    std::int32_t UDTSend(const std::uint8_t* buffer, std::int32_t size) override;
    std::int32_t UDTRecv(std::uint8_t* buffer, std::int32_t size) override;
    bool WaitForData(std::int32_t milliseconds) override;
    bool HasCandidate() override;
    void TestNetwork() override;
    void CheckNetWork() override;
    bool PeerHasVideo() override;
    bool OwnHasVideo() override;
    void FireWarning(std::int32_t code) override;
    void RunOnMainThread(const std::function<void()>& call) override;

    TVxJingleAudioSession& FSession;
    TVxJingleMediaThread FMedia;
};

} // namespace vx
