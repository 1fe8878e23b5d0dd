#include "REZAVoz/chat/VxXMPPConferenceInvite.h"

#include "REZAVoz/oxel/session/JabberSession.h"

namespace vx {

void TVxXMPPConferenceInvite::ParserTag(const TXMLTag& message)
{
    const TXMLTag* x = message.QueryXPTag(u"/message/x[@xmlns=\"http://jabber.org/protocol/muc#user\"]");
    if (!x)
        return;
    FFromID = x->QueryXPData(u"/x/invite@from");
    FRoomJID = message.GetAttribute(u"from");
    FBody = x->QueryXPData(u"/x/invite/reason");
    FPassword = x->QueryXPData(u"/x/password");
}

HRESULT TVxXMPPConferenceInvite::Declines(const WideString& valReason)
{
    return SafeCall([&] {
        if (FFromID.empty() || FRoomJID.empty() || !MainSession || !MainSession->GetActive())
            return;
        // The room passes the decline on to the inviter.
        auto tag = std::make_unique<TXMLTag>(u"message");
        tag->setAttribute(u"to", FRoomJID);
        TXMLTag* decline = tag->AddTagNS(u"x", u"http://jabber.org/protocol/muc#user")->AddTag(u"decline");
        decline->setAttribute(u"to", FFromID);
        decline->AddBasicTag(u"reason", valReason);
        MainSession->SendTag(std::move(tag));
    });
}

HRESULT TVxXMPPConferenceInvite::Get_FromID(WideString* result)
{
    return SafeCall([&] { *result = FFromID; });
}

HRESULT TVxXMPPConferenceInvite::Get_RoomJID(WideString* result)
{
    return SafeCall([&] { *result = FRoomJID; });
}

HRESULT TVxXMPPConferenceInvite::Get_Body(WideString* result)
{
    return SafeCall([&] { *result = FBody; });
}

HRESULT TVxXMPPConferenceInvite::Get_Password(WideString* result)
{
    return SafeCall([&] { *result = FPassword; });
}

} // namespace vx
