// The candidate gatherer over a scripted session link: STUN and relay look-ups,
// the order of candidates with STUN and a scripted gateway on loopback, and
// the relay probes caught on a loopback socket. Announced addresses other
// than 127.0.0.1 are only written into candidates, never sent to.
#include "FakeGateway.h"
#include "LoopbackUdp.h"
#include "REZAVoz/jingle2/net/NetSwitches.h"
#include "REZAVoz/jingle2/net/VxJingle2Transport.h"
#include "REZAVoz/jingle2/net/VxXMPPUPnPCenter.h"
#include "REZAVoz/oxel/xml/XMLTagParser.h"

#include <gtest/gtest.h>


#include <functional>

namespace vx {
namespace {

// Answers IQs from a script; records what was asked.
class ScriptedLink : public TVxJingleTranLink {
public:
    struct Asked {
        WideString to;
        WideString xml;
    };
    std::vector<Asked> asked;
    // (to, child) -> answer XML, "" for none, "throw" for a failed exchange.
    std::function<std::string(const WideString&, const TXMLTag&)> script = [](auto&, auto&) { return ""; };
    std::vector<WideString> stunServices;
    std::vector<WideString> relayServices;

    // Plays one exchange: the question is recorded first, so one that then fails or goes
    // unanswered still counts in asked. A null result stands for no answer, as opposed to the
    // exception for a failed one.
    std::unique_ptr<TXMLTag> SendSyncIQ(const WideString& to, std::unique_ptr<TXMLTag> child, int) override
    {
        // The child is kept as text because this call owns the tag and destroys it on return.
        asked.push_back({to, child->XML()});
        const std::string answer = script(to, *child);
        if (answer == "throw")
            throw EOleSysError("Ole Error", MakeHResult(0x80049D0C));
        if (answer.empty())
            return nullptr;
        return ParseXML(answer);
    }
    std::vector<WideString> QueryServiceSet(const WideString&, const WideString& type) override
    {
        // Everything but "stun" gets the relay list, and the domain asked about is ignored.
        return type == u"stun" ? stunServices : relayServices;
    }
    WideString ServerDomain() override { return u"kelvo.test"; }

