// The SRV look-up of the session's server: runs on a thread of its own and
// is reported on the main thread as the session event "/session/dns" with a
// "dns" element (freed after the event; listeners copy what they keep).
#pragma once

#include "REZAVoz/oxel/xml/XMLTag.h"
#include "platform/net/SrvLookup.h"

#include <functional>
#include <memory>
#include <string>

namespace vx {

// The session's event entry: event text and element.
using TDNSEventHandler = std::function<void(const std::string& event, TXMLTag* tag)>;

// "dns" with type "srv" (or "a" for port 0), "ip" and "port" for a found
// record, followed by one "target" child per record in the order to try
// them; type "failed" otherwise, with noservice="1" when the domain says it
// offers no XMPP service (a lone "." target).
std::unique_ptr<TXMLTag> MakeDNSResultTag(const SrvLookupResult& result);

// Starts one look-up and returns at once; the host name is nameprepped.
void GetSRVAsync(TDNSEventHandler session, const std::string& srvName, const WideString& hostName,
                 SrvLookupOptions options = {});

} // namespace vx
