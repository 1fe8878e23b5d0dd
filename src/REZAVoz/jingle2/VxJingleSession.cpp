/*
 * Runs one Jingle session between two peers, from offer or acceptance to its end. Start sends the
 * opening stanza, ProcessXML routes the peer's stanzas, and SetState publishes each change until
 * the final terminated state. The worker gathers and announces local candidates, both sides send
 * check packets, and the first candidate chosen, by RemoteCandidatePassed or
 * HandleTransportAccept, is kept; EndCheck then stops the checks. FLock guards the contents, the
 * choice and the socket, while manager and stream stay with the main thread, so SendElement posts
 * there from a worker. The audio and video kinds supply a description and pass user settings to
 * the call's media engine.
 */
#include "REZAVoz/jingle2/VxJingleSession.h"

#include "REZAVoz/jingle2/VxJingleManager.h"
#include "REZAVoz/jingle2/VxJingleCallThread.h"
#include "REZAVoz/jingle2/VxJingleThread.h"
#include "REZAVoz/oxel/signals/JabberSessionLink.h"
#include "REZAVoz/oxel/signals/RosterSignal.h"
#include "REZAVoz/oxel/signals/SignalDispatcher.h"
#include "VxCommon/VxDebug.h"
#include "VxCommon/VxFrameCommon.h"
#include "VxCommon/VxUtils.h"
#include "VxInterface/Events/VxXMPPEvent.h"
#include "platform/loop/MessageLoop.h"

#include <arpa/inet.h>