    static std::unique_ptr<TXMLTag> ParseXML(const std::string& text)
    {
        TXMLTagParser parser;
        parser.ParseString(Utf8ToWide(text), u"");
        return parser.popTag();
    }
};

class JingleTranCenterTest : public testing::Test {
protected:
    void TearDown() override
    {
        // Runs after the locals of the test body are gone, a FakeGateway among them, so releasing
        // the centre here cannot count on a gateway still answering.
        ReleaseUPnPCenter();
        NetSwitches::Reset();
    }
    ScriptedLink link;
};

std::vector<std::string> Shape(const TXMLTag& transport)
{
    std::vector<std::string> out;
    for (const TXMLTag* c : transport.ChildTags())
        out.push_back(WideToUtf8(c->GetAttribute(u"type")) + " " + WideToUtf8(c->GetAttribute(u"ip")) + ":" +
                      WideToUtf8(c->GetAttribute(u"port")));
    return out;
}

TEST_F(JingleTranCenterTest, CandidateOrderWithStunAndGateway)
{
    vxtest::FakeGateway gateway;
    vxtest::StunResponder stun;
    // Two made-up local addresses fix the host candidates and their order, whatever interfaces the
    // machine has.
    NetSwitches::SetLocalAddresses(std::vector<std::string>{"10.0.0.5", "192.168.56.1"});
    NetSwitches::SetUPnP(true, {"127.0.0.1", gateway.SsdpPort()});
    NetSwitches::SetStunAllowed(true);
    TVxJingleTranConfig config;
    config.stunEnable = true;
    config.stunServer = "127.0.0.1";
    config.stunPort = stun.Port();
    TVxJingleTranCenter centre(link, config);
    centre.InitStunService();
    EXPECT_TRUE(link.asked.empty()); // the configured server needs no query

    TXMLTag transport(u"transport");
    ComPtr<IDrtpSocket> socket;
    centre.QueryCandidates(transport, socket);
    ASSERT_TRUE(socket);
    ASSERT_TRUE(socket->GetActive());
    const std::string port = std::to_string(socket->GetLocalPort());
    // The expected order is the local addresses as given, then the STUN result, then the gateway's
    // mapping. That last one is also of type host, with the gateway's external address and
    // external port 22000 instead of the socket's port.
    EXPECT_EQ(Shape(transport), (std::vector<std::string>{"host 10.0.0.5:" + port, "host 192.168.56.1:" + port,
                                                           "srflx 127.0.0.1:" + port, "host 203.0.113.9:22000"}));
    for (const TXMLTag* c : transport.ChildTags()) {
        EXPECT_EQ(c->GetAttribute(u"id").size(), 32u);
        EXPECT_EQ(c->GetAttribute(u"component"), u"1");
        EXPECT_EQ(c->GetAttribute(u"foundation"), u"1");
        EXPECT_EQ(c->GetAttribute(u"protocol"), u"udp");
        EXPECT_EQ(c->GetAttribute(u"generation"), u"0");
        EXPECT_EQ(c->GetAttribute(u"network"), u"0");
        EXPECT_EQ(c->GetAttribute(u"priority"), u"");
    }
    {
        // The gateway's HTTP thread changes the table, hence the lock. The scope has to close
        // before the socket is released below, because the gateway needs the same lock to handle
        // the delete request.
        std::lock_guard g(gateway.lock);
        const auto& e = gateway.table.at({"UDP", 22000});
        EXPECT_EQ(e.internalPort, socket->GetLocalPort());
        // Of the two local addresses, the first is the one the mapping points to.
        EXPECT_EQ(e.client, "10.0.0.5");
    }
    // The mapping goes with the socket.
    socket.Reset();
    // There is no waiting here, so the delete request has to be with the gateway by the time the
    // release of the socket returns.
    EXPECT_EQ(gateway.Seen("#DeletePortMapping").size(), 1u);
}

TEST_F(JingleTranCenterTest, WithoutStunTheSocketWalksForAPort)
{
    TVxJingleTranCenter centre(link, TVxJingleTranConfig{});
    TXMLTag transport(u"transport");
    ComPtr<IDrtpSocket> socket;
    centre.QueryCandidates(transport, socket);
    ASSERT_TRUE(socket);
    EXPECT_GE(socket->GetLocalPort(), 10000);
    EXPECT_LE(socket->GetLocalPort(), 20000);
    EXPECT_EQ(Shape(transport), std::vector<std::string>{"host 127.0.0.1:" + std::to_string(socket->GetLocalPort())});
}

TEST_F(JingleTranCenterTest, StunServerLookUps)
{
    const std::string info = "<iq type='result'><query xmlns='google:jingleinfo'><stun>"
                             "<server host='stun.kelvo.test' udp='3479'/></stun></query></iq>";
    // A host without a udp port is only half an answer: the host is kept, but the port has to come
    // from the next look-up.
    const std::string infoNoPort = "<iq type='result'><query xmlns='google:jingleinfo'><stun>"
                                   "<server host='stun.kelvo.test'/></stun></query></iq>";
    const std::string ext = "<iq type='result'><services xmlns='urn:xmpp:extdisco:0'>"
                            "<service host='ext.kelvo.test' port='3480' transport='udp' type='stun'/></services></iq>";
    struct Case {
        const char* name;
        std::string jingleinfo;
        std::string extdisco;
        std::string server;
        std::int32_t port;
        // The number of IQs expected: 1 when the first look-up gives both host and port, 2 when
        // the second one is needed.
        std::size_t queries;
    };
    // The second row mixes its sources: the host stays stun.kelvo.test from the first answer and
    // 3480 comes from the second, whose own host ext.kelvo.test is not used. In the third row the
    // first exchange fails, so both come from the second.
    const Case cases[] = {
        {"jingleinfo answers", info, ext, "stun.kelvo.test", 3479, 1},
        {"jingleinfo without udp, extdisco next", infoNoPort, ext, "stun.kelvo.test", 3480, 2},
        {"jingleinfo fails, extdisco answers", "throw", ext, "ext.kelvo.test", 3480, 2},
        {"extdisco fails: no server", "", "throw", "", 0, 2},
        {"nothing known anywhere", "<iq type='error'/>", "<iq type='error'/>", "", 0, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new link and a new centre for each case, so the count of questions starts at 0 and no
        // server is known from the case before.
        ScriptedLink scripted;
        scripted.stunServices = {u"stun.kelvo.test"};
        // The child's name tells the two look-ups apart: "query" goes to the server's domain, the
        // other to the discovered STUN service. The checks in here run during InitStunService.
        scripted.script = [&](const WideString& to, const TXMLTag& child) {
            if (child.Name() == u"query") {
                EXPECT_EQ(to, u"kelvo.test");
                EXPECT_EQ(child.GetAttribute(u"xmlns"), kNsJingleInfo);
                return c.jingleinfo;
            }
            EXPECT_EQ(to, u"stun.kelvo.test");
            EXPECT_EQ(child.Name(), u"services");
            EXPECT_EQ(child.GetAttribute(u"xmlns"), kNsExtDisco);
            EXPECT_EQ(child.GetAttribute(u"type"), u"stun");
            return c.extdisco;
        };
        TVxJingleTranCenter centre(scripted, TVxJingleTranConfig{});
        EXPECT_NO_THROW(centre.InitStunService());
        EXPECT_EQ(centre.StunServer(), c.server);
        EXPECT_EQ(centre.StunPort(), c.port);
        EXPECT_EQ(scripted.asked.size(), c.queries);
        // Only a found server is tried twice; the rows with port 0 leave nothing known, so they
        // say nothing about repeated questions.
        if (c.port) {
            centre.InitStunService(); // known now: nothing asked again
            EXPECT_EQ(scripted.asked.size(), c.queries);
        }
    }
}

TEST_F(JingleTranCenterTest, RelayCandidateAndProbes)
{
    vxtest::LoopbackUdp relay;
    TVxJingleTranCenter centre(link, TVxJingleTranConfig{});
    TXMLTag transport(u"transport");
    ComPtr<IDrtpSocket> socket;
    // Run while the script still answers nothing; it is here to get a real socket, from which the
    // probes are later sent.
    centre.QueryCandidates(transport, socket);

    std::string answer;
    // Holds answer by reference, so each case below only assigns the variable.
    link.script = [&](const WideString&, const TXMLTag&) { return answer; };
    const std::string portb = std::to_string(relay.port);
    struct Case {
        const char* name;
        std::string answer;
        bool candidate;
    };
    // The last two rows are well formed but carry an address that must be refused: a multicast one
    // and one with three parts. Both name the live relay port, so a probe sent in spite of the
    // refusal to the loopback socket would show up.
    const Case cases[] = {
        {"candidate", "<iq type='result'><query><candidate ip='127.0.0.1' porta='12000' portb='" + portb +
                          "'/></query></iq>", true},
        {"no candidate child", "<iq type='result'><query/></iq>", false},
        {"no answer", "", false},
        {"multicast address", "<iq type='result'><query><candidate ip='224.0.0.1' porta='12000' portb='" + portb +
                                  "'/></query></iq>", false},
        {"broken address", "<iq type='result'><query><candidate ip='127.0.0' porta='12000' portb='" + portb +
                               "'/></query></iq>", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        answer = c.answer;
        // Cleared for each case, so the size of 1 below proves that a single query was sent and
        // not repeated after a bad answer.
        link.asked.clear();
        const auto candidate = centre.QueryProxyCandidate(socket.Get());
        ASSERT_EQ(link.asked.size(), 1u);
        EXPECT_EQ(link.asked[0].to, u""); // no relay service known: no "to"
        // Parsed back into a tag, so the checks don't depend on how attributes are ordered or
        // quoted in the text.
        const auto sent = ScriptedLink::ParseXML(WideToUtf8(link.asked[0].xml));
        EXPECT_EQ(sent->GetAttribute(u"xmlns"), u"http://kelvo.test/protocol/rtpbridge");
        EXPECT_EQ(sent->GetAttribute(u"sid").size(), 32u);
        EXPECT_EQ(sent->ChildTags().Count(), 1);
        EXPECT_TRUE(sent->GetFirstTag(u"candidate"));
        // Drain returns after that much silence. Where probes are expected, 500 ms bridges the
        // gaps between them; where none are, 50 ms keeps the case short.
        const auto probes = relay.Drain(c.candidate ? 500 : 50);
        if (!c.candidate) {
            EXPECT_FALSE(candidate);
            EXPECT_TRUE(probes.empty());
            continue;
        }
        ASSERT_TRUE(candidate);
        EXPECT_EQ(candidate->GetAttribute(u"type"), u"relay");
        EXPECT_EQ(candidate->GetAttribute(u"ip"), u"127.0.0.1");
        EXPECT_EQ(candidate->GetAttribute(u"port"), u"12000");
        ASSERT_EQ(probes.size(), 5u);
        // The port in four bytes, lowest first: 12000 is 0x2EE0 and would give E0 2E 00 00.
        const std::string expect{char(relay.port & 0xFF), char(relay.port >> 8), 0, 0};
        for (const auto& p : probes)
            EXPECT_EQ(p, expect);
    }
    // A failing relay exchange reaches the caller.
    answer = "throw";
    // Differs from InitStunService, which has to swallow the same failure and go on without a
    // server.
    EXPECT_THROW(centre.QueryProxyCandidate(socket.Get()), EOleSysError);
}

TEST_F(JingleTranCenterTest, RelayServiceFromSettingsOrDiscovery)
{
    link.relayServices = {u"rtp.kelvo.test", u"rtp2.kelvo.test"};
    {
        TVxJingleTranCenter centre(link, TVxJingleTranConfig{});
        centre.InitRtpBridge();
        // Of several relay services discovered, the first is taken.
        EXPECT_EQ(centre.ReplyService(), u"rtp.kelvo.test");
    }
    TVxJingleTranConfig config;
    config.proxyEnable = true;
    config.proxyServer = u"relay.kelvo.test";
    config.relayNamespace = u"urn:example:relay";
    TVxJingleTranCenter centre(link, config);
    // The default script gives no answer, so no probes follow and a null socket will do; only the
    // question matters here.
    centre.QueryProxyCandidate(nullptr);
    ASSERT_EQ(link.asked.size(), 1u);
    // The configured server is used although discovery on this link would offer two others, and
    // the configured namespace replaces the one built from the domain.
    EXPECT_EQ(link.asked[0].to, u"relay.kelvo.test");
    EXPECT_NE(link.asked[0].xml.find(u"urn:example:relay"), WideString::npos);
}

} // namespace
} // namespace vx
