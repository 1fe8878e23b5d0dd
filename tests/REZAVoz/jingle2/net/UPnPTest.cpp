// UPnP port mapping against a scripted gateway on loopback: the mapping walk,
// SSDP answers, descriptions and the SOAP envelopes gateways write.
#include "FakeGateway.h"
#include "REZAVoz/jingle2/net/NetSwitches.h"
#include "REZAVoz/jingle2/net/Soap.h"
#include "REZAVoz/jingle2/net/UPnP.h"
#include "REZAVoz/jingle2/net/VxXMPPUPnPCenter.h"

#include <gtest/gtest.h>

#include <chrono>

namespace vx {
namespace {

using vxtest::ElementText;
using vxtest::FakeGateway;

using namespace std::chrono_literals;

// The gateway answers a search at once, on loopback: the search listens for a
// tenth of a second once it has answered (not half a second), and one second
// for a first answer.
class UPnPTest : public testing::Test {
protected:
    void SetUp() override { NetSwitches::SetUPnP(true, {"127.0.0.1", gateway.SsdpPort(), 100ms, 1000ms}); }
    void TearDown() override { NetSwitches::Reset(); }
    FakeGateway gateway;
};

TEST_F(UPnPTest, MappingWalk)
{
    struct Case {
        const char* name;
        std::vector<std::pair<std::int32_t, std::string>> before; // UDP entries already on the gateway
        std::vector<std::int32_t> internalPorts;                  // UDP requests in turn
        std::vector<std::int32_t> expect;
        std::int32_t entryFault = 0;
        bool allForeign = false;
    };
    const Case cases[] = {
        {"free", {}, {5000}, {22000}},
        {"22000 foreign", {{22000, "192.168.1.77"}}, {5000}, {22001}},
        {"second request gets its own port", {}, {5000, 5001}, {22000, 22001}},
        {"own entry for the same internal port is renewed", {{22000, "127.0.0.1"}}, {5000}, {22000}},
        {"all taken", {}, {5000, 5001}, {0, 0}, 0, true},
        {"another fault ends the walk", {}, {5000}, {0}, 501},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::lock_guard g(gateway.lock);
            gateway.table.clear();
            gateway.requests.clear();
            for (const auto& [port, client] : c.before)
                gateway.table[{"UDP", port}] = {client, 5000, 0, "x"};
            gateway.entryFault = c.entryFault;
            gateway.allForeign = c.allForeign;
        }
        auto centre = std::make_shared<TVxUPnPCenter>();
        ASSERT_TRUE(centre->HasGateway());
        EXPECT_EQ(centre->ExternalIP(), "203.0.113.9");
        for (std::size_t i = 0; i < c.internalPorts.size(); ++i)
            EXPECT_EQ(centre->AddUDPPortMapping(c.internalPorts[i]), c.expect[i]) << i;
        // TCP has its own counter.
        if (!c.allForeign && !c.entryFault) {
            EXPECT_EQ(centre->AddTCPPortMapping(6000), 22000);
        }
        std::lock_guard g(gateway.lock);
        for (std::size_t i = 0; i < c.internalPorts.size(); ++i)
            if (c.expect[i] != 0) {
                const auto& e = gateway.table.at({"UDP", c.expect[i]});
                EXPECT_EQ(e.client, "127.0.0.1");
                EXPECT_EQ(e.internalPort, c.internalPorts[i]);
                EXPECT_EQ(e.lease, 3600);
                EXPECT_EQ(e.description, "Tavrin_UDP_Nat");
            }
    }
}

TEST_F(UPnPTest, RequestsNameTheServiceTheyGoTo)
{
    auto centre = std::make_shared<TVxUPnPCenter>();
    ASSERT_EQ(centre->AddUDPPortMapping(5000), 22000);
    const auto adds = gateway.Seen("#AddPortMapping");
    ASSERT_EQ(adds.size(), 1u);
    EXPECT_EQ(adds[0].path, "/ctl");
    EXPECT_EQ(adds[0].soapAction, "urn:schemas-upnp-org:service:WANIPConnection:1#AddPortMapping");
    EXPECT_NE(adds[0].body.find("xmlns:u=\"urn:schemas-upnp-org:service:WANIPConnection:1\""), std::string::npos);
    EXPECT_EQ(ElementText(adds[0].body, "NewExternalPort"), "22000");
    EXPECT_EQ(ElementText(adds[0].body, "NewProtocol"), "UDP");
    EXPECT_EQ(ElementText(adds[0].body, "NewEnabled"), "1");
}

TEST_F(UPnPTest, MappingsAreDeletedWhenTheirHolderGoesAndWithTheCentre)
{
    auto centre = std::make_shared<TVxUPnPCenter>();
    const std::int32_t udp = centre->AddUDPPortMapping(5000);
    const std::int32_t tcp = centre->AddTCPPortMapping(6000);
    ASSERT_EQ(udp, 22000);
    ASSERT_EQ(tcp, 22000);
    auto holder = centre->HoldUDPPortMapping(udp);
    holder.reset();
    auto deletes = gateway.Seen("#DeletePortMapping");
    ASSERT_EQ(deletes.size(), 1u);
    EXPECT_EQ(ElementText(deletes[0].body, "NewProtocol"), "UDP");
    EXPECT_EQ(ElementText(deletes[0].body, "NewExternalPort"), "22000");
    centre.reset();
    deletes = gateway.Seen("#DeletePortMapping");
    ASSERT_EQ(deletes.size(), 2u);
    EXPECT_EQ(ElementText(deletes[1].body, "NewProtocol"), "TCP");
    std::lock_guard g(gateway.lock);
    EXPECT_TRUE(gateway.table.empty());
}

TEST_F(UPnPTest, AMappingHeldAgainOutlivesItsEarlierHold)
{
    // What a relogin does: the same internal port is mapped again, the new
    // hold is taken, then the old one goes.
    auto centre = std::make_shared<TVxUPnPCenter>();
    ASSERT_EQ(centre->AddTCPPortMapping(6000), 22000);
    auto first = centre->HoldTCPPortMapping(22000);
    ASSERT_EQ(centre->AddTCPPortMapping(6000), 22000); // renewed
    auto second = centre->HoldTCPPortMapping(22000);
    first.reset();
    EXPECT_TRUE(gateway.Seen("#DeletePortMapping").empty());
    EXPECT_TRUE(centre->IsMapped("TCP", 22000));
    {
        std::lock_guard g(gateway.lock);
        EXPECT_EQ(gateway.table.count({"TCP", 22000}), 1u);
    }
    second.reset();
    EXPECT_EQ(gateway.Seen("#DeletePortMapping").size(), 1u);
    EXPECT_FALSE(centre->IsMapped("TCP", 22000));
}

TEST_F(UPnPTest, LeasesAreRenewedWhileHeldAndAMappingThatCannotBeRenewedEnds)
{
    auto centre = std::make_shared<TVxUPnPCenter>(2); // a two-second lease
    ASSERT_EQ(centre->AddUDPPortMapping(5000), 22000);
    auto hold = centre->HoldUDPPortMapping(22000);
    // The first renewal comes at half the lease, for the same entry.
    ASSERT_TRUE(gateway.WaitSeen("#AddPortMapping", 2, std::chrono::seconds(10)));
    auto adds = gateway.Seen("#AddPortMapping");
    EXPECT_EQ(ElementText(adds[1].body, "NewExternalPort"), "22000");
    EXPECT_EQ(ElementText(adds[1].body, "NewInternalPort"), "5000");
    EXPECT_EQ(ElementText(adds[1].body, "NewLeaseDuration"), "2");
    EXPECT_TRUE(centre->IsMapped("UDP", 22000));

    // The gateway refuses from now on: once the lease is over the mapping is
    // no longer live.
    {
        std::lock_guard g(gateway.lock);
        gateway.addFault = 501;
    }
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (centre->IsMapped("UDP", 22000) && std::chrono::steady_clock::now() < limit)
        gateway.WaitSeen("#AddPortMapping", gateway.Seen("#AddPortMapping").size() + 1, std::chrono::seconds(1));
    EXPECT_FALSE(centre->IsMapped("UDP", 22000));
}

TEST_F(UPnPTest, AForeignControlUrlOrAnUnusableExternalAddressMeansNoGateway)
{
    // A second service on this host answers too: it must never be posted to.
    FakeGateway other;
    {
        std::lock_guard g(gateway.lock);
        gateway.descriptions["/desc.xml"] = FakeGateway::Description(other.BaseUrl() + "/ctl");
    }
    {
        auto centre = std::make_shared<TVxUPnPCenter>();
        EXPECT_FALSE(centre->HasGateway());
        EXPECT_EQ(centre->AddTCPPortMapping(6000), 0);
    }
    std::lock_guard g(other.lock);
    EXPECT_TRUE(other.requests.empty());
}

TEST_F(UPnPTest, OnlyAUnicastExternalAddressIsAnnounced)
{
    struct Case {
        const char* address;
        bool usable;
    };
    for (const Case c : {Case{"203.0.113.9", true}, Case{"10.1.2.3", true}, Case{"", false}, Case{"0.0.0.0", false},
                         Case{"127.0.0.1", false}, Case{"224.0.0.1", false}, Case{"255.255.255.255", false},
                         Case{"240.1.1.1", false}, Case{"gateway.example", false}, Case{"1.2.3.4 ", false},
                         Case{"::1", false}}) {
        SCOPED_TRACE(c.address);
        {
            std::lock_guard g(gateway.lock);
            gateway.externalIP = c.address;
        }
        auto centre = std::make_shared<TVxUPnPCenter>();
        EXPECT_EQ(centre->HasGateway(), c.usable);
        EXPECT_EQ(centre->ExternalIP(), c.usable ? c.address : "");
        EXPECT_EQ(centre->AddUDPPortMapping(5000) != 0, c.usable);
    }
}

TEST_F(UPnPTest, EnvelopePrefixesAndRelativeControlUrl)
{
    for (auto style : {FakeGateway::Envelope::S, FakeGateway::Envelope::SoapEnv, FakeGateway::Envelope::Default}) {
        {
            std::lock_guard g(gateway.lock);
            gateway.envelope = style;
            gateway.table.clear();
            gateway.descriptions["/desc.xml"] = FakeGateway::Description("ctl"); // relative, no URLBase
        }
        auto centre = std::make_shared<TVxUPnPCenter>();
        EXPECT_EQ(centre->ExternalIP(), "203.0.113.9") << int(style);
        EXPECT_EQ(centre->AddUDPPortMapping(5000), 22000) << int(style);
    }
}

TEST_F(UPnPTest, SsdpAnswers)
{
    {
        std::lock_guard g(gateway.lock);
        gateway.descriptions["/second.xml"] = FakeGateway::Description("/ctl2");
        gateway.ssdpAnswers.push_back(FakeGateway::SsdpAnswer(gateway.BaseUrl() + "/second.xml"));
    }
    // Both answers within the half second a search listens for more.
    NetSwitches::SetUPnP(true, {"127.0.0.1", gateway.SsdpPort()});
    TUPnPFinder finder;
    finder.Search();
    ASSERT_EQ(finder.DeviceList().Count(), 2);
    auto centre = std::make_shared<TVxUPnPCenter>();
    centre->AddUDPPortMapping(5000);
    for (const auto& r : gateway.Seen("#AddPortMapping"))
        EXPECT_EQ(r.path, "/ctl"); // the first device's service

    // A LOCATION naming another host than the answering one is ignored: the
    // search waits out its time for a first answer.
    NetSwitches::SetUPnP(true, {"127.0.0.1", gateway.SsdpPort(), 100ms, 1000ms});
    {
        std::lock_guard g(gateway.lock);
        gateway.ssdpAnswers = {FakeGateway::SsdpAnswer("http://127.0.0.2:" + std::to_string(gateway.HttpPort()) +
                                                       "/desc.xml")};
    }
    const auto start = std::chrono::steady_clock::now();
    finder.Search();
    EXPECT_EQ(finder.DeviceList().Count(), 0);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 1000ms);
    auto none = std::make_shared<TVxUPnPCenter>();
    EXPECT_FALSE(none->HasGateway());
    EXPECT_EQ(none->AddUDPPortMapping(5000), 0);
    EXPECT_EQ(none->ExternalIP(), "");
}

