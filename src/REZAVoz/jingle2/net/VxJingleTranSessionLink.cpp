// The session link over TVxXMPPIQ, MainSession and the session's table of families.
#include "REZAVoz/jingle2/net/VxJingleTranSessionLink.h"

#include "REZAVoz/oxel/session/JabberSession.h"
#include "REZAVoz/session/VxXMPPIQ.h"
#include "REZAVoz/session/VxXMPPSessionParts.h"

namespace vx {

// Adapts the gatherer's three requests to the running session: a blocking "get" IQ, a lookup of
// discovered services and the server's name.
std::unique_ptr<TXMLTag> TVxJingleTranSessionLink::SendSyncIQ(const WideString& to, std::unique_ptr<TXMLTag> child,
                                                              int timeoutSeconds)
{
    TVxXMPPIQ iq;
    iq.SetToJID(to);
    iq.SetIQType(XMPPiqGet);
    iq.SetTimeOut(timeoutSeconds);
    iq.SetQueryTag(std::move(child));
    TXMLTag* answer = iq.SendSync();
    // The caller gets a copy of its own, which outlives the local iq; no answer stays null.
    return answer ? std::make_unique<TXMLTag>(*answer) : nullptr;
}

std::vector<WideString> TVxJingleTranSessionLink::QueryServiceSet(const WideString& category, const WideString& type)
{
    const auto& query = SessionParts().QueryServiceSet;
    // The lookup function may be unset; that counts as no services found.
    return query ? query(category, type) : std::vector<WideString>();
}

WideString TVxJingleTranSessionLink::ServerDomain()
{
    // Empty while there is no session.
    return MainSession ? MainSession->GetServer() : WideString();
}

} // namespace vx
