// The stanzas the program sends to the organisation's workgroup and apps
// services, and the ids they carry. Main thread only (the id counters).
#pragma once

#include "platform/text/WideString.h"

namespace vx::host {

inline constexpr char16_t kWorkgroupNamespace[] = u"http://jabber.org/protocol/workgroup";
// The fixed resource the services are told (not the session's own).
inline constexpr char16_t kWorkgroupClientResource[] = u"/kelvo";

// "http://" + DefaultDomain + "/protocol/apps".
WideString AppsNamespace();
// "workgroup." and "apps." + DefaultDomain.
WideString WorkgroupService();
WideString AppsService();

// The prefix, the decimal process id, "_" and the prefix's own counter,
// increased before use (the first id of a run ends in "_1").
WideString NextStanzaId(WideStringView prefix);

// Attributes in the order the services expect; values escaped.
WideString WorkgroupListQuery(WideStringView id, WideStringView ownBareJID);
// The agent joins (available) or leaves ("unavailable") the workgroup's queue.
WideString WorkgroupPresence(WideStringView id, WideStringView workgroupJID, bool leave);
WideString AppsListQuery(WideStringView id, WideStringView ownBareJID);
// Starts an app; the certificate (the login password) goes only when given.
WideString StartAppPresence(WideStringView id, WideStringView appJID, const WideString* certificate);

} // namespace vx::host