TEST(UPnPDescription, UrlBase)
{
    const std::string url = "http://192.168.1.1:5000/rootDesc.xml";
    const std::string empty;
    const std::string given = "http://192.168.1.1:5000/";
    const std::string foreignBase = "http://192.168.1.1:5001/";
    struct Case {
        const char* name;
        const std::string* urlBase;
        const char* control;
        const char* expectBase;
        const char* expectControl; // "" when the service is not taken
    };
    for (const Case& c : {Case{"empty", &empty, "/ctl", "http://192.168.1.1:5000", "http://192.168.1.1:5000/ctl"},
                          Case{"absent", nullptr, "/ctl", "", "http://192.168.1.1:5000/ctl"},
                          Case{"absent, relative", nullptr, "ctl", "", "http://192.168.1.1:5000/ctl"},
                          Case{"given", &given, "ctl", "http://192.168.1.1:5000/", "http://192.168.1.1:5000/ctl"},
                          Case{"absolute control on the device", nullptr, "http://192.168.1.1:5000/x", "",
                               "http://192.168.1.1:5000/x"},
                          // Actions never go anywhere but to the device that described them.
                          Case{"absolute control on another port", nullptr, "http://192.168.1.1:6000/x", "", ""},
                          Case{"absolute control on another host", nullptr, "http://127.0.0.1:5000/x", "", ""},
                          Case{"absolute control without a port", nullptr, "http://192.168.1.1/x", "", ""},
                          Case{"control with user info", nullptr, "http://192.168.1.1:5000@127.0.0.1/x", "", ""},
                          Case{"another scheme", nullptr, "https://192.168.1.1:5000/x", "", ""},
                          Case{"base on another port", &foreignBase, "ctl", "http://192.168.1.1:5001/", ""}}) {
        SCOPED_TRACE(c.name);
        auto device = TUPnPDevice::FromDescription(url, FakeGateway::Description(c.control, c.urlBase));
        ASSERT_TRUE(device);
        EXPECT_EQ(device->FURLBase, c.expectBase);
        auto* wan = device->FindWANIPConnection();
        if (*c.expectControl == 0) {
            EXPECT_EQ(wan, nullptr);
            continue;
        }
        ASSERT_TRUE(wan);
        EXPECT_EQ(wan->FcontrolURL, c.expectControl);
        EXPECT_EQ(wan->FserviceId, "urn:upnp-org:serviceId:WANIPConn1");
    }
    EXPECT_FALSE(TUPnPDevice::FromDescription(url, "<root><device/></root>")); // no namespace
    EXPECT_FALSE(TUPnPDevice::FromDescription(url, "<!DOCTYPE r [<!ENTITY a 'b'>]><root xmlns=\"urn:schemas-upnp-org:device-1-0\"><device/></root>"));
}

