// The gatherer's link to the logged-in session: synchronous IQs through the
// service objects' IQ object and the core session's server name. Main thread
// (synchronous IQs pump the main thread's loop).
#pragma once

#include "REZAVoz/jingle2/net/VxJingle2Transport.h"

namespace vx {

class TVxJingleTranSessionLink : public TVxJingleTranLink {
public:
    std::unique_ptr<TXMLTag> SendSyncIQ(const WideString& to, std::unique_ptr<TXMLTag> child,
                                        int timeoutSeconds) override;
    // The discovered-service cache is not part of this build yet: no services.
    std::vector<WideString> QueryServiceSet(const WideString& category, const WideString& type) override;
    WideString ServerDomain() override;
};

} // namespace vx
