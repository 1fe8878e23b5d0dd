// The candidate gatherer: STUN and relay discovery over the session link,
// then the fixed order of candidates over one bound socket.
#include "REZAVoz/jingle2/net/VxJingle2Transport.h"

#include "REZAVoz/jingle2/net/DStun.h"
#include "REZAVoz/jingle2/net/NetSwitches.h"
#include "REZAVoz/jingle2/net/SocketHelpers.h"
#include "REZAVoz/jingle2/net/VxXMPPUPnPCenter.h"
#include "VxCommon/VxFrameCommon.h"
#include "VxCommon/VxUtils.h"

#include <arpa/inet.h>

#include <charconv>

namespace vx {
namespace {

// Gathers the UDP candidates of a Jingle session. InitStunService settles the STUN host and port,
// and QueryCandidates uses them to learn the public address, binds the media socket, asks for a
// gateway mapping and writes the resulting elements into the transport. QueryProxyCandidate then
// asks a relay for one more and probes it through that same socket. Without an earlier
// InitStunService there is no server-reflexive candidate. FFields guards the values both threads
// read, while FSync lets one gathering run at a time.
std::int32_t DecimalOrZero(const WideString& text)
{
    const std::string s = WideToUtf8(text);
    std::int32_t value = 0;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), value);
    // The whole text must be a number: "3478" gives 3478, while "3478x", an empty text and a value
    // too big for 32 bits give 0, which callers take as "no port".
    return r.ec == std::errc() && r.ptr == s.data() + s.size() ? value : 0;
}

// A unicast IPv4 address in dotted form.
bool IsUnicastIPv4(const std::string& text)
{
    in_addr a{};
    if (inet_pton(AF_INET, text.c_str(), &a) != 1)
        return false;
    const std::uint32_t v = ntohl(a.s_addr);
    // In host order the top four bits tell multicast: a first octet of 224 is 0xE0 and gives 0xE,
    // so it is refused, while 192 is 0xC0 and gives 0xC, so it passes.
    return v != 0 && v != 0xFFFFFFFFu && (v >> 28) != 0xE;
}

} // namespace

TVxJingleTranConfig TVxJingleTranConfig::Load()
{
    TVxJingleTranConfig c;
    c.stunEnable = GetConfigBool(u"jingle\\stun\\enable", false);
    c.stunServer = WideToUtf8(GetConfigString(u"jingle\\stun\\server", u""));
    c.stunPort = GetConfigInt(u"jingle\\stun\\port", 3478);
    c.proxyEnable = GetConfigBool(u"jingle\\media\\proxy\\enable", false);
    c.proxyServer = GetConfigString(u"jingle\\media\\proxy\\server", u"");
    c.relayNamespace = GetConfigString(u"jingle\\relaynamespace", u"");
    return c;
}

std::unique_ptr<TXMLTag> MakeCandidate(const char16_t* type, const std::string& ip, std::int32_t port)
{
    auto c = std::make_unique<TXMLTag>(u"candidate");
    c->setAttribute(u"id", RandomString());
    c->setAttribute(u"component", u"1");
    c->setAttribute(u"foundation", u"1");
    c->setAttribute(u"protocol", u"udp");
    c->setAttribute(u"generation", u"0");
    c->setAttribute(u"network", u"0");
    c->setAttribute(u"type", type);
    c->setAttribute(u"ip", Utf8ToWide(ip));
    c->setAttribute(u"port", Utf8ToWide(std::to_string(port)));
    return c;
}

// The link is kept by reference and must outlive this object; the settings are its own copy and
// are not read again.
TVxJingleTranCenter::TVxJingleTranCenter(TVxJingleTranLink& link, TVxJingleTranConfig config)
    : FLink(link), FConfig(std::move(config))
{
}

std::string TVxJingleTranCenter::StunServer()
{
    // Returns a copy under the lock, so a worker can go on using it while the main thread stores a
    // new value.
    std::lock_guard g(FFields);
    return FStunServer;
}

std::int32_t TVxJingleTranCenter::StunPort()
{
    std::lock_guard g(FFields);
    return FStunPort;
}

WideString TVxJingleTranCenter::ReplyService()
{
    std::lock_guard g(FFields);
    return FReplySevice;
}

void TVxJingleTranCenter::SetPortRange(std::int32_t lowest, std::int32_t highest)
{
    // The range matters just for a socket bound without a STUN answer; with one, the local port is
    // already fixed.
    FLowestPort = lowest;
    FHighestPort = highest;
}

