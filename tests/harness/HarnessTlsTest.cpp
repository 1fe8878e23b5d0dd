// The harness's server speaks TLS with a certificate for the domain and its
// subdomains that verifies against the harness's own authority, and only against it.
#include "harness/RawConnection.h"
#include "harness/StreamOpening.h"
#include "harness/TlsClient.h"
#include "support/XmppServer.h"

#include <gtest/gtest.h>
#include <openssl/x509_vfy.h>

namespace vxtest {
namespace {

// After TLS the stream starts again: authentication is offered, STARTTLS no longer.
void ExpectFeaturesAfterTls(TlsClient& tls, const XmppServer& server)
{
    // Used after both direct TLS and STARTTLS. The handshake must be complete and the stream not
    // yet opened, since this sends the first header inside TLS.
    tls.Send(ClientStreamHeader(server.Domain()));
    const std::string received = tls.ReadUntil(kFeaturesEnd);
    const StreamOpening opening = StreamOpening::Parse(received);
    ASSERT_TRUE(opening.hasFeatures) << received;
    EXPECT_EQ(opening.HeaderAttribute("from"), server.Domain());
    EXPECT_FALSE(opening.Offers(kStartTls)) << opening.features;
    const auto mechanisms = opening.Mechanisms();
    // SCRAM-SHA-1-PLUS ties the login to the TLS channel, so it can be expected here but not on an
    // unencrypted stream.
    for (const char* wanted : {"PLAIN", "DIGEST-MD5", "SCRAM-SHA-1", "SCRAM-SHA-1-PLUS"})
        EXPECT_TRUE(mechanisms.count(wanted)) << wanted << " missing from " << opening.features;
}

struct NameCase {
    const char* name;
    const char* serverName; // "@" stands for the harness domain, "conference.@" for a subdomain
    bool trustHarnessCa;
    // Holds an OpenSSL X509_V_ code; anything but X509_V_OK also means that the handshake itself
    // must fail.
    long verifyResult;
};

std::string ServerName(const char* pattern, const std::string& domain)
{
    std::string name = pattern;
    // Replaces the first "@" and leaves a pattern without one unchanged: for the domain
    // harness.test, "conference.@" becomes conference.harness.test, while kelvo.example stays as
    // it is.
    if (const auto at = name.find('@'); at != std::string::npos)
        name.replace(at, 1, domain);
    return name;
}

class DirectTlsTest : public testing::TestWithParam<NameCase> {};

TEST_P(DirectTlsTest, VerifiesOnlyTheHarnessNamesAgainstTheHarnessAuthority)
{
    const XmppServer& server = XmppServer::Get();
    const NameCase& c = GetParam();
    RawConnection connection(server.Host(), server.TlsPort());
    // An empty path takes the place of the authority file when the case must not trust the
    // harness.
    TlsClient tls(connection.Fd(), ServerName(c.serverName, server.Domain()),
        c.trustHarnessCa ? server.CaFile() : std::filesystem::path());
    const bool ok = tls.Handshake();
    // Checked before the outcome of the handshake, so a handshake that fails for some other reason
    // does not pass for the expected refusal.
    EXPECT_EQ(tls.VerifyResult(), c.verifyResult) << X509_verify_cert_error_string(tls.VerifyResult());
    // A refused certificate leaves no TLS session to open a stream on, so the negative cases end
    // here.
    if (c.verifyResult != X509_V_OK) {
        EXPECT_FALSE(ok);
        return;
    }
    ASSERT_TRUE(ok) << tls.Error();
    EXPECT_GE(tls.Version(), TLS1_2_VERSION);
    ExpectFeaturesAfterTls(tls, server);
}

// Each negative case changes one thing: the foreign name keeps the trusted authority, and the
// unknown authority keeps the right name. The error code therefore points to a single cause.
INSTANTIATE_TEST_SUITE_P(Names, DirectTlsTest,
    testing::Values(
        NameCase{"Domain", "@", true, X509_V_OK},
        NameCase{"SubdomainByWildcard", "conference.@", true, X509_V_OK},
        NameCase{"ForeignName", "kelvo.example", true, X509_V_ERR_HOSTNAME_MISMATCH},
        NameCase{"UnknownAuthority", "@", false, X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY}),
    [](const testing::TestParamInfo<NameCase>& param) { return std::string(param.param.name); });

struct StartTlsCase {
    const char* name;
    std::uint16_t (XmppServer::*port)() const;
};

class StartTlsTest : public testing::TestWithParam<StartTlsCase> {};

// Plays the upgrade in its fixed order: header, features, request, proceed, handshake. No XML may
// be sent between the request and the handshake.
TEST_P(StartTlsTest, UpgradesToVerifiedTls)
{
    const XmppServer& server = XmppServer::Get();
    RawConnection connection(server.Host(), (server.*GetParam().port)());
    connection.Send(ClientStreamHeader(server.Domain()));
    const std::string features = connection.ReadUntil(kFeaturesEnd);
    ASSERT_TRUE(StreamOpening::Parse(features).Offers(kStartTls)) << features;

    connection.Send("<starttls xmlns='urn:ietf:params:xml:ns:xmpp-tls'/>");
    // The answer is read in plain text to its end, because the next bytes on this connection
    // belong to TLS.
    const std::string answer = connection.ReadUntil("/>");
    ASSERT_NE(answer.find("<proceed xmlns='urn:ietf:params:xml:ns:xmpp-tls'/>"), std::string::npos) << answer;

    // TLS takes over the descriptor that is already connected, so connection must stay alive until
    // the test ends.
    TlsClient tls(connection.Fd(), server.Domain(), server.CaFile());
    ASSERT_TRUE(tls.Handshake()) << tls.Error();
    EXPECT_EQ(tls.VerifyResult(), X509_V_OK);
    ExpectFeaturesAfterTls(tls, server);
}

// Both ports must upgrade in the same way, whether TLS is a choice or a condition.
INSTANTIATE_TEST_SUITE_P(Ports, StartTlsTest,
    testing::Values(StartTlsCase{"Optional", &XmppServer::StartTlsPort},
        StartTlsCase{"Required", &XmppServer::StartTlsRequiredPort}),
    [](const testing::TestParamInfo<StartTlsCase>& param) { return std::string(param.param.name); });

} // namespace
} // namespace vxtest
