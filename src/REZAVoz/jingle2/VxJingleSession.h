// One Jingle session behind IVxJingleSession: its state machine, its stanzas
// to and from the peer, its contents and its worker thread; and the audio and
// video kinds. Main thread, except the members marked for the worker thread,
// which take the session's lock.
#pragma once

#include "REZAVoz/jingle2/JingleTypes.h"
#include "REZAVoz/jingle2/VxJingle2XML.h"
#include "REZAVoz/jingle2/media/VxJingleMediaThread.h"
#include "REZAVoz/jingle2/net/UdpSocket.h"
#include "REZAVoz/oxel/signals/JabberSessionLink.h"
#include "VxCommon/VxComObj.h"
#include "platform/loop/Timer.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace vx {

class TVxJingleManager;
class TVxJingleThread;
class TVxJingleTranCenter;

// Peer candidates a session takes at most; the rest are ignored.
inline constexpr int kMaxRemoteCandidates = 16;

class TVxJingleSession : public VxImplements<TVxDispatchObject, IVxJingleSession> {
public:
    explicit TVxJingleSession(TVxJingleManager& manager);
    ~TVxJingleSession() override;

    HRESULT Start() override;
    HRESULT Terminate() override;
    HRESULT Get_State(TVxJingleSessionState* pValState) override;
    HRESULT Get_Initiator(WideString* pValJID) override;
    HRESULT Get_Responder(WideString* pValJID) override;
    HRESULT Get_SessionID(WideString* pvalID) override;
    HRESULT Set_SessionID(const WideString& pvalID) override;
    HRESULT Get_JID(WideString* pValJID) override;
    HRESULT Get_UsedTime(std::int32_t* pvalUsedTime) override;
    HRESULT Get_LastError(std::int32_t* pvalError) override;

    // The kinds' hooks.
    virtual void FillLocalDescInfo() {}
    // State Accept; the kinds start their thread.
    virtual void StartTransfer();
    virtual void DoTerminate();
    // Keeps a copy of the peer's content.
    virtual void AcceptRemoteSession(TVxJingleXMLSession& stanza);
    // A stanza of this session from its peer.
    virtual void ProcessXML(TVxJingleXMLSession& stanza);

    // Any thread.
    TVxJingleSessionState State() const { return FState; }
    void SetState(TVxJingleSessionState value);
    WideString JID() const { return FJID; }
    WideString SessionID() const { return FSessionID; }
    WideString InitiatorJID() const { return FInitiator; }
    bool IsInitiator() const;
    // Fires the warning event with the code (posted to the main thread).
    void FireWarning(HRESULT code);
    // Main thread: ends a call that could open no sound device, telling the
    // peer why (a session-terminate with the reason media-error).
    void TerminateForMedia();
    // The media of the own and of the peer's description.
    WideString LocalMedia() const;
    WideString RemoteMedia() const;

    // Worker thread: gathers the local candidates, opens the socket and
    // announces them. Raises when the socket cannot be bound.
    void SendTransport();
    // Worker thread: a new local candidate of the type, announced.
    void SendNewCandidate(const std::string& ip, std::int32_t port, const char16_t* type);
    // Main thread: asks the relay for a candidate and announces it.
    void SendReplyCandidate();
    // Any thread: the check packets to one remote candidate.
    void CheckCandidate(const WideString& id, const std::string& ip, std::int32_t port);
    // Worker thread: the remote candidates not yet checked, as (id, ip, port).
    struct CandidateAddr {
        WideString id;
        std::string ip;
        std::int32_t port = 0;
        WideString type;
    };
    std::vector<CandidateAddr> UncheckedRemoteCandidates();
    // Worker thread: a check or reply from a known candidate id; chooses the
    // first passed candidate and announces it. Whether it named a known remote candidate.
    bool RemoteCandidatePassed(const WideString& id, CandidateAddr* passed);
    bool HasLocalCandidate(const WideString& id);
    bool HasLocalCandidateAt(const std::string& ip, std::int32_t port);
    // The source of the last valid check datagram (worker thread writes).
    void SetLastCheckSource(const std::string& ip, std::uint16_t port);
    std::optional<std::pair<std::string, std::uint16_t>> LastCheckSource();
    bool HasSuccCandidate();
    ComPtr<IDrtpSocket> Socket();
    // Marks the check over; after it no check packet leaves (the socket goes to UDT).
    void EndCheck();
    bool CheckEnded();

    // Main thread: the manager while it lives (workers never read it).
    TVxJingleManager* Manager() const { return FManager; }
    // The manager goes first: the presence listener on its core session is
    // unhooked now, while that session is known to live.
    void ForgetManager();
    // The check's limits given to the worker thread (tests shorten them).
    std::int32_t RelayAfterMs = 15000;
    std::int32_t GiveUpAfterMs = 30000;
    std::function<std::int64_t()> CheckClock; // empty: the steady clock
    // A send's limit without progress for the worker, in ms; negative: the
    // kind's own (tests shorten it).
    std::int32_t SendLimitMs = -1;
    // Tests: the answer timer's interval.
    void SetAnswerTimeout(std::uint32_t ms) { FTimer.SetInterval(ms); }
    // The worker thread, when one runs.
    std::shared_ptr<TVxJingleThread> WorkerThread() const { return FThread; }

