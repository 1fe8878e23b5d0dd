// A gatherer link for Jingle tests: IQs go to a scripted answer (none by
// default: the exchange fails) and no service is known, so sessions gather
// host candidates only unless a test configures more. Main thread.
#pragma once

#include "REZAVoz/jingle2/net/VxJingle2Transport.h"
#include "platform/com/Errors.h"

#include <functional>

namespace vxtest {

class NoServicesLink : public vx::TVxJingleTranLink {
public:
    using Answer = std::function<std::unique_ptr<vx::TXMLTag>(const vx::WideString& to, const vx::TXMLTag& child)>;
    explicit NoServicesLink(Answer answer = {}) : answer_(std::move(answer)) {}

    std::unique_ptr<vx::TXMLTag> SendSyncIQ(const vx::WideString& to, std::unique_ptr<vx::TXMLTag> child,
                                            int) override
    {
        if (!answer_)
            throw vx::Exception("no IQ in this test");
        return answer_(to, *child);
    }
    std::vector<vx::WideString> QueryServiceSet(const vx::WideString&, const vx::WideString&) override { return {}; }
    vx::WideString ServerDomain() override { return u"kelvo.test"; }

private:
    Answer answer_;
};

} // namespace vxtest
