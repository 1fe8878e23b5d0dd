#include "REZAVoz/jingle2/VxJingleManager.h"

#include "REZAVoz/jingle2/VxJingleFileSession.h"
#include "REZAVoz/jingle2/VxJingleSession.h"
#include "REZAVoz/jingle2/VxJingleVNCSession.h"
#include "REZAVoz/jingle2/net/VxJingleTranSessionLink.h"
#include "REZAVoz/oxel/session/JabberSession.h"
#include "REZAVoz/oxel/signals/JabberIQ.h"
#include "REZAVoz/oxel/xml/XMLTag.h"
#include "REZAVoz/session/VxXMPPSessionParts.h"
#include "VxCommon/VxDebug.h"
#include "VxCommon/VxFrameCommon.h"
#include "VxCommon/VxServiceManager.h"
#include "VxCommon/VxUtils.h"
#include "VxInterface/Events/VxXMPPEvent.h"

#include <algorithm>

namespace vx {

namespace {

TJabberSessionLink& LibrarySession()
{
    if (!MainSession)
        RaiseHResult(E_UNEXPECTED); // made only while the library's session lives
    return *MainSession;
}

// The gatherer and the link it asks through, freed together by whoever lets
// go last: the manager or a session whose worker still gathers.
struct TGatherer {
    TGatherer(std::unique_ptr<TVxJingleTranLink> l, TVxJingleTranConfig config)
        : link(std::move(l)), center(*link, std::move(config))
    {
    }
    std::unique_ptr<TVxJingleTranLink> link;
    TVxJingleTranCenter center;
};

} // namespace

TVxJingleManager::TVxJingleManager()
    : TVxJingleManager(LibrarySession(), std::make_unique<TVxJingleTranSessionLink>())
{
    FOnMainSession = true;
}

TVxJingleManager::TVxJingleManager(TJabberSessionLink& session, std::unique_ptr<TVxJingleTranLink> tranLink,
                                   TVxJingleTranConfig config)
    : FSession(&session)
{
    // Not make_shared: the gatherer's memory goes with the last owner, not
    // with the last observer.
    std::shared_ptr<TGatherer> gatherer(new TGatherer(std::move(tranLink), std::move(config)));
    FTransportCenter = std::shared_ptr<TVxJingleTranCenter>(gatherer, &gatherer->center);
    FJingleIQEvent = FSession->RegisterCallback(
        "/packet/iq/jingle[@xmlns=\"urn:xmpp:jingle:1\"]",
        TSignalMethod<TSignalEvent>([this](const std::string&, TXMLTag* tag) { CallbackJingle(tag); },
                                    "TVxJingleManager", "CallbackJingle"));
    RegisterEvent(EVENT_XMPP_JINGLE_SESSION_INITIATE, &FEHSessionInit);
    RegisterEvent(EVENT_XMPP_JINGLE_SESSION_REQUEST, &FEHSessionRequest);
}

TVxJingleManager::~TVxJingleManager()
{
    const bool sessionLives = !FOnMainSession || static_cast<TJabberSessionLink*>(MainSession) == FSession;
    if (sessionLives)
        FSession->UnRegisterCallback(FJingleIQEvent);
    else
        FSession = nullptr; // gone before us: nothing more is sent or unhooked
    std::vector<TVxJingleSession*> sessions;
    {
        std::lock_guard lock(FSync);
        sessions = FList;
    }
    for (auto it = sessions.rbegin(); it != sessions.rend(); ++it) {
        TVxJingleSession* s = *it;
        s->Terminate();
        // The session's listener lives on the core session; unhook it now.
        // Its worker, if one still runs, only reaches the session and the
        // gatherer it shares, never this manager.
        s->ForgetManager();
    }
    {
        std::lock_guard lock(FSync);
        FList.clear();
    }
    RemoveEvent(FEHSessionInit);
    RemoveEvent(FEHSessionRequest);
}

void TVxJingleManager::TerminateAll()
{
    // Each held while it ends: ending takes it off the list, and may let it go.
    std::vector<ComPtr<TVxJingleSession>> sessions;
    {
        std::lock_guard lock(FSync);
        for (TVxJingleSession* s : FList)
            if (ComPtr<TVxJingleSession> held = LiveRef(s))
                sessions.push_back(std::move(held));
    }
    for (const ComPtr<TVxJingleSession>& s : sessions)
        if (s->State() != XMPPJssTerminate)
            (void)s->Terminate();
}

bool TVxJingleManager::Connected() const { return FSession && FSession->GetActive(); }

void TVxJingleManager::Add(TVxJingleSession* session)
{
    std::lock_guard lock(FSync);
    FList.push_back(session);
}

void TVxJingleManager::Remove(TVxJingleSession* session)
{
    std::lock_guard lock(FSync);
    std::erase(FList, session);
}

bool TVxJingleManager::IsMaxRtpSession()
{
    std::lock_guard lock(FSync);
    for (TVxJingleSession* s : FList)
        if (dynamic_cast<TVxJingleAudioSession*>(s) && s->State() != XMPPJssTerminate)
            return true;
    return false;
}

ComPtr<TVxJingleSession> TVxJingleManager::FindSession(const WideString& sid)
{
    std::lock_guard lock(FSync);
    for (TVxJingleSession* s : FList)
        if (s->SessionID() == sid)
            if (ComPtr<TVxJingleSession> held = LiveRef(s))
                return held;
    return nullptr;
}

HRESULT TVxJingleManager::New(const WideString& JID, TVxJingleSessionType SessionType,
                              IVxJingleSession** ppValSession)
{
    return SafeCall([&] {
        *ppValSession = nullptr;
        FTransportCenter->InitStunService();
        if ((SessionType == XMPPJstAudio || SessionType == XMPPJstVideo) && IsMaxRtpSession())
            RaiseHResult(VX_E_JINGLE_BUSY);
        ComPtr<TVxJingleSession> session;
        switch (SessionType) {
        case XMPPJstAudio: session = MakeCom<TVxJingleAudioSession>(*this); break;
        case XMPPJstVideo: session = MakeCom<TVxJingleVideoSession>(*this); break;
        case XMPPJstFile: session = MakeCom<TVxJingleFileSession>(*this); break;
        case XMPPJstVNC: session = MakeCom<TVxJingleVNCSession>(*this); break;
        default: return;
        }
        session->FJID = JID;
        session->FResponder = JID;
        session->FInitiator = FSession->GetFullJid();
        session->FSessionID = RandomString();
        Add(session.Get());
        *ppValSession = session.As<IVxJingleSession>().Detach();
    });
}

HRESULT TVxJingleManager::QuerySession(const WideString& valSessionID, IVxJingleSession** ppValSession)
{
    return SafeCall([&] {
        *ppValSession = nullptr;
        if (ComPtr<TVxJingleSession> s = FindSession(valSessionID))
            *ppValSession = ComPtr<IVxJingleSession>(s.Get()).Detach();
    });
}

HRESULT TVxJingleManager::RequestSession(const WideString& valSessionID, const WideString& valToJID)
{
    return SafeCall([&] {
        if (!Connected())
            return;
        auto iq = NewJingleRequest(FSession->generateID(), valToJID, u"session-info", valToJID, valSessionID);
        iq->AddTagNS(u"start", kNsJingleFile);
        FSession->SendElement(*iq);
    });
}

HRESULT TVxJingleManager::Get_Count(std::int32_t* pValCount)
{
    return SafeCall([&] {
        std::lock_guard lock(FSync);
        *pValCount = static_cast<std::int32_t>(
            std::count_if(FList.begin(), FList.end(), [](const TVxJingleSession* s) { return s->RefCount() > 0; }));
    });
}

HRESULT TVxJingleManager::Get_Items(std::int32_t Index, IVxJingleSession** ppValSession)
{
    return SafeCall([&] {
        *ppValSession = nullptr;
        ComPtr<TVxJingleSession> found;
        {
            // Counted among the sessions still held, as Get_Count counts them.
            std::lock_guard lock(FSync);
            std::int32_t at = 0;
            for (TVxJingleSession* s : FList) {
                if (s->RefCount() <= 0)
                    continue;
                if (at++ == Index) {
                    found = LiveRef(s);
                    break;
                }
            }
        }
        if (!found)
            RaiseHResult(VX_E_INDEX_OUT_OF_BOUND);
        *ppValSession = ComPtr<IVxJingleSession>(found.Get()).Detach();
    });
}

void TVxJingleManager::SendError(const TXMLTag& request, WideStringView condition)
{
    if (!Connected())
        return;
    FSession->SendElement(IqErrorAnswer(request, u"cancel", condition));
}

void TVxJingleManager::CallbackJingle(TXMLTag* tag)
{
    if (!tag)
        return;
    std::unique_ptr<TVxJingleXMLSession> stanza;
    try {
        stanza = TVxJingelTag::CreateFrom<TVxJingleXMLSession>(*tag);
    } catch (const std::exception&) {
        return; // not a Jingle stanza
    }
    const WideString type = stanza->Types();
    const WideString action = stanza->Action();
    const WideString from = stanza->FromJID();
    // A result goes to its session like any other stanza of the peer, but
    // is never answered (RFC 6120, 8.2.3).
    const bool result = WideSameText(type, u"result");
    if (WideSameText(type, u"error")) {
        // Only the session's own peer can end it this way.
        const ComPtr<TVxJingleSession> s = FindSession(stanza->SessionID());
        if (s && s->JID() == from)
            s->DoTerminate();
        return;
    }
    const bool set = WideSameText(type, u"set");
    // Offers and requests of a blocked sender, or one we are hidden from,
    // are answered as the server answers for an account that is not online.
    if ((set && (action == u"session-initiate" || action == u"session-info")) && AnswersWithheldFrom(from)) {
        AnswerAsUnavailable(*tag);
        return;
    }
    if (set && action == u"session-initiate") {
        NewIncomingSession(*stanza);
        return;
    }
    if (set && action == u"session-info") {
        // A peer asks us to start a file session: the host decides.
        FireAsyncNoResultEvent(FEHSessionRequest, Variant(from), Variant(stanza->SessionID()));
        return;
    }
    const ComPtr<TVxJingleSession> s = FindSession(stanza->SessionID());
    if (!s || s->JID() != from) {
        // Stanzas of a session count only from its peer; anyone else learns
        // nothing of it, and while withheld not even that we are here.
        if (result)
            return;
        if (AnswersWithheldFrom(from))
            AnswerAsUnavailable(*tag);
        else
            SendError(*tag, u"bad-request");
        return;
    }
    s->ProcessXML(*stanza);
}

void TVxJingleManager::NewIncomingSession(TVxJingleXMLSession& offer)
{
    const WideString from = offer.FromJID();
    // An offer counts only from its own initiator.
    if (offer.Initiator().empty() || offer.Initiator() != from || offer.SessionID().empty())
        return;
    if (FindSession(offer.SessionID()))
        return; // a repeated offer for a live session
    TVxJingleXMLContent* content = offer.ContentIfAny();
    TVxJingleXMLDescInfo* desc = content ? content->DescInfo() : nullptr;
    if (!desc)
        return;
    const WideString ns = desc->NameSapce();
    ComPtr<TVxJingleSession> session;
    if (ns == kNsJingleRtp) {
        if (IsMaxRtpSession()) {
            auto iq = NewJingleRequest(FSession->generateID(), from, u"session-terminate", offer.Initiator(),
                                       offer.SessionID());
            iq->AddTag(u"reason")->AddTag(u"busy");
            if (Connected())
                FSession->SendElement(*iq);
            return;
        }
        const WideString media = desc->Media();
        if (media == u"audio")
            session = MakeCom<TVxJingleAudioSession>(*this);
        else if (media == u"video")
            session = MakeCom<TVxJingleVideoSession>(*this);
        else
            return;
    } else if (ns == kNsJingleFile) {
        auto file = MakeCom<TVxJingleFileSession>(*this);
        file->TakeOffer(*desc);
        session = file;
    } else if (ns == kNsJingleDesktop) {
        // The engine takes screens of 1 to 8192 pixels a side.
        const TVxJingleXMLVNC* vnc = desc->VncIfAny();
        const auto inRange = [](std::int32_t v) { return v >= 1 && v <= 8192; };
        if (!vnc || !inRange(vnc->Width()) || !inRange(vnc->Height())) {
            SendError(offer, u"bad-request");
            return;
        }
        session = MakeCom<TVxJingleVNCSession>(*this);
    } else {
        return;
    }
    session->FJID = offer.Initiator();
    session->FInitiator = offer.Initiator();
    session->FResponder = offer.Responder();
    session->FSessionID = offer.SessionID();
    session->AcceptRemoteSession(offer);
    Add(session.Get());
    TXMLTag result(u"iq");
    result.setAttribute(u"id", offer.ID());
    result.setAttribute(u"to", from);
    result.setAttribute(u"type", u"result");
    if (Connected())
        FSession->SendElement(result);
    FireAsyncNoResultEvent(FEHSessionInit, Variant(offer.Initiator()),
                           Variant(static_cast<IDispatch*>(session.As<IVxJingleSession>().Get())));
}

} // namespace vx