    // Set by the manager while it builds an incoming session.
    WideString FJID;
    WideString FInitiator;
    WideString FResponder;
    WideString FSessionID;

protected:
    // The user's exchange while hidden, from its start by hand to its end.
    TJabberSessionLink::THandMark FHandMark;

    // Its timer, its manager and its stream are the main thread's: a last
    // release on its worker leaves its end to the main thread.
    bool DeletesOnMainThread() const noexcept override { return true; }
    // Starts the kind's thread (made suspended by the kind).
    void RunThread(std::shared_ptr<TVxJingleThread> thread);
    // Sends the element now (main thread) or from the main thread (other threads).
    void SendElement(std::unique_ptr<TXMLTag> element);
    // Main thread: sends on the login's stream while it is up.
    void SendNow(TXMLTag& element);
    void SendResultTag(const WideString& id, const WideString& to);
    // The result to a stanza of the peer; none to one that is itself a result.
    void AnswerStanza(const TVxJingleXMLSession& stanza);
    // A transport-info with the candidates.
    std::unique_ptr<TXMLTag> TransportInfo(const std::vector<const TVxJingleXMLCandidate*>& candidates);

    mutable std::recursive_mutex FLock; // contents, chosen candidate, socket, check state
    std::unique_ptr<TVxJingleXMLContent> FLocalContent;
    std::unique_ptr<TVxJingleXMLContent> FRemoteContent;

private:
    void OnTimer();
    void CallbackPrecence(TXMLTag* tag);
    void HandleTransportInfo(TVxJingleXMLSession& stanza);
    void HandleTransportAccept(TVxJingleXMLSession& stanza);

    std::atomic<TVxJingleSessionState> FState{XMPPJssInitiate};
    std::unique_ptr<TVxJingleXMLCandidate> FSuccCandidate;
    ComPtr<IDrtpSocket> FSocket;
    bool FCheckEnded = false;
    std::optional<std::pair<std::string, std::uint16_t>> FLastCheckSource;
    std::shared_ptr<TVxJingleThread> FThread;
    Timer FTimer;
    std::atomic<std::int64_t> FStartTime{-1};
    TVxJingleReason FTerminateErrorCode = vxjrSucc;
    bool FIsStarting = false;
    bool FEndForMedia = false; // the session-terminate names media-error
    TVxJingleManager* FManager; // main thread only
    // What the worker needs of the login, fixed when the session is made.
    const std::shared_ptr<TVxJingleTranCenter> FGatherer;
    const WideString FOwnJid;
    std::int32_t FEHPrecence = -1;
    std::int32_t FEHSessionState = 0;
    std::int32_t FEHSessionTerminate = 0;
    std::int32_t FEHSessionWarning = 0;
};

// Audio calls: G.729 over the media thread.
class TVxJingleAudioSession : public VxImplements<TVxJingleSession, IVxJingleAudioSession> {
public:
    using VxImplements::VxImplements;

    HRESULT Get_MuteIncoming(WordBool* pVal) override;
    HRESULT Set_MuteIncoming(WordBool pVal) override;
    HRESULT Get_MuteOutgoing(WordBool* pVal) override;
    HRESULT Set_MuteOutgoing(WordBool pVal) override;
    HRESULT Get_SpeakerVolume(std::int32_t* pVal) override;
    HRESULT Set_SpeakerVolume(std::int32_t pVal) override;
    HRESULT Get_MicVolume(std::int32_t* pVal) override;
    HRESULT Set_MicVolume(std::int32_t pVal) override;

    void FillLocalDescInfo() override;
    void StartTransfer() override;

    // Read by the media threads.
    std::atomic<bool> MuteIncoming{false};
    std::atomic<bool> MuteOutgoing{false};
    std::atomic<bool> StopIncoming{false};
    std::atomic<bool> StopOutgoing{false};
    // Where the call's devices come from (tests give their own).
    TVxMediaDevices MediaDevices;

protected:
    // The running call's media engine, or none.
    TVxJingleMediaThread* Media() const;
};

// Video calls: MPEG-4 beside the audio.
class TVxJingleVideoSession : public VxImplements<TVxJingleAudioSession, IVxJingleVideoSession> {
public:
    using VxImplements::VxImplements;

    HRESULT Get_StopIncoming(WordBool* pVal) override;
    HRESULT Set_StopIncoming(WordBool pVal) override;
    HRESULT Get_StopOutgoing(WordBool* pVal) override;
    HRESULT Set_StopOutgoing(WordBool pVal) override;
    HRESULT VideoSetting() override;
    HRESULT TakeLocalPhoto(IVxPicture** ppvalPicture) override;
    HRESULT TakeRemotePhoto(IVxPicture** ppvalPicture) override;
    HRESULT DrawLocalVideo(std::int64_t valHDC, std::int32_t valLeft, std::int32_t valTop, std::int32_t valWidth,
                           std::int32_t valHeight, WordBool* pvalResult) override;
    HRESULT DrawRemoteVideo(std::int64_t valHDC, std::int32_t valLeft, std::int32_t valTop, std::int32_t valWidth,
                            std::int32_t valHeight, WordBool* pvalResult) override;

    void FillLocalDescInfo() override;
};

// Runs the call on the main thread later (from any thread); dropped without a loop.
void PostToMainThread(std::function<void()> call);

} // namespace vx
