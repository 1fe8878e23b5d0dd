/*
 * Checks SRV lookups from the raw result to the tag a caller receives. One test turns ready-made
 * results into tags and compares their XML as text. The others run an asynchronous lookup against
 * a fake DNS server and pump the loop until the callback has filled an optional. The callback is
 * expected on the main thread, so what it writes needs no lock.
 */
#include "REZAVoz/oxel/stream/DNSResolver.h"
#include "platform/loop/MessageLoop.h"
#include "platform/net/FakeDns.h"

#include <gtest/gtest.h>

#include <optional>

using namespace vx;
using namespace vxtest;
using namespace std::chrono_literals;

namespace {

WideString Xml(const TXMLTag& tag)
{
    WideString out;
    tag.AppendXML(out);
    return out;
}

SrvLookupOptions Only(const FakeDns& dns)
{
    SrvLookupOptions o;
    o.servers = {dns.Address()};
    o.timeout = 200ms;
    // A constant draw takes chance out of the lookup, so a run can be repeated.
    o.random = [](std::uint32_t) { return 0u; };
    return o;
}

} // namespace

TEST(DNSResolver, ResultElements)
{
    struct Case {
        const char* name;
        SrvLookupResult result;
        const char16_t* xml; // attributes come out sorted
    };
    SrvLookupResult found;
    found.found = true;
    found.host = "a.example.test";
    found.port = 5222;
    // Only host and port of a target reach the XML, in list order; the two leading numbers do not
    // show.
    found.targets = {{0, 0, 5222, "a.example.test"}, {10, 0, 5269, "b.example.test"}};
    SrvLookupResult none;
    none.noService = true;
    const Case cases[] = {
        {"found", found,
         u"<dns ip=\"a.example.test\" port=\"5222\" type=\"srv\"><target ip=\"a.example.test\" port=\"5222\"/>"
         u"<target ip=\"b.example.test\" port=\"5269\"/></dns>"},
        {"failed", SrvLookupResult{}, u"<dns type=\"failed\"/>"},
        {"no service", none, u"<dns noservice=\"1\" type=\"failed\"/>"},
    };
    for (const auto& c : cases) {
        const auto tag = MakeDNSResultTag(c.result);
        EXPECT_EQ(Xml(*tag), c.xml) << c.name;
    }
}

TEST(DNSResolver, LookupFiresSessionDnsOnTheMainThread)
{
    MessageLoop loop;
    FakeDns dns(FakeDns::Mode::Answer, {{5, 0, 5223, "xmpp.example.test"}});
    // Empty until the callback runs, so it also tells PumpUntil when to stop.
    std::optional<std::string> event;
    WideString type, ip, port;
    GetSRVAsync(
        [&](const std::string& e, TXMLTag* tag) {
            EXPECT_TRUE(loop.IsMainThread());
            event = e;
            type = tag->GetAttribute(u"type");
            ip = tag->GetAttribute(u"ip");
            port = tag->GetAttribute(u"port");
        },
        "_XMPP-client._tcp.Example.Test", u"Example.Test", Only(dns));
    ASSERT_TRUE(loop.PumpUntil([&] { return event.has_value(); }, 10s));
    EXPECT_EQ(*event, "/session/dns");
    EXPECT_EQ(type, u"srv");
    EXPECT_EQ(ip, u"xmpp.example.test");
    EXPECT_EQ(port, u"5223");
    // Exactly one question went out, in lower case although the name was passed in mixed case.
    EXPECT_EQ(dns.Questions(), (std::vector<std::string>{"_xmpp-client._tcp.example.test"}));
}

TEST(DNSResolver, FailedLookupFiresFailed)
{
    MessageLoop loop;
    FakeDns dns(FakeDns::Mode::ServerFailure);
    std::optional<WideString> xml;
    GetSRVAsync([&](const std::string&, TXMLTag* tag) { xml = Xml(*tag); }, "_xmpp-client._tcp.example.test",
                u"example.test", Only(dns));
    ASSERT_TRUE(loop.PumpUntil([&] { return xml.has_value(); }, 10s));
    EXPECT_EQ(*xml, u"<dns type=\"failed\"/>");
}
