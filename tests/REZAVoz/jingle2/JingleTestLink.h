// A gatherer link for Jingle tests: no IQ is answered and no service is
// known, so sessions gather host candidates only. Main thread.
#pragma once

#include "REZAVoz/jingle2/net/VxJingle2Transport.h"
#include "platform/com/Errors.h"

namespace vxtest {

class NoServicesLink : public vx::TVxJingleTranLink {
public:
    std::unique_ptr<vx::TXMLTag> SendSyncIQ(const vx::WideString&, std::unique_ptr<vx::TXMLTag>, int) override
    {
        throw vx::Exception("no IQ in this test");
    }
    std::vector<vx::WideString> QueryServiceSet(const vx::WideString&, const vx::WideString&) override { return {}; }
    vx::WideString ServerDomain() override { return u"kelvo.test"; }
};

} // namespace vxtest
