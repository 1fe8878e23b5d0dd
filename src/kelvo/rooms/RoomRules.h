// What the room dialogs share: the group-chat feature, the conference
// services of the own server. Main thread only.
#pragma once

#include "platform/text/WideString.h"

#include <vector>

namespace vx::host {

inline constexpr const char16_t* kMucFeature = u"http://jabber.org/protocol/muc";

// The JIDs of the own server's sub-services that offer group chat, in the
// server's order; none while logged out.
std::vector<WideString> ConferenceServices();

} // namespace vx::host
