// Automation descriptions of the publish-subscribe family's interfaces, for
// the library's type library. Constant data.
#pragma once

#include "platform/disp/Dispatch.h"

namespace vx {

extern const TypeDesc kTypeIVxXMPPPubSub;
extern const TypeDesc kTypeIVxXMPPPubSubNode;
extern const TypeDesc kTypeIVxXMPPPubSubEntry;
extern const TypeDesc kTypeIVxXMPPPubSubAtomEntry;
extern const TypeDesc kTypeIVxXMPPPubSubRss2Entry;
extern const TypeDesc kTypeIVxXMPPPubSubItem;
extern const TypeDesc kTypeIVxXMPPPubSubItemList;

} // namespace vx
