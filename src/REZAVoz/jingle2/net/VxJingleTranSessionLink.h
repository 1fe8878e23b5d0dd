// The gatherer's link to the logged-in session: synchronous IQs through the
// service objects' IQ object, the discovered services and the core
// session's server name. Main thread
// (synchronous IQs pump the main thread's loop).
#pragma once

#include "REZAVoz/jingle2/net/VxJingle2Transport.h"

namespace vx {

class TVxJingleTranSessionLink : public TVxJingleTranLink {
public:
    std::unique_ptr<TXMLTag> SendSyncIQ(const WideString& to, std::unique_ptr<TXMLTag> child,
                                        int timeoutSeconds) override;
    // The addresses of the login's discovered entities with that identity.
    std::vector<WideString> QueryServiceSet(const WideString& category, const WideString& type) override;
    WideString ServerDomain() override;
};

} // namespace vx
