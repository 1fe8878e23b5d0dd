// What the answers to peers' queries ask of the contact family about the
// current login. Main thread only.
#pragma once

#include "REZAVoz/VxREZAVozrary.h"

namespace vx {

// The subscription the login's roster holds for the address (resource
// ignored); XMPPssNone when it is not listed or nobody is logged in.
TVxXMPPSubscriptionState RosterSubscription(const WideString& jid);
// The own presence is hidden from the address: the user is invisible and the
// address (or its bare form) had no directed presence of ours.
bool HiddenByInvisibility(const WideString& jid);
// While invisible: lets our presence reach the address through the list that
// hides us, or holds it back again; nothing while visible. Waits for the server.
void ShowWhileHidden(const WideString& jid, bool shown);

} // namespace vx