TEST(SoapAnswers, ReadByNamespaceAndLocalName)
{
    const std::string ns = "http://schemas.xmlsoap.org/soap/envelope/";
    struct Case {
        const char* name;
        std::string text;
        bool readable;
        bool fault;
        const char* ip;
    };
    const Case cases[] = {
        {"s prefix", "<s:Envelope xmlns:s='" + ns + "'><s:Body><u:R xmlns:u='x'><NewExternalIPAddress>1.2.3.4</NewExternalIPAddress></u:R></s:Body></s:Envelope>", true, false, "1.2.3.4"},
        {"default namespace", "<Envelope xmlns='" + ns + "'><Body><R><NewExternalIPAddress>1.2.3.4</NewExternalIPAddress></R></Body></Envelope>", true, false, "1.2.3.4"},
        {"wrong namespace", "<s:Envelope xmlns:s='urn:other'><s:Body><R/></s:Body></s:Envelope>", false, false, ""},
        {"no body", "<s:Envelope xmlns:s='" + ns + "'/>", false, false, ""},
        {"empty body", "<s:Envelope xmlns:s='" + ns + "'><s:Body/></s:Envelope>", false, false, ""},
        {"fault", "<e:Envelope xmlns:e='" + ns + "'><e:Body><e:Fault><faultcode>e:Client</faultcode><faultstring>UPnPError</faultstring><detail><UPnPError xmlns='urn:schemas-upnp-org:control-1-0'><errorCode>714</errorCode><errorDescription>NoSuchEntryInArray</errorDescription></UPnPError></detail></e:Fault></e:Body></e:Envelope>", true, true, ""},
        {"not XML", "HTTP garbage", false, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TSoapBaseResponse r;
        EXPECT_EQ(r.ParserXML(c.text), c.readable);
        EXPECT_EQ(r.HasFault(), c.fault);
        EXPECT_EQ(r.ReadParam("NewExternalIPAddress"), c.ip);
        if (c.fault) {
            EXPECT_EQ(r.FerrorCode, 714);
            EXPECT_EQ(r.FerrorDescription, "NoSuchEntryInArray");
            EXPECT_EQ(r.Ffaultstring, "UPnPError");
        }
    }
}

TEST(SsdpAnswer, Location)
{
    EXPECT_EQ(SsdpLocation("HTTP/1.1 200 OK\r\nLOCATION: http://10.0.0.1:80/d.xml\r\n\r\n"), "http://10.0.0.1:80/d.xml");
    EXPECT_EQ(SsdpLocation("HTTP/1.1 200 OK\r\nLocation: http://10.0.0.1/d.xml\r\n\r\n"), "");
    EXPECT_EQ(SsdpLocation("NOTIFY * HTTP/1.1\r\nLOCATION: http://10.0.0.1/d.xml\r\n\r\n"), "");
}

} // namespace
} // namespace vx