void TVxJingleTranCenter::SetStun(const std::string& server, std::int32_t port)
{
    std::lock_guard g(FFields);
    // Host and port are filled separately and the first value given stays, so configured values
    // outrank those from later queries.
    if (FStunServer.empty())
        FStunServer = server;
    if (FStunPort == 0)
        FStunPort = port;
}

void TVxJingleTranCenter::InitStunService()
{
    NetTrace("start query stun service");
    // Takes FFields twice through the getters, so it must not be called with that mutex held.
    const auto known = [this] { return !StunServer().empty() && StunPort() != 0; };
    if (known())
        return;
    if (FConfig.stunEnable)
        SetStun(FConfig.stunServer, FConfig.stunPort);
    if (!known()) {
        try {
            auto query = std::make_unique<TXMLTag>(u"query");
            query->setAttribute(u"xmlns", kNsJingleInfo);
            const auto answer = FLink.SendSyncIQ(FLink.ServerDomain(), std::move(query), 5);
            if (answer) {
                // The path ends in "@" so that the attribute name can be appended, as in
                // "server@host".
                const WideString base = u"/iq/query[@xmlns=\"google:jingleinfo\"]/stun/server@";
                SetStun(WideToUtf8(answer->QueryXPData(base + u"host")),
                        DecimalOrZero(answer->QueryXPData(base + u"udp")));
            }
        } catch (const std::exception& e) {
            // A failed query is not fatal: the search goes on with the discovered services.
            NetTrace("stun information query failed: %s", e.what());
        }
    }
    if (known())
        return;
    // Services are asked in turn, up to 5 seconds each, until one gives both a host and a usable
    // port.
    for (const WideString& jid : FLink.QueryServiceSet(u"proxy", u"stun")) {
        try {
            auto services = std::make_unique<TXMLTag>(u"services");
            services->setAttribute(u"xmlns", kNsExtDisco);
            services->setAttribute(u"type", u"stun");
            const auto answer = FLink.SendSyncIQ(jid, std::move(services), 5);
            if (!answer)
                continue;
            const WideString base = u"/iq/services[@xmlns=\"urn:xmpp:extdisco:0\"]/service@";
            const std::string host = WideToUtf8(answer->QueryXPData(base + u"host"));
            const std::int32_t port = DecimalOrZero(answer->QueryXPData(base + u"port"));
            if (!host.empty() && port != 0) {
                SetStun(host, port);
                return;
            }
        } catch (const std::exception& e) {
            // No answer from this service: it gives no STUN server.
            NetTrace("external service query failed: %s", e.what());
        }
    }
}

void TVxJingleTranCenter::QueryCandidates(TXMLTag& transport, ComPtr<IDrtpSocket>& socket)
{
    // Held through the STUN and gateway exchanges too, so no other gathering on this object can
    // take the port between the client's close and the media socket's bind.
    std::lock_guard sync(FSync);
    std::unique_ptr<TXMLTag> srflx;
    std::unique_ptr<TXMLTag> mapped;
    ComPtr<TDRtpUdpSocket> udp;

    const std::string server = StunServer();
    const std::int32_t port = StunPort();
    if (!server.empty() && port != 0 && NetSwitches::StunAllowed()) {
        NetTrace("start stun check, stun server: [%s  %d]", server.c_str(), port);
        std::int32_t stunLocalPort = 0;
        TDSIPAddress address{};
        {
            TDStunClient client;
            address = client.BindRequest(server, port);
            stunLocalPort = client.LocalPort();
        } // the client's socket is closed here, so the media socket can take its port
        // Port 0 means STUN gave no address; udp then stays null and the ordinary bind below is
        // used.
        if (IPAdressToPort(address) != 0) {
            srflx = MakeCandidate(u"srflx", IPAddressToString(address), IPAdressToPort(address));
            udp = MakeCom<TDRtpUdpSocket>();
            // The NAT mapping that STUN saw belongs to this local port. From another port the
            // announced address would not lead to the media socket.
            udp->SetLocalPort(stunLocalPort);
            NetTrace("add STUN candidate IP: %s Port: %d", IPAddressToString(address).c_str(),
                     IPAdressToPort(address));
        }
    }
    if (!udp) {
        udp = MakeCom<TDRtpUdpSocket>();
        // Port 0 leaves the choice to the socket, which walks the range given next.
        udp->SetLocalPort(0);
        udp->SetPortRange(FLowestPort, FHighestPort);
    }
    // Must come before GetLocalPort is used for the mapping and the host candidates. If the bind
    // raises, the transport is still untouched and no gateway entry has been made.
    udp->SetActive(true);

    NetTrace("try to bind UPnp record");
    const auto centre = UPnPCenter();
    if (const std::int32_t external = centre->AddUDPPortMapping(udp->GetLocalPort()); external != 0) {
        // The hold lives with the socket, so the gateway entry goes when the socket lets go of it.
        udp->Attach(centre->HoldUDPPortMapping(external));
        const std::string ip = centre->ExternalIP();
        mapped = MakeCandidate(u"host", ip, external);
        NetTrace("add UPnP candidate IP: %s Port: %d", ip.c_str(), external);
    }

    // Local addresses are added first, then the server-reflexive candidate and last the gateway's,
    // although those two were built earlier.
    for (const std::string& ip : NetSwitches::LocalAddresses()) {
        transport.AddTag(MakeCandidate(u"host", ip, udp->GetLocalPort()));
        NetTrace("add new host candidate IP: %s Port: %d", ip.c_str(), udp->GetLocalPort());
    }
    if (srflx)
        transport.AddTag(std::move(srflx));
    if (mapped)
        transport.AddTag(std::move(mapped));
    // Set last, so an exception on the way leaves the caller's pointer as it was.
    socket = ComPtr<IDrtpSocket>(udp.Get());
}

