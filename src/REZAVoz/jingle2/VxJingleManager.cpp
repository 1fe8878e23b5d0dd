#include "REZAVoz/jingle2/VxJingleManager.h"

#include "REZAVoz/oxel/session/JabberSession.h"
#include "REZAVoz/oxel/signals/JabberIQ.h"
#include "REZAVoz/oxel/xml/XMLTag.h"
#include "VxCommon/VxFrameCommon.h"
#include "VxCommon/VxServiceManager.h"

namespace vx {

namespace {

TJabberSessionLink& LibrarySession()
{
    if (!MainSession)
        RaiseHResult(E_UNEXPECTED); // made only while the library's session lives
    return *MainSession;
}

bool SameText(WideStringView a, WideStringView b) { return WideSameText(a, b); }

} // namespace

TVxJingleManager::TVxJingleManager() : TVxJingleManager(LibrarySession())
{
    FOnMainSession = true;
}

TVxJingleManager::TVxJingleManager(TJabberSessionLink& session) : FSession(&session)
{
    FJingleIQEvent = FSession->RegisterCallback(
        "/packet/iq/jingle[@xmlns=\"urn:xmpp:jingle:1\"]",
        TSignalMethod<TSignalEvent>([this](const std::string&, TXMLTag* tag) { CallbackJingle(tag); },
                                    "TVxJingleManager", "CallbackJingle"));
    RegisterEvent(u"/event/xmpp/jingle/session/intiate", &FEHSessionInit);
    RegisterEvent(u"/event/xmpp/jingle/session/request", &FEHSessionRequest);
}

TVxJingleManager::~TVxJingleManager()
{
    const bool sessionLives = !FOnMainSession || static_cast<TJabberSessionLink*>(MainSession) == FSession;
    if (sessionLives)
        FSession->UnRegisterCallback(FJingleIQEvent);
    RemoveEvent(FEHSessionInit);
    RemoveEvent(FEHSessionRequest);
}

HRESULT TVxJingleManager::New(const WideString&, TVxJingleSessionType, IVxJingleSession** ppValSession)
{
    if (ppValSession)
        *ppValSession = nullptr;
    return E_NOTIMPL;
}

HRESULT TVxJingleManager::QuerySession(const WideString&, IVxJingleSession** ppValSession)
{
    return SafeCall([&] { *ppValSession = nullptr; });
}

HRESULT TVxJingleManager::RequestSession(const WideString& valSessionID, const WideString& valToJID)
{
    return SafeCall([&] {
        if (!FSession->GetActive())
            return;
        TXMLTag iq(u"iq");
        iq.setAttribute(u"id", FSession->generateID());
        iq.setAttribute(u"to", valToJID);
        iq.setAttribute(u"type", u"set");
        TXMLTag* jingle = iq.AddTagNS(u"jingle", kNsJingle);
        jingle->setAttribute(u"action", u"session-info");
        jingle->setAttribute(u"initiator", valToJID);
        jingle->setAttribute(u"sid", valSessionID);
        iq.AddTagNS(u"start", u"urn:xmpp:jingle:apps:file-transfer:1");
        FSession->SendElement(iq);
    });
}

HRESULT TVxJingleManager::Get_Count(std::int32_t* pValCount)
{
    return SafeCall([&] { *pValCount = 0; });
}

HRESULT TVxJingleManager::Get_Items(std::int32_t, IVxJingleSession** ppValSession)
{
    return SafeCall([&] {
        *ppValSession = nullptr;
        RaiseHResult(VX_E_INDEX_OUT_OF_BOUND); // the list is empty
    });
}

void TVxJingleManager::SendError(const TXMLTag& request, WideStringView condition)
{
    if (!FSession->GetActive())
        return;
    FSession->SendElement(IqErrorAnswer(request, u"cancel", condition));
}

void TVxJingleManager::CallbackJingle(TXMLTag* tag)
{
    if (!tag)
        return;
    const TXMLTag* jingle = tag->GetFirstTag(u"jingle");
    if (!jingle)
        return;
    const WideStringView type = tag->AttributeView(u"type");
    const WideStringView action = jingle->AttributeView(u"action");
    if (SameText(type, u"error"))
        return; // it could only end a session, and there is none
    if (SameText(type, u"set") && action == u"session-info") {
        FireAsyncNoResultEvent(FEHSessionRequest, Variant(tag->GetAttribute(u"from")),
                               Variant(jingle->GetAttribute(u"sid")));
        return;
    }
    if (SameText(type, u"set") && action == u"session-initiate") {
        // No session kind is carried yet: the offer is refused rather than
        // left unanswered.
        SendError(*tag, u"feature-not-implemented");
        return;
    }
    if (SameText(type, u"result"))
        return; // the answer to one of our own requests
    // Any other request names a session that does not exist here.
    SendError(*tag, u"bad-request");
}

} // namespace vx
