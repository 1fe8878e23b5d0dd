#include "REZAVoz/chat/VxXMPPConferenceInvite.h"

#include "REZAVoz/oxel/session/JabberSession.h"
#include "REZAVoz/session/VxXMPPSessionParts.h"
#include "REZAVoz/oxel/jid/JabberID.h"

#include <algorithm>

namespace vx {

bool IsConferenceRoomAddress(const WideString& jid)
{
    // A room is a bare address (a name at a service, no resource) on one of
    // the login's discovered group-chat services.
    const TJabberID address(jid);
    if (jid.empty() || !address.resource().empty() || address.user().empty() || jid.find(u'/') != WideString::npos)
        return false;
    const auto& services = SessionParts().QueryServiceSet;
    if (!services)
        return false;
    const WideString& domain = address.domain();
    const std::vector<WideString> conferences = services(u"conference", u"text");
    // The list holds every entity discovered as a group chat: the services,
    // and the rooms the login asked about (a room's own entry names its
    // service's domain).
    return std::any_of(conferences.begin(), conferences.end(), [&](const WideString& service) {
        return WideSameText(TJabberID(service).domain(), domain);
    });
}

bool IsInvitingRoomAddress(const WideString& jid)
{
    if (IsConferenceRoomAddress(jid))
        return true;
    // Until the login has found its group-chat services (a room's invitation
    // kept offline arrives right after the login), a bare address with a name
    // on another domain than the account's is taken for a room: an account
    // sends from its full or bare address on the accounts' domain, never from
    // a service's.
    const auto& services = SessionParts().QueryServiceSet;
    if (services && !services(u"conference", u"text").empty())
        return false;
    const TJabberID address(jid);
    if (jid.empty() || !address.resource().empty() || address.user().empty() || jid.find(u'/') != WideString::npos)
        return false;
    return MainSession && !WideSameText(address.domain(), MainSession->GetServer());
}

void TVxXMPPConferenceInvite::ParserTag(const TXMLTag& message)
{
    const TXMLTag* x = message.QueryXPTag(u"/message/x[@xmlns=\"http://jabber.org/protocol/muc#user\"]");
    if (!x)
        return;
    FRoomJID = message.GetAttribute(u"from");
    // The room names the inviter; anyone else's word for who invited is not
    // taken: the sender itself is named.
    const WideString inviter = x->QueryXPData(u"/x/invite@from");
    FFromID = IsInvitingRoomAddress(FRoomJID) ? inviter : FRoomJID;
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
