// The session link over TVxXMPPIQ and MainSession.
#include "REZAVoz/jingle2/net/VxJingleTranSessionLink.h"

#include "REZAVoz/oxel/session/JabberSession.h"
#include "REZAVoz/session/VxXMPPIQ.h"

namespace vx {

std::unique_ptr<TXMLTag> TVxJingleTranSessionLink::SendSyncIQ(const WideString& to, std::unique_ptr<TXMLTag> child,
                                                              int timeoutSeconds)
{
    TVxXMPPIQ iq;
    iq.SetToJID(to);
    iq.SetIQType(XMPPiqGet);
    iq.SetTimeOut(timeoutSeconds);
    iq.SetQueryTag(std::move(child));
    TXMLTag* answer = iq.SendSync();
    return answer ? std::make_unique<TXMLTag>(*answer) : nullptr;
}

std::vector<WideString> TVxJingleTranSessionLink::QueryServiceSet(const WideString&, const WideString&)
{
    return {};
}

WideString TVxJingleTranSessionLink::ServerDomain()
{
    return MainSession ? MainSession->GetServer() : WideString();
}

} // namespace vx
