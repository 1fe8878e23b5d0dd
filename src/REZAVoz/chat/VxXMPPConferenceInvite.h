// TVxXMPPConferenceInvite: a room invitation as it arrived (inviter, room,
// reason, password), with which the user can decline it through the room.
// Main thread only.
#pragma once

#include "REZAVoz/VxREZAVozrary.h"
#include "REZAVoz/session/VxModuleObject.h"
#include "VxCommon/VxComObj.h"

namespace vx {

class TXMLTag;

class TVxXMPPConferenceInvite : public VxImplements<TVxDispatchObject, IVxXMPPConferenceInvite> {
public:
    // Reads a message carrying a muc#user "x"; anything else leaves it empty.
    // The inviter the "invite" names is taken only from a room (see
    // IsInvitingRoomAddress); from anyone else the sender is the inviter.
    void ParserTag(const TXMLTag& message);

    HRESULT Declines(const WideString& valReason) override;
    HRESULT Get_FromID(WideString* result) override;
    HRESULT Get_RoomJID(WideString* result) override;
    HRESULT Get_Body(WideString* result) override;
    HRESULT Get_Password(WideString* result) override;

private:
    WideString FFromID;
    WideString FRoomJID;
    WideString FBody;
    WideString FPassword;
    TVxModuleObject FModuleObject;
};

// A bare address on one of the login's discovered group-chat services
// (identity "conference"/"text").
bool IsConferenceRoomAddress(const WideString& jid);
// Whether a room invitation from this sender is a room's: one of the rooms
// above, or, while the login knows no group-chat service yet, a bare address
// with a name on a domain other than the account's.
bool IsInvitingRoomAddress(const WideString& jid);

} // namespace vx
