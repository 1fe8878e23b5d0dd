// Reading a room's presence stanza and checking room addresses.
#include "REZAVoz/rooms/RoomPresence.h"

#include "REZAVoz/oxel/jid/JabberID.h"
#include "REZAVoz/oxel/session/EnumerationTexts.h"
#include "REZAVoz/oxel/xml/XMLTag.h"
#include "REZAVoz/rooms/RoomsTypes.h"
#include "VxCommon/VxDebug.h"
#include "VxCommon/VxUtils.h"

#include <algorithm>
#include <string>
#include <utility>

namespace vx {

namespace {

// Reads a presence element into a flat TRoomPresenceInfo, and builds and compares room addresses.
// ReadRoomPresence fills in the sender, kind, error, show, status and priority first, then looks
// for the muc#user child and takes the status codes, occupant item and destroy notice from it.
// Error numbers come from StanzaErrorCode, which puts the code attribute before the condition's
// name. MakeRoomJID prepares an address, and FromRoom tests a sender against one. No state is kept
// between calls.
const TXMLTag* ChildNS(const TXMLTag& tag, WideStringView name, WideStringView ns)
{
    for (TXMLTag* child : tag.QueryTags(name))
        if (child->AttributeView(u"xmlns") == ns)
            return child;
    return nullptr;
}

bool HasForbidden(WideStringView text)
{
    return text.find_first_of(u"@/\"'") != WideStringView::npos;
}

// Several conditions share a number, 400 or 404 for example, so the way back from number to
// condition is ambiguous.
constexpr std::pair<WideStringView, std::int32_t> kConditionCodes[] = {
    {u"bad-request", 400}, {u"conflict", 409}, {u"feature-not-implemented", 501}, {u"forbidden", 403},
    {u"gone", 302}, {u"internal-server-error", 500}, {u"item-not-found", 404}, {u"jid-malformed", 400},
    {u"not-acceptable", 406}, {u"not-allowed", 405}, {u"not-authorized", 401}, {u"payment-required", 402},
    {u"policy-violation", 406}, {u"recipient-unavailable", 404}, {u"redirect", 302},
    {u"registration-required", 407}, {u"remote-server-not-found", 404}, {u"remote-server-timeout", 504},
    {u"resource-constraint", 500}, {u"service-unavailable", 503}, {u"subscription-required", 407},
    {u"undefined-condition", 500}, {u"unexpected-request", 400},
};

constexpr WideStringView kStanzasNS = u"urn:ietf:params:xml:ns:xmpp-stanzas";

} // namespace

std::int32_t StanzaErrorCode(const TXMLTag& error)
{
    const WideString code = error.GetAttribute(u"code");
    // A code attribute that is present settles the result: text that is no number, or a negative
    // one, gives -1 without a look at the condition.
    if (!code.empty())
        return VxTryStrToInt(code, -1) >= 0 ? VxTryStrToInt(code, -1) : -1;
    for (const TXMLTag* child : error.ChildTags()) {
        if (child->AttributeView(u"xmlns") != kStanzasNS)
            continue;
        for (const auto& [name, number] : kConditionCodes)
            if (child->Name() == name)
                return number;
    }
    return -1;
}

bool TRoomPresenceInfo::HasStatus(WideStringView code) const
{
    return std::find(statusCodes.begin(), statusCodes.end(), code) != statusCodes.end();
}

TRoomPresenceInfo ReadRoomPresence(const TXMLTag& presence)
{
    TRoomPresenceInfo info;
    info.from = presence.GetAttribute(u"from");
    const size_t slash = info.from.find(u'/');
    if (slash != WideString::npos)
        info.nick = info.from.substr(slash + 1);
    const WideStringView type = presence.AttributeView(u"type");
    if (WideSameText(type, u"error"))
        info.kind = TRoomPresenceKind::Error;
    else if (WideSameText(type, u"unavailable"))
        info.kind = TRoomPresenceKind::Unavailable;
    if (const TXMLTag* error = presence.GetFirstTag(u"error")) {
        info.hasError = true;
        // The number is written back as text, so a bare item-not-found condition shows up as
        // "404".
        const std::int32_t code = StanzaErrorCode(*error);
        if (code >= 0)
            info.errorCode = Utf8ToWide(std::to_string(code));
    }
    if (const TXMLTag* show = presence.GetFirstTag(u"show")) {
        const WideStringView text = show->DataView();
        // The enum values index the array of show texts, so both have to keep the same order.
        // Unknown text leaves XMPPswNone.
        for (int i = XMPPswAway; i <= XMPPswXa; ++i)
            if (text == C_PRESENCE_SHOW_ARRAY[i])
                info.show = static_cast<TVxXMPPPresenceShow>(i);
    }
    info.status = presence.GetBasicText(u"status");
    info.priority = VxTryStrToInt(presence.GetBasicText(u"priority"), 0);
    // XMPP priorities fit one signed byte; a value outside that range is treated as if none was
    // given.
    if (info.priority < -128 || info.priority > 127)
        info.priority = 0;

    // What was read so far stands without this child; the fields below are found only inside it
    // and otherwise keep their defaults.
    const TXMLTag* x = ChildNS(presence, u"x", kMucUserNS);
    if (!x)
        return info;
    info.hasMucUser = true;
    for (TXMLTag* status : x->QueryTags(u"status"))
        info.statusCodes.push_back(status->GetAttribute(u"code"));
    if (const TXMLTag* item = x->GetFirstTag(u"item")) {
        info.hasItem = true;
        info.itemJID = item->GetAttribute(u"jid");
        info.itemRole = item->GetAttribute(u"role");
        info.itemAffiliation = item->GetAttribute(u"affiliation");
        info.itemNick = item->GetAttribute(u"nick");
        // Services name the actor by address or, keeping it hidden, by nickname only.
        if (const TXMLTag* actor = item->GetFirstTag(u"actor")) {
            info.actor = actor->GetAttribute(u"jid");
            if (info.actor.empty())
                info.actor = actor->GetAttribute(u"nick");
        }
        info.reason = item->GetBasicText(u"reason");
    }
    if (const TXMLTag* destroy = x->GetFirstTag(u"destroy")) {
        info.destroyed = true;
        info.destroyReason = destroy->GetBasicText(u"reason");
    }
    return info;
}

std::optional<WideString> MakeRoomJID(WideStringView roomName, WideStringView service)
{
    if (roomName.empty() || service.empty() || HasForbidden(roomName) || HasForbidden(service))
        return std::nullopt;
    WideString node;
    WideString domain;
    // The prepared name is checked again because preparation can fold a look-alike into a
    // forbidden character: compatibility normalisation turns the full-width at sign U+FF20 into a
    // plain "@".
    if (!xmpp_nodeprep(WideString(roomName), node) || node.empty() ||
        !xmpp_nameprep(WideString(service), domain) || domain.empty() || HasForbidden(node))
        return std::nullopt;
    return node + u"@" + domain;
}

// Expects roomJID in the form MakeRoomJID gives; one without "@" matches nothing. For the room
// "tea@hall", the sender "tea@HALL/ann" belongs to it and "Tea@hall" does not.
bool FromRoom(WideStringView from, WideStringView roomJID)
{
    const WideStringView bare = from.substr(0, from.find(u'/'));
    const size_t at = roomJID.find(u'@');
    // The lengths are compared before the cuts: with equal sizes, a position found in roomJID is
    // valid in bare too, where substr would otherwise throw.
    if (at == WideStringView::npos || bare.size() != roomJID.size() || bare.substr(0, at + 1) != roomJID.substr(0, at + 1))
        return false;
    return WideSameText(bare.substr(at + 1), roomJID.substr(at + 1));
}

} // namespace vx
