// Automation descriptions of the contact family's interfaces, for the
// library's type library. Constant data.
#pragma once

#include "platform/disp/Dispatch.h"

namespace vx {

extern const TypeDesc kTypeIVxXMPPRoster;
extern const TypeDesc kTypeIVxXMPPRosterItem;
extern const TypeDesc kTypeIVxXMPPRosterAddItem;
extern const TypeDesc kTypeIVxXMPPPresence;
extern const TypeDesc kTypeIVxXMPPPrivacy;
extern const TypeDesc kTypeIVxXMPPPrivacyList;
extern const TypeDesc kTypeIVxXMPPPrivacyItem;
extern const TypeDesc kTypeIVxXMPPBookmarkList;
extern const TypeDesc kTypeIVxXMPPBKConference;

} // namespace vx
