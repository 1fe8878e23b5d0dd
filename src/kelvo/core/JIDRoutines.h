// The program's JID text routines beyond the framework's split and join:
// showing JIDs shortly, completing login names, checking typed names; and
// the room object of a room on a conference service.
// Main thread only (they read DefaultDomain).
#pragma once

#include "REZAVoz/VxREZAVozrary.h"
#include "VxCommon/VxUtils.h"

#include <functional>

namespace vx::host {

TVxXMPPVCardAddr MakeVCardAddr(const WideString& street, const WideString& extAdr, const WideString& locality,
                               const WideString& region, const WideString& pCode, const WideString& country);

// A JID on DefaultDomain as its user name, with "[resource]" when it has one;
// any other JID unchanged.
WideString DisplayJID(WideStringView jid);
// A name without "@" completed with "@" + DefaultDomain; anything else unchanged.
WideString QualifyJID(WideStringView text);

// The message for a user name that is not 4 to 16 characters from the allowed
// set; empty when valid. The Check forms raise vx::Exception with the message.
WideString ValidateUserName(WideStringView name);
// The validators' texts are the catalogue's keys; the language module sets
// the function that translates them (without one they stay as written).
void SetJIDTextTranslator(std::function<WideString(WideStringView)> translate);
void CheckUserName(WideStringView name);
// The message for a JID that is empty, lacks "@" or holds characters its parts
// may not hold; empty when valid.
WideString ValidateJID(WideStringView jid);
void CheckJID(WideStringView jid);

bool HasInvalidNameChar(WideStringView text);
bool HasInvalidLoginChar(WideStringView text);
bool HasInvalidServerChar(WideStringView text);

// The room object of the room `roomName` on the conference service
// `serviceJID`, set to join with that nickname and password and to ask for no
// discussion history; it is not joined here. The service is asked what it
// offers when the session knows nothing of it yet. None when the service does
// not answer, says nothing of itself or offers no group chat; raises when the
// session (no login), the service or the room (a name that is no address
// part) refuses a later call.
ComPtr<IVxXMPPConferenceRoom> OpenRoom(IVxXMPPSession* session, const WideString& roomName,
                                       const WideString& serviceJID, const WideString& nickName,
                                       const WideString& password);

} // namespace vx::host