void TVxJingleTranCenter::InitRtpBridge()
{
    WideString relay;
    // With the proxy enabled the configured name is taken as it is, even when empty, and discovery
    // is not tried.
    if (FConfig.proxyEnable) {
        relay = FConfig.proxyServer;
    } else {
        const auto found = FLink.QueryServiceSet(u"proxy", u"rtpbridge");
        if (!found.empty())
            relay = found.front();
    }
    // Locked just for the store, not during the service lookup. An empty result makes the next
    // QueryProxyCandidate look again.
    std::lock_guard g(FFields);
    FReplySevice = relay;
}

std::unique_ptr<TXMLTag> TVxJingleTranCenter::QueryProxyCandidate(IDrtpSocket* socket)
{
    // If no relay is found even now, the query goes out without a "to".
    if (ReplyService().empty())
        InitRtpBridge();
    auto query = std::make_unique<TXMLTag>(u"query");
    query->setAttribute(u"xmlns", FConfig.relayNamespace.empty()
                                      ? u"http://" + FLink.ServerDomain() + u"/protocol/rtpbridge"
                                      : FConfig.relayNamespace);
    query->setAttribute(u"sid", RandomString());
    query->AddTag(u"candidate");
    const auto answer = FLink.SendSyncIQ(ReplyService(), std::move(query), 5);
    if (!answer)
        return nullptr;
    const TXMLTag* result = answer->GetFirstTag(u"query");
    const TXMLTag* candidate = result ? result->GetFirstTag(u"candidate") : nullptr;
    if (!candidate)
        return nullptr;
    // The relay gives two ports: porta goes into the candidate for the peer, portb is where our
    // own probes go.
    const std::string ip = WideToUtf8(candidate->GetAttribute(u"ip"));
    const std::int32_t porta = DecimalOrZero(candidate->GetAttribute(u"porta"));
    const std::int32_t portb = DecimalOrZero(candidate->GetAttribute(u"portb"));
    // Checked before use, because the address is both announced to the peer and sent to from here.
    if (!IsUnicastIPv4(ip)) {
        NetTrace("relay candidate with an unusable address ignored: %s", ip.c_str());
        return nullptr;
    }
    auto relay = MakeCandidate(u"relay", ip, porta);
    NetTrace("add new relay candidate IP: %s Port: %d", ip.c_str(), porta);
    if (socket) {
        // The payload is portb, lowest byte first whatever the machine's byte order: 20001 is
        // 0x4E21 and becomes 21 4E 00 00.
        const std::uint8_t probe[4] = {std::uint8_t(portb), std::uint8_t(portb >> 8), std::uint8_t(portb >> 16),
                                       std::uint8_t(portb >> 24)};
        // Sent from the media socket, so the relay sees the address the media will come from. UDP
        // may lose some of the five, and no reply is awaited.
        for (int i = 0; i < 5; ++i)
            socket->SendBuffer(probe, sizeof probe, portb, ip);
    }
    return relay;
}

} // namespace vx
