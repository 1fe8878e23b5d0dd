// The harness's server answers a client stream header on each unencrypted port
// with the features that port is configured for.
#include "harness/RawConnection.h"
#include "harness/StreamOpening.h"
#include "support/XmppServer.h"

#include <gtest/gtest.h>

namespace vxtest {
namespace {

struct PortCase {
    const char* name;
    // A pointer to the getter, not a port number: the parameters are built before the tests run,
    // and the number is asked for inside the test.
    std::uint16_t (XmppServer::*port)() const;
    bool startTls;         // STARTTLS offered
    bool startTlsRequired; // and required, so nothing else is offered before it
};

class StreamFeaturesTest : public testing::TestWithParam<PortCase> {};

// Runs once per port. The header is checked first, then STARTTLS, and the login mechanisms only
// where the port does not insist on TLS.
TEST_P(StreamFeaturesTest, AnswersTheHeaderWithThePortsFeatures)
{
    const XmppServer& server = XmppServer::Get();
    const PortCase& port = GetParam();
    // The parentheses around the member access are required, because a call binds tighter than the
    // .* operator.
    RawConnection connection(server.Host(), (server.*port.port)());
    connection.Send(ClientStreamHeader(server.Domain()));
    const std::string received = connection.ReadUntil(kFeaturesEnd);
    const StreamOpening opening = StreamOpening::Parse(received);

    // Fatal, since the attribute checks below mean nothing without a header; the raw text is
    // printed to show what came instead.
    ASSERT_FALSE(opening.header.empty()) << received;
    EXPECT_EQ(opening.HeaderAttribute("from"), server.Domain());
    EXPECT_EQ(opening.HeaderAttribute("version"), "1.0");
    EXPECT_FALSE(opening.HeaderAttribute("id").empty());
    ASSERT_TRUE(opening.hasFeatures) << received;

    // Compared with the expected value in both directions, so a plain port that starts to offer
    // STARTTLS fails as well.
    EXPECT_EQ(opening.Offers(kStartTls), port.startTls) << opening.features;
    // With TLS required, no mechanism may be offered yet, so the checks for mechanisms and
    // registration are skipped.
    if (port.startTlsRequired) {
        EXPECT_TRUE(opening.Offers("<required/>")) << opening.features;
        EXPECT_TRUE(opening.Mechanisms().empty()) << opening.features;
        return;
    }
    const auto mechanisms = opening.Mechanisms();
    for (const char* wanted : {"DIGEST-MD5", "PLAIN", "SCRAM-SHA-1"})
        EXPECT_TRUE(mechanisms.count(wanted)) << wanted << " missing from " << opening.features;
    EXPECT_FALSE(mechanisms.count("X-OAUTH2")) << opening.features;
    // In-band registration (open to loopback) and legacy authentication.
    EXPECT_TRUE(opening.Offers("<register xmlns='http://jabber.org/features/iq-register'/>")) << opening.features;
    EXPECT_TRUE(opening.Offers("<auth xmlns='http://jabber.org/features/iq-auth'/>")) << opening.features;
}

// The name of a case becomes part of the test name, so it must be unique and made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Ports, StreamFeaturesTest,
    testing::Values(
        PortCase{"PlainOnly", &XmppServer::PlainPort, false, false},
        PortCase{"StartTlsOptional", &XmppServer::StartTlsPort, true, false},
        PortCase{"StartTlsRequired", &XmppServer::StartTlsRequiredPort, true, true}),
    [](const testing::TestParamInfo<PortCase>& param) { return std::string(param.param.name); });

// The prefix makes a domain that differs from the server's own. The refusal is a stream error that
// ends the stream, so the test reads up to the closing tag and not to the features.
TEST(StreamHeaderTest, ForeignDomainGetsHostUnknown)
{
    const XmppServer& server = XmppServer::Get();
    RawConnection connection(server.Host(), server.PlainPort());
    connection.Send(ClientStreamHeader("not-" + server.Domain()));
    const std::string received = connection.ReadUntil("</stream:stream>");
    EXPECT_NE(received.find("<host-unknown"), std::string::npos) << received;
    EXPECT_EQ(received.find("<stream:features>"), std::string::npos) << received;
}

} // namespace
} // namespace vxtest
