#include "REZAVoz/jingle2/VxJingleCallThread.h"

#include "REZAVoz/jingle2/VxJingleSession.h"

#include <chrono>
#include <vector>

namespace vx {

TVxJingleCallThread::TVxJingleCallThread(TVxJingleAudioSession& session, TVxMediaDevices devices)
    : TVxJingleThread(session), FSession(session), FMedia(*this, std::move(devices))
{
}

void TVxJingleCallThread::AdjustNetWork(TVxJingleNetSpeedType value)
{
    TVxJingleThread::AdjustNetWork(value);
    if (PeerHasVideo())
        FMedia.AdjustNetWork(value);
}

void TVxJingleCallThread::BeforeExectue()
{
    // The host may have set the switches before the call stood.
    FMedia.SetMuteIncoming(FSession.MuteIncoming);
    FMedia.SetMuteOutgoing(FSession.MuteOutgoing);
    FMedia.SetStopIncoming(FSession.StopIncoming);
    FMedia.SetStopOutgoing(FSession.StopOutgoing);
    FMedia.BeforeExectue();
}

void TVxJingleCallThread::AfterExectue() { FMedia.AfterExectue(); }

void TVxJingleCallThread::Connected()
{
    FMedia.Connected();
    if (FMedia.Soundless() && !OwnHasVideo() && !PeerHasVideo()) {
        // A voice call without any sound device carries nothing: it ends
        // here, and the peer learns why instead of waiting in a silent call.
        // The session outlives the call: this thread holds it until its end
        // is posted after this.
        PostToMainThread([session = ComPtr<TVxJingleAudioSession>(&FSession)] { session->TerminateForMedia(); });
        // The link stays up until the peer, told why through the server, ends
        // its side: closed first, it would end the peer's call before the
        // reason arrives. What the peer sends meanwhile is dropped; a peer
        // that never ends its side is left after a while.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        std::vector<std::uint8_t> dropped(MaxMediaBufferSize);
        try {
            while (!Terminated() && std::chrono::steady_clock::now() < until)
                if (UDTWaitForData(100))
                    (void)UDTRecv(dropped.data(), static_cast<std::int32_t>(dropped.size()));
        } catch (const std::exception&) {
            // the peer ended its side
        }
        Terminate();
        return;
    }
    TVxJingleThread::Connected();
}

void TVxJingleCallThread::Run() { FMedia.Run(); }

std::int32_t TVxJingleCallThread::UDTSend(const std::uint8_t* buffer, std::int32_t size)
{
    return TVxJingleThread::UDTSend(buffer, size);
}

std::int32_t TVxJingleCallThread::UDTRecv(std::uint8_t* buffer, std::int32_t size)
{
    return TVxJingleThread::UDTRecv(buffer, size);
}

bool TVxJingleCallThread::WaitForData(std::int32_t milliseconds) { return UDTWaitForData(milliseconds); }
bool TVxJingleCallThread::HasCandidate() { return FSession.HasSuccCandidate(); }
void TVxJingleCallThread::TestNetwork() { TVxJingleThread::TestNetwork(); }
void TVxJingleCallThread::CheckNetWork() { TVxJingleThread::CheckNetWork(); }
bool TVxJingleCallThread::PeerHasVideo() { return FSession.RemoteMedia() == u"video"; }
bool TVxJingleCallThread::OwnHasVideo() { return FSession.LocalMedia() == u"video"; }
void TVxJingleCallThread::FireWarning(std::int32_t code) { FSession.FireWarning(code); }
void TVxJingleCallThread::RunOnMainThread(const std::function<void()>& call) { Synchronize(call); }

} // namespace vx
