// What the contact dialogs share: the session's roster and its items, the
// group a typed group text stands for, and whether a contact may be added
// again. Main thread only.
#pragma once

#include "REZAVoz/VxREZAVozrary.h"
#include "kelvo/roster/RosterRules.h"

namespace vx::host {

// The session's roster while logged in; none otherwise.
ComPtr<IVxXMPPRoster> SessionRoster();
// The roster's item of the JID (resources ignored); none for a stranger or
// while logged out.
ComPtr<IVxXMPPRosterItem> FindRosterItem(const WideString& jid);

// The group a typed group text stands for: the translated "normal" and
// "General" are no group, the translated "block" is "block"; anything else
// (an empty text too) as written.
WideString GroupOfText(WideStringView text);

// What adding a contact that may be listed already comes to.
enum class TVxAddAction {
    Add,       // add it (or give it the further group)
    WarnExists, // "User already exists", nothing added
    Nothing,    // neither added nor reported
};

// `listed`: the contact is in the roster, in the groups `groups` (empty:
// General); `onlyOnce`: option\addrosteronlyonce; `group`: the group it
// would be added to. Groups compare without regard to letter case; the
// empty group is General.
TVxAddAction AddAction(bool listed, const TVxGroupList& groups, bool onlyOnce, WideStringView group);

} // namespace vx::host
