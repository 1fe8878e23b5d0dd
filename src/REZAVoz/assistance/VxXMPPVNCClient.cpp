#include "REZAVoz/assistance/VxXMPPVNCClient.h"

#include "REZAVoz/oxel/session/JabberSession.h"
#include "REZAVoz/oxel/xml/XMLTag.h"
#include "REZAVoz/oxel/xml/XMLTagList.h"
#include "VxCommon/VxFrameCommon.h"

#include <limits>

namespace vx {

namespace {

inline constexpr char16_t kNsStanzas[] = u"urn:ietf:params:xml:ns:xmpp-stanzas";

// The attribute as a 32-bit number; `value` stays when it is not one.
void ReadInteger(const TXMLTag* tag, WideStringView name, std::int32_t& value)
{
    std::int64_t n = 0;
    if (tag && TryStrToInt64(tag->GetAttribute(name), n) && n >= std::numeric_limits<std::int32_t>::min() &&
        n <= std::numeric_limits<std::int32_t>::max())
        value = static_cast<std::int32_t>(n);
}

} // namespace

TVxXMPPVNCClient::TVxXMPPVNCClient() : FSession(MainSession)
{
    RegisterEvent(u"/event/xmpp/assistance/client/statechange", &FEHVNCStatusChange);
}

TVxXMPPVNCClient::TVxXMPPVNCClient(TJabberSessionLink& session) : FSession(&session)
{
    RegisterEvent(u"/event/xmpp/assistance/client/statechange", &FEHVNCStatusChange);
}

TVxXMPPVNCClient::~TVxXMPPVNCClient()
{
    RemoveEvent(FEHVNCStatusChange);
}

void TVxXMPPVNCClient::ParserTag(const TXMLTag& iq)
{
    FJID = iq.GetAttribute(u"from");
    FPacketID = iq.GetAttribute(u"id");
    for (TXMLTag* si : iq.QueryTags(u"si")) {
        if (si->AttributeView(u"profile") != kNsRemoteAssistanceProfile)
            continue;
        FStreamID = si->GetAttribute(u"id");
        const TXMLTag* screen = si->GetFirstTag(u"screen");
        ReadInteger(screen, u"width", FWidth);
        ReadInteger(screen, u"height", FHeight);
        ReadInteger(screen, u"bitsperpel", FBitsPerPel);
        break;
    }
}

void TVxXMPPVNCClient::SetState(TVxSISessionState value)
{
    if (FState == value)
        return;
    FState = value;
    FireAsyncNoResultEvent(FEHVNCStatusChange, Variant(static_cast<IDispatch*>(static_cast<IVxXMPPVNCClient*>(this))), Variant());
}

HRESULT TVxXMPPVNCClient::Accept(std::int64_t)
{
    return E_NOTIMPL;
}

HRESULT TVxXMPPVNCClient::Deny()
{
    return SafeCall([&] {
        if (!FSession || !FSession->GetActive())
            return;
        TXMLTag answer(u"iq");
        answer.setAttribute(u"type", u"error");
        answer.setAttribute(u"id", FPacketID);
        answer.setAttribute(u"to", FJID);
        TXMLTag* error = answer.AddTag(u"error");
        error->setAttribute(u"code", u"403");
        error->setAttribute(u"type", u"cancel");
        error->AddTagNS(u"forbidden", kNsStanzas);
        error->AddTagNS(u"text", kNsStanzas)->AddCData(u"Offer Declined");
        FSession->SendElement(answer);
    });
}

HRESULT TVxXMPPVNCClient::RequestControl() { return S_OK; }
HRESULT TVxXMPPVNCClient::StopControl() { return S_OK; }

HRESULT TVxXMPPVNCClient::Terminate()
{
    return SafeCall([&] { SetState(XMPPsisTerminate); });
}

HRESULT TVxXMPPVNCClient::Get_JID(WideString* result) { return SafeCall([&] { *result = FJID; }); }
HRESULT TVxXMPPVNCClient::Get_Width(std::int32_t* result) { return SafeCall([&] { *result = FWidth; }); }
HRESULT TVxXMPPVNCClient::Get_Height(std::int32_t* result) { return SafeCall([&] { *result = FHeight; }); }
HRESULT TVxXMPPVNCClient::Get_State(TVxSISessionState* result) { return SafeCall([&] { *result = FState; }); }
HRESULT TVxXMPPVNCClient::Get_Controled(WordBool* result) { return SafeCall([&] { *result = VARIANT_FALSE; }); }

} // namespace vx
