// The gatherer over the session link against the harness's ejabberd: a core
// session of alice stands as the library's session, the server's STUN
// listener is the configured STUN server, and bob answers the relay request,
// whose probes a loopback socket catches.
#include "LoopbackUdp.h"
#include "REZAVoz/jingle2/net/NetSwitches.h"
#include "REZAVoz/jingle2/net/VxJingleTranSessionLink.h"
#include "REZAVoz/jingle2/net/VxXMPPUPnPCenter.h"
#include "REZAVoz/session/CorePeer.h"
#include "REZAVoz/session/XmppHost.h"
#include "support/XmppServer.h"

#include <gtest/gtest.h>

namespace vx {
namespace {

// MainSession is a global pointer into alice, so it is valid only between SetUp and TearDown; the
// link under test is built by the fixture before it is set.
class GatherServerTest : public testing::Test {
protected:
    void SetUp() override
    {
        // Set before alice is created, since OpenSSL takes its default trusted certificates from
        // the file named here. The 1 replaces a value already in the environment.
        setenv("SSL_CERT_FILE", vxtest::XmppServer::Get().CaFile().c_str(), 1);
        alice = std::make_unique<vxtest::CorePeer>("alice", "gather");
        MainSession = &alice->js;
    }
    void TearDown() override
    {
        // Cleared before alice goes, so the global never points at a destroyed session.
        MainSession = nullptr;
        alice.reset();
        // The UPnP centre and the switches outlive a single test, so they are put back here for
        // the next one.
        ReleaseUPnPCenter();
        NetSwitches::Reset();
    }
    MessageLoop loop;
    std::unique_ptr<vxtest::CorePeer> alice;
    TVxJingleTranSessionLink link;
};

TEST_F(GatherServerTest, StunInformationQueryAndTheConfiguredServer)
{
    EXPECT_EQ(link.ServerDomain(), u"kelvo.test");
    {
        // The server knows no STUN information query: no server, no failure.
        TVxJingleTranCenter centre(link, TVxJingleTranConfig{});
        // The default configuration names no STUN server, so the centre has to ask over the link,
        // and an answer that gives none must leave it empty without an exception.
        EXPECT_NO_THROW(centre.InitStunService());
        EXPECT_EQ(centre.StunServer(), "");
    }
    NetSwitches::SetStunAllowed(true);
    TVxJingleTranConfig config;
    config.stunEnable = true;
    config.stunServer = "127.0.0.1";
    config.stunPort = vxtest::XmppServer::Get().StunPort();
    TVxJingleTranCenter centre(link, config);
    centre.InitStunService();
    TXMLTag transport(u"transport");
    ComPtr<IDrtpSocket> socket;
    centre.QueryCandidates(transport, socket);
    ASSERT_TRUE(socket);
    const WideString port = Utf8ToWide(std::to_string(socket->GetLocalPort()));
    const auto candidates = transport.ChildTags();
    // No UPnP is switched on and no relay is asked here, so exactly the host candidate and the one
    // learned by STUN are expected, in that order.
    ASSERT_EQ(candidates.Count(), 2);
    EXPECT_EQ(candidates.Tags(0)->GetAttribute(u"type"), u"host");
    EXPECT_EQ(candidates.Tags(1)->GetAttribute(u"type"), u"srflx");
    EXPECT_EQ(candidates.Tags(1)->GetAttribute(u"ip"), u"127.0.0.1");
    // No address translation lies between the socket and a server on loopback, so the mapped port
    // is the socket's own local port.
    EXPECT_EQ(candidates.Tags(1)->GetAttribute(u"port"), port);
}

TEST_F(GatherServerTest, RelayAnsweredByAnotherAccount)
{
    vxtest::CorePeer bob("bob", "relay");
    vxtest::LoopbackUdp relay;
    int asked = 0;
    bob.js.RegisterCallback("/packet/iq[@type=\"get\"]/query[@xmlns=\"http://kelvo.test/protocol/rtpbridge\"]",
                            {[&](const std::string&, TXMLTag* iq) {
                                ++asked;
                                // The reply repeats the request's id and goes back to its sender;
                                // without both, the waiting exchange could not be matched to it.
                                bob.Send(u"<iq type='result' id='" + iq->GetAttribute(u"id") + u"' to='" +
                                         iq->GetAttribute(u"from") +
                                         u"'><query xmlns='http://kelvo.test/protocol/rtpbridge'>"
                                         u"<candidate ip='127.0.0.1' porta='12000' portb='" +
                                         Utf8ToWide(std::to_string(relay.port)) + u"'/></query></iq>");
                            }});
    TVxJingleTranConfig config;
    config.proxyEnable = true;
    // The full JID sends the query to this very session of bob; an IQ to the bare JID would be
    // handled by the server on his behalf.
    config.proxyServer = bob.FullJid();
    TVxJingleTranCenter centre(link, config);
    TXMLTag transport(u"transport");
    ComPtr<IDrtpSocket> socket;
    centre.QueryCandidates(transport, socket);
    const auto candidate = centre.QueryProxyCandidate(socket.Get());
    EXPECT_EQ(asked, 1);
    ASSERT_TRUE(candidate);
    EXPECT_EQ(candidate->GetAttribute(u"type"), u"relay");
    // The two ports have different uses: porta is announced in the candidate, while portb, the
    // loopback socket's port here, is where the probes go.
    EXPECT_EQ(candidate->GetAttribute(u"port"), u"12000");
    const auto probes = relay.Drain(500);
    ASSERT_EQ(probes.size(), 5u);
    // Each probe is the relay port in four bytes, lowest first: port 40000 is 0x9C40 and gives 40
    // 9C 00 00.
    for (const auto& p : probes)
        EXPECT_EQ(p, (std::string{char(relay.port & 0xFF), char(relay.port >> 8), 0, 0}));
}

} // namespace
} // namespace vx
