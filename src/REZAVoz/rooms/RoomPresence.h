// What a room's presence stanza says of an occupant, read once from the
// element: the kind, the nickname, the error code, the status codes, the
// occupant item (real address, role, affiliation, actor, reason), a destroy
// notice, and the occupant's show, status and priority; and the room-address
// checks the rooms use. Pure functions, any thread.
#pragma once

#include "REZAVoz/contacts/ContactsTypes.h"
#include "REZAVoz/rooms/RoomsTypes.h"

#include <optional>
#include <vector>

namespace vx {

class TXMLTag;

enum class TRoomPresenceKind { Available, Unavailable, Error };

struct TRoomPresenceInfo {
    TRoomPresenceKind kind = TRoomPresenceKind::Available;
    WideString from;   // the sender as sent
    WideString nick;   // the sender's resource part (empty when there is none)
    WideString errorCode; // the "code" text of the "error" child
    bool hasError = false;
    bool hasMucUser = false; // a muc#user "x" child
    std::vector<WideString> statusCodes;
    bool hasItem = false;
    WideString itemJID;
    WideString itemRole;
    WideString itemAffiliation;
    WideString itemNick; // a new nickname (status 303)
    WideString actor;
    WideString reason;
    bool destroyed = false;
    WideString destroyReason;
    TVxXMPPPresenceShow show = XMPPswNone;
    WideString status;
    std::int32_t priority = 0;

    bool HasStatus(WideStringView code) const;
};

TRoomPresenceInfo ReadRoomPresence(const TXMLTag& presence);

// The number of an "error" element: its "code" attribute, or for a service
// that sends only the defined condition, the number that condition stands
// for (XEP-0086); -1 when neither says one.
std::int32_t StanzaErrorCode(const TXMLTag& error);

// The room address for a room name on a service, prepared ("name@service",
// both parts in their prepared form), or none when the name is empty, holds
// "@", "/", a quote or a character the address rules refuse, or the service
// is no plain domain.
std::optional<WideString> MakeRoomJID(WideStringView roomName, WideStringView service);

// The sender belongs to the room: its bare part is the room address exactly
// (the service part without regard to letter case).
bool FromRoom(WideStringView from, WideStringView roomJID);

} // namespace vx
