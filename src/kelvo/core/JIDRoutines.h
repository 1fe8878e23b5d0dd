// The program's JID text routines beyond the framework's split and join:
// showing JIDs shortly, completing login names, checking typed names.
// Main thread only (they read DefaultDomain).
#pragma once

#include "VxCommon/VxUtils.h"

namespace vx::host {

struct TVxXMPPVCardAddr {
    WideString Street;
    WideString ExtAdr;
    WideString Locality;
    WideString Region;
    WideString PCode;
    WideString Country;
};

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
void CheckUserName(WideStringView name);
// The message for a JID that is empty, lacks "@" or holds characters its parts
// may not hold; empty when valid.
WideString ValidateJID(WideStringView jid);
void CheckJID(WideStringView jid);

bool HasInvalidNameChar(WideStringView text);
bool HasInvalidLoginChar(WideStringView text);
bool HasInvalidServerChar(WideStringView text);

} // namespace vx::host