namespace vx {

namespace {

// Milliseconds of the steady clock, so a change of the system time cannot bend a call's length.
// The value means something only as a difference between two readings.
std::int64_t TickCount()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A peer's candidate is taken only with a unicast IPv4 address and a real port.
bool UsableRemoteCandidate(const TVxJingleXMLCandidate& c)
{
    // The range is tested on the int, before CheckCandidate narrows the port to 16 bits: 65536
    // would become 0 there.
    const int port = c.Port();
    if (port < 1 || port > 65535)
        return false;
    // inet_pton takes dotted IPv4 text only, so a host name, an IPv6 address or an empty string is
    // refused here and no name lookup is started for a peer.
    in_addr a{};
    if (inet_pton(AF_INET, WideToUtf8(c.IP()).c_str(), &a) != 1)
        return false;
    const std::uint32_t h = ntohl(a.s_addr);
    const std::uint32_t first = h >> 24;
    return h != 0 && h != 0xFFFFFFFFu && (first < 224 || first > 239) && first < 240;
}

} // namespace


void PostToMainThread(std::function<void()> call) { (void)PostCall(std::move(call)); }

TVxJingleSession::TVxJingleSession(TVxJingleManager& manager)
    : FManager(&manager), FGatherer(manager.SharedTransportCenter()),
      FOwnJid(manager.Link() ? manager.Link()->GetFullJid() : WideString())
{
    // The local content is marked as created by the initiator for incoming sessions too. Its
    // description is filled in by Start and its transport by SendTransport.
    FLocalContent = std::make_unique<TVxJingleXMLContent>();
    FLocalContent->SetCreateor(u"initiator");
    FLocalContent->SetContentName(u"voice");
    FRemoteContent = std::make_unique<TVxJingleXMLContent>();
    FTimer.SetEnabled(false);
    // One minute for the peer to answer. The timer stays off until Start sends an offer; an
    // accepting side never enables it.
    FTimer.SetInterval(60000);
    FTimer.SetOnTimer([this] { OnTimer(); });
    // The handles filled in here are what later calls fire on. They are plain numbers, so posted
    // calls can carry them without touching the session.
    RegisterEvent(EVENT_XMPP_JINGLE_SESSION_STATE, &FEHSessionState);
    RegisterEvent(EVENT_XMPP_JINGLE_SESSION_TERMINATE, &FEHSessionTerminate);
    RegisterEvent(EVENT_XMPP_JINGLE_SESSION_WARNING, &FEHSessionWarning);
    if (TJabberSessionLink* link = manager.Link()) {
        if (auto* roster = dynamic_cast<TRosterSignal*>(link->Dispatcher().FindSignal("/roster"))) {
            // The listener captures a bare this, so ForgetManager has to unregister it by the kept
            // id before the session is gone. Without a link or a roster signal the id stays -1 and
            // the peer's presence is not watched.
            FEHPrecence = roster
                              ->addListener("/roster",
                                            TSignalMethod<TRosterEvent>(
                                                [this](const std::string&, TXMLTag* tag, TJabberRosterItem*) {
                                                    CallbackPrecence(tag);
                                                },
                                                "TVxJingleSession", "CallbackPrecence"))
                              ->cb_id;
        }
    }
}

// Ends a session still running, lets go of its thread, withdraws its events and leaves the
// manager, in that order. DoTerminate needs the manager for the closing stanza, so the manager is
// forgotten last. A virtual call made here reaches this class's own version, as the derived parts
// are already destroyed.
TVxJingleSession::~TVxJingleSession()
{
    // The last reference went: the peer learns the end too.
    FIsStarting = false;
    if (FState != XMPPJssTerminate)
        DoTerminate();
    if (FThread) {
        // DoTerminate leaves the thread running after an end for media, so it is told to stop here
        // in any case. With free-on-terminate set, the session gives up its own reference without
        // waiting for the thread.
        FThread->Terminate();
        FThread->SetFreeOnTerminate(true);
        FThread.reset();
    }
    // The events fired just now are delivered first: the paths keep this
    // publisher until then.
    const std::int32_t handles[] = {FEHSessionState, FEHSessionTerminate, FEHSessionWarning};
    if (MessageLoop::Current()) {
        // The handles are copied into the call because the session no longer exists when the call
        // runs.
        PostToMainThread([a = handles[0], b = handles[1], c = handles[2]] {
            RemoveEvent(a);
            RemoveEvent(b);
            RemoveEvent(c);
        });
    } else {
        for (std::int32_t h : handles)
            RemoveEvent(h);
    }
    // ForgetManager clears FManager, so the pointer is held in a local for the Remove that
    // follows.
    if (TVxJingleManager* manager = FManager) {
        ForgetManager();
        manager->Remove(this);
    }
}

// Can be called twice: the id and the pointer are reset, so the second call finds nothing to
// unregister. Afterwards SendNow drops whatever is still to be sent.
void TVxJingleSession::ForgetManager()
{
    if (FManager && FEHPrecence >= 0 && FManager->Link())
        FManager->Link()->UnRegisterCallback(FEHPrecence);
    FEHPrecence = -1;
    FManager = nullptr;
}

HRESULT TVxJingleSession::Start()
{
    return SafeCall([&] {
        if (FState != XMPPJssInitiate || !FManager || !FManager->Link())
            return;
        // A call the user starts or accepts (the host's window acting by
        // hand) goes on while the user is hidden, until it ends; a session
        // the program starts of itself (a picture fetched) opens nothing.
        if (!FHandMark)
            FHandMark = FManager->Link()->OpenHandExchange(FJID, FSessionID);
        // While the flag is set, DoTerminate and TerminateForMedia return at once. Tying it to a
        // scope clears it also when a step below throws; otherwise the session could not be ended
        // until its destructor.
        struct Starting {
            bool& flag;
            explicit Starting(bool& f) : flag(f) { flag = true; }
            ~Starting() { flag = false; }
        } starting(FIsStarting);
        FillLocalDescInfo();
        auto stanza = std::make_unique<TVxJingleXMLSession>();
        stanza->SetID(FManager->Link()->generateID());
        stanza->SetToJID(FJID);
        stanza->SetTypes(u"set");
        stanza->SetSessionID(FSessionID);
        stanza->SetInitiator(FInitiator);
        {
            // The stanza gets its own copy, as FLocalContent stays with the session and receives
            // candidates later. The lock covers only the copying.
            std::lock_guard lock(FLock);
            stanza->SetContent(TVxJingelTag::CreateFrom<TVxJingleXMLContent>(*FLocalContent));
        }
        if (IsInitiator()) {
            stanza->SetAction(u"session-initiate");
            FTimer.SetEnabled(true);
        } else {
            stanza->SetAction(u"session-accept");
            // The worker starts before the acceptance is sent, and nothing is sent if starting it
            // throws. The order on the stream still holds: the worker's stanzas are posted to the
            // main thread, which is busy here until SendElement has sent the acceptance directly.
            StartTransfer();
        }
        SendElement(std::move(stanza));
    });
}

bool TVxJingleSession::IsInitiator() const
{
    // FOwnJid is fixed at construction, so this works on a worker and after the manager is gone.
    // Without a login at that time it is empty and the answer is false.
    return !FOwnJid.empty() && SameJID(FInitiator, FOwnJid, true);
}

HRESULT TVxJingleSession::Terminate()
{
    return SafeCall([&] { DoTerminate(); });
}

void TVxJingleSession::DoTerminate()
{
    // A call made while Start runs is ignored, which is why the destructor clears FIsStarting
    // first. The state test makes repeated ends harmless: the event and the closing stanza go out
    // at most once.
    if (FIsStarting || FState == XMPPJssTerminate)
        return;
    FTimer.SetEnabled(false);
    // The state becomes final before the event and the stanza, so a call that comes back into
    // DoTerminate from the steps below stops at the test above.
    SetState(XMPPJssTerminate);
    FireAsyncNoResultEvent(FEHSessionTerminate, Variant(std::int32_t(FTerminateErrorCode)), Variant(FSessionID));
    if (FManager && FManager->Connected()) {
        // NewJingleRequest returns the whole iq and points jingle at the element inside it. That
        // pointer is good only while iq is held, so children are added before the move.
        TXMLTag* jingle = nullptr;
        auto iq = NewJingleRequest(FManager->Link()->generateID(), FJID, u"session-terminate", FInitiator,
                                   FSessionID, &jingle);
        if (FEndForMedia) {
            // XEP-0166's reason for a party that cannot run the application's
            // media, with a text for clients that show one.
            TXMLTag* reason = jingle->AddTag(u"reason");
            reason->AddTag(u"media-error");
            reason->AddTag(u"text")->AddCData(u"No sound device could be started.");
        }
        SendElement(std::move(iq));
    }
    // Ended: nothing more of it leaves while hidden.
    FHandMark.reset();
    // A call ended for its sound device keeps its link until the peer ends
    // its side (the call thread's own wait).
    if (FThread && !FEndForMedia)
        FThread->Terminate();
}

void TVxJingleSession::SetState(TVxJingleSessionState value)
{
    // Lets several threads change the state without a lock. A failed exchange reloads old and the
    // tests run again, so a worker reporting Established cannot overwrite a Terminate that the
    // main thread set in between.
    TVxJingleSessionState old = FState.load();
    do {
        if (old == value || old == XMPPJssTerminate)
            return; // unchanged, or already final
    } while (!FState.compare_exchange_weak(old, value));
    if (value == XMPPJssEstablished)
        FStartTime = TickCount();
    // Handle and id are copied because the posted call may run after the session has been
    // destroyed. On the main thread the event is fired directly; from a worker it is posted.
    const std::int32_t handle = FEHSessionState;
    const WideString sid = FSessionID;
    if (MessageLoop* loop = MessageLoop::Current(); loop && loop->IsMainThread())
        FireAsyncNoResultEvent(handle, Variant(std::int32_t(value)), Variant(sid));
    else
        PostToMainThread([handle, value, sid] { FireAsyncNoResultEvent(handle, Variant(std::int32_t(value)), Variant(sid)); });
}

void TVxJingleSession::TerminateForMedia()
{
    // The same tests as in DoTerminate, made before the flag is set. Otherwise a refused call
    // would leave FEndForMedia behind, and a later ordinary end would name media-error and leave
    // the worker running.
    if (FIsStarting || FState == XMPPJssTerminate)
        return;
    FEndForMedia = true;
    DoTerminate();
}

void TVxJingleSession::FireWarning(HRESULT code)
{
    // Always posted, even from the main thread, and with copies only, so the warning does not
    // depend on the session still being there.
    const std::int32_t handle = FEHSessionWarning;
    const WideString sid = FSessionID;
    PostToMainThread([handle, code, sid] { FireAsyncNoResultEvent(handle, Variant(std::int32_t(code)), Variant(sid)); });
}

HRESULT TVxJingleSession::Get_State(TVxJingleSessionState* pValState)
{
    return SafeCall([&] { *pValState = FState; });
}
HRESULT TVxJingleSession::Get_Initiator(WideString* pValJID)
{
    return SafeCall([&] { *pValJID = FInitiator; });
}
HRESULT TVxJingleSession::Get_Responder(WideString* pValJID)
{
    return SafeCall([&] { *pValJID = FResponder; });
}
HRESULT TVxJingleSession::Get_SessionID(WideString* pvalID)
{
    return SafeCall([&] { *pvalID = FSessionID; });
}
HRESULT TVxJingleSession::Set_SessionID(const WideString& pvalID)
{
    return SafeCall([&] { FSessionID = pvalID; });
}
HRESULT TVxJingleSession::Get_JID(WideString* pValJID)
{
    return SafeCall([&] { *pValJID = FJID; });
}
HRESULT TVxJingleSession::Get_UsedTime(std::int32_t* pvalUsedTime)
{
    // Milliseconds since Established: a start at 2000 read at 5000 gives 3000. In any other state,
    // also after the end, the result is -1. The 32-bit result covers a little under 25 days.
    return SafeCall([&] {
        *pvalUsedTime = FState == XMPPJssEstablished ? static_cast<std::int32_t>(TickCount() - FStartTime) : -1;
    });
}
HRESULT TVxJingleSession::Get_LastError(std::int32_t* pvalError)
{
    return SafeCall([&] { *pvalError = 0; });
}

void TVxJingleSession::StartTransfer() { SetState(XMPPJssAccept); }

void TVxJingleSession::RunThread(std::shared_ptr<TVxJingleThread> thread)
{
    // Accept is set before the thread runs. SetState refuses only repeats and changes after
    // Terminate, so setting it later could pull a state the worker had already reported back to
    // Accept.
    SetState(XMPPJssAccept);
    FThread = std::move(thread);
    // The limits and the clock are handed over while the thread is still suspended, so it sees
    // them from its first step.
    FThread->RelayAfterMs = RelayAfterMs;
    FThread->GiveUpAfterMs = GiveUpAfterMs;
    FThread->CheckClock = CheckClock;
    if (SendLimitMs >= 0)
        FThread->SetSendTimeout(SendLimitMs);
    FThread->Start();
}

// Works on a copy, since the stanza belongs to the caller. A missing transport or description is
// replaced by an empty one, because HandleTransportInfo uses the stored transport without testing
// for null. The copy is finished before the lock is taken, so a worker sees either the old content
// or the complete new one.
void TVxJingleSession::AcceptRemoteSession(TVxJingleXMLSession& stanza)
{
    auto copy = TVxJingelTag::CreateFrom<TVxJingleXMLContent>(*stanza.Content());
    // Candidates arrive in transport-info stanzas and are checked there.
    if (TVxJIngleXMLTransport* t = copy->Transport())
        t->ClearTags();
    else
        copy->SetTransport(std::make_unique<TVxJIngleXMLTransport>());
    if (!copy->DescInfo())
        copy->SetDescInfo(std::make_unique<TVxJingleXMLDescInfo>());
    std::lock_guard lock(FLock);
    FRemoteContent = std::move(copy);
}

void TVxJingleSession::ProcessXML(TVxJingleXMLSession& stanza)
{
    const WideString action = stanza.Action();
    if (action == u"session-accept") {
        if (FState != XMPPJssInitiate || !IsInitiator())
            return; // an acceptance only answers our own offer, once
        // The answer timer stops before anything else, so it cannot end a call that has just been
        // accepted. StartTransfer comes last, because its worker reads the remote content stored
        // here.
        FTimer.SetEnabled(false);
        AcceptRemoteSession(stanza);
        AnswerStanza(stanza);
        StartTransfer();
    } else if (action == u"session-terminate") {
        // The reason is stored first because DoTerminate puts it into the terminate event.
        FTerminateErrorCode = stanza.Reason();
        DoTerminate();
    } else if (action == u"transport-info") {
        HandleTransportInfo(stanza);
    } else if (action == u"transport-accept") {
        HandleTransportAccept(stanza);
    }
}

void TVxJingleSession::HandleTransportInfo(TVxJingleXMLSession& stanza)
{
    // New candidates are collected as plain copies under the lock and checked after it is
    // released. CheckCandidate sleeps between packets, and holding the lock meanwhile would stall
    // the worker.
    std::vector<CandidateAddr> toCheck;
    {
        std::lock_guard lock(FLock);
        if (FSuccCandidate)
            return;
        TVxJIngleXMLTransport* mine = FRemoteContent->Transport();
        TVxJingleXMLContent* content = stanza.ContentIfAny();
        TVxJIngleXMLTransport* theirs = content ? content->Transport() : nullptr;
        for (int i = 0; theirs && i < theirs->CandidateCount(); ++i) {
            const TVxJingleXMLCandidate& c = *theirs->Candidates(i);
            // The limit counts over the whole session, not per stanza. With 14 held and 5 new
            // usable ones arriving, two are taken and three ignored.
            if (mine->CandidateCount() >= kMaxRemoteCandidates)
                break;
            // The id has to be present and new, because check packets and the transport-accept
            // name a candidate by id alone. An unusable entry is skipped and the loop goes on to
            // the next.
            if (!UsableRemoteCandidate(c) || c.ID().empty() || mine->QueryCandidateByID(c.ID()))
                continue;
            mine->AddCandidate(TVxJingelTag::CreateFrom<TVxJingleXMLCandidate>(c));
            DebugMsg(kDebugNormal, "transport-info add new candidate %s %d", WideToUtf8(c.IP()).c_str(), c.Port());
            toCheck.push_back({c.ID(), WideToUtf8(c.IP()), c.Port(), c.Types()});
        }
    }
    for (const auto& c : toCheck)
        CheckCandidate(c.id, c.ip, c.port);
    AnswerStanza(stanza);
}

void TVxJingleSession::HandleTransportAccept(TVxJingleXMLSession& stanza)
{
    TVxJingleXMLContent* content = stanza.ContentIfAny();
    TVxJIngleXMLTransport* transport = content ? content->Transport() : nullptr;
    const TXMLTag* used = transport ? transport->GetFirstTag(u"candidate-used") : nullptr;
    if (!used)
        return;
    {
        std::lock_guard lock(FLock);
        if (FSuccCandidate)
            return;
        TVxJIngleXMLTransport* local = FLocalContent->Transport();
        // The peer may only name a candidate that was announced to it; an unknown cid changes
        // nothing and gets no answer.
        const TVxJingleXMLCandidate* chosen = local ? local->QueryCandidateByID(used->GetAttribute(u"cid")) : nullptr;
        if (!chosen)
            return;
        // A copy is chosen, so the address set below does not alter the local list. The result
        // carries the id of a local candidate but, once a check has arrived, the address of the
        // peer.
        FSuccCandidate = TVxJingelTag::CreateFrom<TVxJingleXMLCandidate>(*chosen);
        // The peer reaches us at the source of the last valid check datagram,
        // never at a stray datagram's.
        if (FLastCheckSource) {
            FSuccCandidate->SetIP(Utf8ToWide(FLastCheckSource->first));
            FSuccCandidate->SetPort(FLastCheckSource->second);
        }
        DebugMsg(kDebugNormal, "target has use candidate %s %d", WideToUtf8(FSuccCandidate->IP()).c_str(),
                 FSuccCandidate->Port());
    }
    AnswerStanza(stanza);
}

void TVxJingleSession::OnTimer()
{
    // Fires once per offer. The state is tested again because only an offer still unanswered is
    // ended here.
    FTimer.SetEnabled(false);
    if (FState == XMPPJssInitiate)
        DoTerminate();
}

void TVxJingleSession::CallbackPrecence(TXMLTag* tag)
{
    if (!tag || !WideSameText(tag->Name(), u"presence"))
        return;
    if (!WideSameText(tag->AttributeView(u"type"), u"unavailable"))
        return;
    if (!WideSameText(tag->AttributeView(u"from"), FJID))
        return;
    // Terminating may release the host's reference. A session nobody holds
    // any more (its deletion posted here by a worker) is ended by its deletion.
    const ComPtr<TVxJingleSession> keep = LiveRef(this);
    // The reference is held to the end of this method, so DoTerminate can finish even if a
    // listener releases the last outside reference during it.
    if (!keep)
        return;
    DoTerminate();
}

void TVxJingleSession::SendElement(std::unique_ptr<TXMLTag> element)
{
    MessageLoop* loop = MessageLoop::Current();
    // A thread without a message loop is treated like the main thread and sends at once. Only a
    // thread with a loop of its own that is not the main one takes the posted way.
    if (!loop || loop->IsMainThread()) {
        SendNow(*element);
        return;
    }
    // From the worker: the stream and the manager are the main thread's. The
    // session outlives the call, as the worker's reference goes back after it.
    std::shared_ptr<TXMLTag> shared(std::move(element));
    // The element travels in a shared_ptr because a std::function must be copyable, which a lambda
    // holding a unique_ptr is not.
    PostToMainThread([this, shared] { SendNow(*shared); });
}

void TVxJingleSession::SendNow(TXMLTag& element)
{
    // Tested at the moment of sending, since the connection can drop between posting and running.
    // The element is then dropped and not kept for later.
    if (!FManager || !FManager->Connected())
        return;
    // Requests made on the worker get their id here, from the stream.
    if (WideSameText(element.Name(), u"iq") && element.AttributeView(u"id").empty())
        element.setAttribute(u"id", FManager->Link()->generateID());
    FManager->Link()->SendElement(element);
}

void TVxJingleSession::AnswerStanza(const TVxJingleXMLSession& stanza)
{
    // A result is never answered (RFC 6120, 8.2.3).
    if (!WideSameText(stanza.Types(), u"result"))
        SendResultTag(stanza.ID(), stanza.FromJID());
}

void TVxJingleSession::SendResultTag(const WideString& id, const WideString& to)
{
    auto iq = std::make_unique<TXMLTag>(u"iq");
    iq->setAttribute(u"id", id);
    iq->setAttribute(u"to", to);
    iq->setAttribute(u"type", u"result");
    SendElement(std::move(iq));
}

// Copies the candidates into the stanza, so it can be sent after the lock is released. The
// pointers passed in belong to the local content, so the caller holds FLock while calling.
std::unique_ptr<TXMLTag> TVxJingleSession::TransportInfo(const std::vector<const TVxJingleXMLCandidate*>& candidates)
{
    auto stanza = std::make_unique<TVxJingleXMLSession>();
    stanza->SetToJID(FJID); // the id is given when it is sent
    stanza->SetTypes(u"set");
    stanza->SetAction(u"transport-info");
    stanza->SetSessionID(FSessionID);
    stanza->SetInitiator(FInitiator);
    TVxJingleXMLContent* content = stanza->Content();
    content->SetDescInfo(std::make_unique<TVxJingleXMLDescInfo>());
    for (const TVxJingleXMLCandidate* c : candidates)
        content->Transport()->AddCandidate(TVxJingelTag::CreateFrom<TVxJingleXMLCandidate>(*c));
    return stanza;
}

void TVxJingleSession::SendTransport()
{
    if (!FGatherer)
        throw Exception("no candidate gatherer");
    TXMLTag gathered(u"transport");
    ComPtr<IDrtpSocket> socket;
    // Gathering runs without the lock, so the main thread can go on handling stanzas. Only the
    // results are stored under it.
    FGatherer->QueryCandidates(gathered, socket);
    std::unique_ptr<TXMLTag> stanza;
    {
        std::lock_guard lock(FLock);
        // Socket and local transport are set under one hold of the lock. Whoever later finds
        // FSocket set can therefore rely on the local transport, as SendReplyCandidate does.
        FSocket = socket;
        TVxJIngleXMLTransport* local = FLocalContent->Transport();
        // The comma expression hands a new transport to the content and reads its pointer back, as
        // the content owns it after the move.
        if (!local)
            local = (FLocalContent->SetTransport(std::make_unique<TVxJIngleXMLTransport>()), FLocalContent->Transport());
        for (TXMLTag* t : gathered.QueryTags(u"candidate"))
            local->AddCandidate(TVxJingelTag::CreateFrom<TVxJingleXMLCandidate>(*t));
        std::vector<const TVxJingleXMLCandidate*> all;
        for (int i = 0; i < local->CandidateCount(); ++i)
            all.push_back(local->Candidates(i));
        stanza = TransportInfo(all);
    }
    SendElement(std::move(stanza));
}

// Needs SendTransport to have run, since the local transport is used without a test. The random id
// is what the peer sends back to name this candidate.
void TVxJingleSession::SendNewCandidate(const std::string& ip, std::int32_t port, const char16_t* type)
{
    std::unique_ptr<TXMLTag> stanza;
    {
        std::lock_guard lock(FLock);
        auto candidate = std::make_unique<TVxJingleXMLCandidate>();
        candidate->SetID(RandomString());
        candidate->SetComponent(u"1");
        candidate->SetFoundation(u"1");
        candidate->SetProtocol(u"udp");
        candidate->SetGeneration(u"0");
        candidate->SetNetwork(u"0");
        candidate->SetIP(Utf8ToWide(ip));
        candidate->SetPort(port);
        candidate->SetTypes(type);
        const TVxJingleXMLCandidate* added = FLocalContent->Transport()->AddCandidate(std::move(candidate));
        stanza = TransportInfo({added});
    }
    DebugMsg(kDebugNormal, "transport-info send new candidate %s %d %s", ip.c_str(), port,
             WideToUtf8(type).c_str());
    SendElement(std::move(stanza));
}

void TVxJingleSession::SendReplyCandidate()
{
    // Works in three steps: take the socket under the lock, ask the relay without it, then store
    // and announce under it again. The local reference keeps the socket alive during the request.
    ComPtr<IDrtpSocket> socket;
    {
        std::lock_guard lock(FLock);
        if (!FSocket || FCheckEnded || !FManager)
            return;
        socket = FSocket;
    }
    std::unique_ptr<TXMLTag> relay;
    try {
        relay = FManager->TransportCenter().QueryProxyCandidate(socket.Get());
    } catch (const std::exception& e) {
        DebugMsg(kDebugNormal, "relay candidate failed: %s", e.what());
        return;
    }
    if (!relay)
        return;
    std::unique_ptr<TXMLTag> stanza;
    {
        // The check may have ended while the relay was being asked. A candidate announced now
        // could no longer be checked, so it is dropped.
        std::lock_guard lock(FLock);
        if (FCheckEnded)
            return;
        const TVxJingleXMLCandidate* added =
            FLocalContent->Transport()->AddCandidate(TVxJingelTag::CreateFrom<TVxJingleXMLCandidate>(*relay));
        DebugMsg(kDebugNormal, "send reply candidate %s %d", WideToUtf8(added->IP()).c_str(), added->Port());
        stanza = TransportInfo({added});
    }
    SendElement(std::move(stanza));
}

void TVxJingleSession::CheckCandidate(const WideString& id, const std::string& ip, std::int32_t port)
{
    TVxJingleCerPacket packet;
    packet.ID = WideToUtf8(id);
    packet.ip = ip;
    packet.port = static_cast<std::uint16_t>(port);
    const auto bytes = packet.Build();
    // Sends the packet five times because UDP may lose some of them. The lock is released during
    // each pause, so EndCheck can step in between; the next round then sees the flag and stops.
    for (int i = 0; i < 5; ++i) {
        {
            // Held while sending: once the check ends the socket is UDT's.
            std::lock_guard lock(FLock);
            if (!FSocket || FCheckEnded)
                return;
            FSocket->SendBuffer(bytes.data(), static_cast<std::int32_t>(bytes.size()), port, ip);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    DebugMsg(kDebugNormal, "send check msg [%s:%d]", ip.c_str(), port);
}

std::vector<TVxJingleSession::CandidateAddr> TVxJingleSession::UncheckedRemoteCandidates()
{
    // Copies are returned, so the worker can send checks without holding the lock. Sending a check
    // does not mark a candidate; it stays in this list until RemoteCandidatePassed sees an answer
    // for it.
    std::lock_guard lock(FLock);
    std::vector<CandidateAddr> out;
    TVxJIngleXMLTransport* t = FRemoteContent->Transport();
    for (int i = 0; t && i < t->CandidateCount(); ++i) {
        const TVxJingleXMLCandidate* c = t->Candidates(i);
        if (!c->CheckOver)
            out.push_back({c->ID(), WideToUtf8(c->IP()), c->Port(), c->Types()});
    }
    return out;
}

bool TVxJingleSession::RemoteCandidatePassed(const WideString& id, CandidateAddr* passed)
{
    std::lock_guard lock(FLock);
    TVxJIngleXMLTransport* t = FRemoteContent->Transport();
    TVxJingleXMLCandidate* c = t ? t->QueryCandidateByID(id) : nullptr;
    // An id the peer never announced leaves passed untouched.
    if (!c)
        return false;
    if (!c->CheckOver) {
        c->CheckOver = true;
        DebugMsg(kDebugNormal, "a candidate success %s %d", WideToUtf8(c->IP()).c_str(), c->Port());
    }
    *passed = {c->ID(), WideToUtf8(c->IP()), c->Port(), c->Types()};
    // Only the first success is chosen and announced. A later candidate still returns true with
    // its own address in passed, which can differ from the chosen one.
    if (FSuccCandidate)
        return true;
    FSuccCandidate = TVxJingelTag::CreateFrom<TVxJingleXMLCandidate>(*c);
    // Tell the peer which of its candidates answered.
    TXMLTag* jingle = nullptr;
    // The id is given when it is sent, on the main thread.
    auto iq = NewJingleRequest(WideString(), FJID, u"transport-accept", FInitiator, FSessionID, &jingle);
    TXMLTag* content = jingle->AddTag(u"content");
    content->setAttribute(u"creator", u"initiator");
    content->setAttribute(u"name", u"content");
    TXMLTag* transport = content->AddTagNS(u"transport", kNsJingleIceUdp);
    transport->AddTag(u"candidate-used")->setAttribute(u"cid", c->ID());
    SendElement(std::move(iq));
    DebugMsg(kDebugNormal, "use candidate  %s %d", WideToUtf8(c->IP()).c_str(), c->Port());
    return true;
}

bool TVxJingleSession::HasLocalCandidate(const WideString& id)
{
    std::lock_guard lock(FLock);
    TVxJIngleXMLTransport* t = FLocalContent->Transport();
    return t && t->QueryCandidateByID(id);
}

bool TVxJingleSession::HasLocalCandidateAt(const std::string& ip, std::int32_t port)
{
    std::lock_guard lock(FLock);
    TVxJIngleXMLTransport* t = FLocalContent->Transport();
    return t && t->QueryCandidateByIPPort(Utf8ToWide(ip), port);
}

void TVxJingleSession::SetLastCheckSource(const std::string& ip, std::uint16_t port)
{
    std::lock_guard lock(FLock);
    FLastCheckSource = std::make_pair(ip, port);
}

std::optional<std::pair<std::string, std::uint16_t>> TVxJingleSession::LastCheckSource()
{
    std::lock_guard lock(FLock);
    return FLastCheckSource;
}

bool TVxJingleSession::HasSuccCandidate()
{
    std::lock_guard lock(FLock);
    return FSuccCandidate != nullptr;
}

// Returns a counted reference, so the socket outlives the lock for the caller. It is null until
// SendTransport has run.
ComPtr<IDrtpSocket> TVxJingleSession::Socket()
{
    std::lock_guard lock(FLock);
    return FSocket;
}

void TVxJingleSession::EndCheck()
{
    // CheckCandidate sends while holding the same lock, so this waits for a packet being sent.
    // After the return no further one leaves, and the socket can change hands.
    std::lock_guard lock(FLock);
    FCheckEnded = true;
}

bool TVxJingleSession::CheckEnded()
{
    std::lock_guard lock(FLock);
    return FCheckEnded;
}

WideString TVxJingleSession::LocalMedia() const
{
    std::lock_guard lock(FLock);
    const TVxJingleXMLDescInfo* d = FLocalContent->DescInfo();
    return d ? d->Media() : WideString();
}

WideString TVxJingleSession::RemoteMedia() const
{
    std::lock_guard lock(FLock);
    const TVxJingleXMLDescInfo* d = FRemoteContent->DescInfo();
    return d ? d->Media() : WideString();
}

// --- audio and video ---

void TVxJingleAudioSession::FillLocalDescInfo()
{
    // Start calls this before it copies the content into the stanza. The description is replaced
    // as a whole, so a repeated call does not pile up payloads; the lock is for LocalMedia, which
    // other threads may call.
    std::lock_guard lock(FLock);
    auto desc = std::make_unique<TVxJingleXMLDescInfo>();
    desc->SetNameSapce(kNsJingleRtp);
    desc->SetMedia(u"audio");
    auto payload = std::make_unique<TVxJingleXMLPayload>();
    payload->SetID(u"0");
    payload->SetPayloadName(u"G729");
    desc->AddPayload(std::move(payload));
    FLocalContent->SetDescInfo(std::move(desc));
}

void TVxJingleVideoSession::FillLocalDescInfo()
{
    // The only step of the session's course that video changes: the thread start and the access to
    // the media engine are inherited from the audio kind.
    std::lock_guard lock(FLock);
    auto desc = std::make_unique<TVxJingleXMLDescInfo>();
    desc->SetMedia(u"video");
    auto payload = std::make_unique<TVxJingleXMLPayload>();
    payload->SetID(u"0");
    payload->SetPayloadName(u"mpeg");
    payload->AddParam(u"width", u"320");
    payload->AddParam(u"height", u"240");
    desc->AddPayload(std::move(payload));
    FLocalContent->SetDescInfo(std::move(desc));
}

void TVxJingleAudioSession::StartTransfer()
{
    RunThread(Thread::Create<TVxJingleCallThread>(*this, MediaDevices));
}

TVxJingleMediaThread* TVxJingleAudioSession::Media() const
{
    // Null before the call thread exists, so callers have to test it. The engine belongs to that
    // thread and the pointer holds no reference; it is good only while the session keeps the
    // thread.
    auto* call = dynamic_cast<TVxJingleCallThread*>(WorkerThread().get());
    return call ? &call->Media() : nullptr;
}

HRESULT TVxJingleAudioSession::Get_MuteIncoming(WordBool* pVal)
{
    return SafeCall([&] { *pVal = MuteIncoming ? VARIANT_TRUE : VARIANT_FALSE; });
}
HRESULT TVxJingleAudioSession::Set_MuteIncoming(WordBool pVal)
{
    // The flag is stored even without a running call, so a choice made beforehand is kept. Any
    // non-zero value counts as true: 1 set here reads back as VARIANT_TRUE.
    return SafeCall([&] {
        MuteIncoming = pVal != 0;
        if (TVxJingleMediaThread* m = Media())
            m->SetMuteIncoming(pVal != 0);
    });
}
HRESULT TVxJingleAudioSession::Get_MuteOutgoing(WordBool* pVal)
{
    return SafeCall([&] { *pVal = MuteOutgoing ? VARIANT_TRUE : VARIANT_FALSE; });
}
HRESULT TVxJingleAudioSession::Set_MuteOutgoing(WordBool pVal)
{
    return SafeCall([&] {
        MuteOutgoing = pVal != 0;
        if (TVxJingleMediaThread* m = Media())
            m->SetMuteOutgoing(pVal != 0);
    });
}
HRESULT TVxJingleAudioSession::Get_SpeakerVolume(std::int32_t* pVal)
{
    // The volume lives in the engine alone, unlike the mute flags. Without a call it reads 0, and
    // a value set then is dropped.
    return SafeCall([&] {
        TVxJingleMediaThread* m = Media();
        *pVal = m ? m->SpeakerVolume() : 0;
    });
}
HRESULT TVxJingleAudioSession::Set_SpeakerVolume(std::int32_t pVal)
{
    return SafeCall([&] {
        if (TVxJingleMediaThread* m = Media())
            m->SetSpeakerVolume(pVal);
    });
}
HRESULT TVxJingleAudioSession::Get_MicVolume(std::int32_t* pVal)
{
    return SafeCall([&] {
        TVxJingleMediaThread* m = Media();
        *pVal = m ? m->MicVolume() : 0;
    });
}
HRESULT TVxJingleAudioSession::Set_MicVolume(std::int32_t pVal)
{
    return SafeCall([&] {
        if (TVxJingleMediaThread* m = Media())
            m->SetMicVolume(pVal);
    });
}

HRESULT TVxJingleVideoSession::Get_StopIncoming(WordBool* pVal)
{
    return SafeCall([&] { *pVal = StopIncoming ? VARIANT_TRUE : VARIANT_FALSE; });
}
HRESULT TVxJingleVideoSession::Set_StopIncoming(WordBool pVal)
{
    // Follows the mute setters: the flag is kept for a call still to come, and a running engine is
    // told at once.
    return SafeCall([&] {
        StopIncoming = pVal != 0;
        if (TVxJingleMediaThread* m = Media())
            m->SetStopIncoming(pVal != 0);
    });
}
HRESULT TVxJingleVideoSession::Get_StopOutgoing(WordBool* pVal)
{
    return SafeCall([&] { *pVal = StopOutgoing ? VARIANT_TRUE : VARIANT_FALSE; });
}
HRESULT TVxJingleVideoSession::Set_StopOutgoing(WordBool pVal)
{
    return SafeCall([&] {
        StopOutgoing = pVal != 0;
        if (TVxJingleMediaThread* m = Media())
            m->SetStopOutgoing(pVal != 0);
    });
}
HRESULT TVxJingleVideoSession::VideoSetting()
{
    return SafeCall([&] {
        if (TVxJingleMediaThread* m = Media())
            m->VideoSetting();
    });
}
HRESULT TVxJingleVideoSession::TakeLocalPhoto(IVxPicture** ppvalPicture)
{
    // Detach passes the reference on, so the caller has to release the picture. Without a running
    // call the result is null.
    return SafeCall([&] {
        TVxJingleMediaThread* m = Media();
        *ppvalPicture = m ? m->TakeLocalPhoto().As<IVxPicture>().Detach() : nullptr;
    });
}
HRESULT TVxJingleVideoSession::TakeRemotePhoto(IVxPicture** ppvalPicture)
{
    return SafeCall([&] {
        TVxJingleMediaThread* m = Media();
        *ppvalPicture = m ? m->TakeRemotePhoto().As<IVxPicture>().Detach() : nullptr;
    });
}
HRESULT TVxJingleVideoSession::DrawLocalVideo(std::int64_t valHDC, std::int32_t valLeft, std::int32_t valTop,
                                              std::int32_t valWidth, std::int32_t valHeight, WordBool* pvalResult)
{
    // A false result covers both cases, no running call and an engine that did not draw; the
    // caller cannot tell them apart.
    return SafeCall([&] {
        TVxJingleMediaThread* m = Media();
        *pvalResult = m && m->DrawLocalVideo(valHDC, valLeft, valTop, valWidth, valHeight) ? VARIANT_TRUE
                                                                                            : VARIANT_FALSE;
    });
}
HRESULT TVxJingleVideoSession::DrawRemoteVideo(std::int64_t valHDC, std::int32_t valLeft, std::int32_t valTop,
                                               std::int32_t valWidth, std::int32_t valHeight, WordBool* pvalResult)
{
    return SafeCall([&] {
        TVxJingleMediaThread* m = Media();
        *pvalResult = m && m->DrawRemoteVideo(valHDC, valLeft, valTop, valWidth, valHeight) ? VARIANT_TRUE
                                                                                             : VARIANT_FALSE;
    });
}

} // namespace vx
