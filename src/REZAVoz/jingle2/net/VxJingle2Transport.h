// The candidate gatherer of Jingle sessions: finds the STUN server and the
// media relay once per login, creates and binds each session's UDP socket and
// fills its transport with host, server-reflexive, gateway-mapped and relay
// candidates. InitStunService and QueryProxyCandidate run on the main thread
// (they wait for IQ answers), QueryCandidates on a session's worker thread.
#pragma once

#include "REZAVoz/jingle2/net/UdpSocket.h"
#include "REZAVoz/oxel/xml/XMLTag.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vx {

// What the gatherer needs of the logged-in session.
class TVxJingleTranLink {
public:
    virtual ~TVxJingleTranLink() = default;
    // Sends an IQ of type "get" to `to` (no "to" written when empty) with the
    // child element and waits up to `timeoutSeconds`: the answer of any type,
    // or an exception (EOleSysError with the exchange's result code) without one.
    virtual std::unique_ptr<TXMLTag> SendSyncIQ(const WideString& to, std::unique_ptr<TXMLTag> child,
                                                int timeoutSeconds) = 0;
    // JIDs of the discovered services with an identity of exactly this
    // category and type, in cache order.
    virtual std::vector<WideString> QueryServiceSet(const WideString& category, const WideString& type) = 0;
    // The own server's domain.
    virtual WideString ServerDomain() = 0;
};

// The gatherer's settings, read from the library's configuration by default.
struct TVxJingleTranConfig {
    bool stunEnable = false;
    std::string stunServer;
    std::int32_t stunPort = 3478;
    bool proxyEnable = false;
    WideString proxyServer;
    // The relay query's namespace; empty: "http://" + the server's domain + "/protocol/rtpbridge".
    WideString relayNamespace;

    static TVxJingleTranConfig Load();
};

inline constexpr char16_t kNsJingleInfo[] = u"google:jingleinfo";
inline constexpr char16_t kNsExtDisco[] = u"urn:xmpp:extdisco:0";

class TVxJingleTranCenter {
public:
    explicit TVxJingleTranCenter(TVxJingleTranLink& link, TVxJingleTranConfig config = TVxJingleTranConfig::Load());

    // Looks for the STUN server while its host or port is unknown.
    void InitStunService();
    // Adds the local candidates to the transport element and gives the new,
    // opened socket they all lead to. Raises when the socket cannot be bound.
    void QueryCandidates(TXMLTag& transport, ComPtr<IDrtpSocket>& socket);
    // A relay candidate for the socket (not added anywhere), or none; sends
    // the five probes to the relay first. Raises when the relay IQ fails.
    std::unique_ptr<TXMLTag> QueryProxyCandidate(IDrtpSocket* socket);
    // Finds the relay service.
    void InitRtpBridge();

    std::string StunServer();
    std::int32_t StunPort();
    WideString ReplyService();
    // The ports of the UDP socket's free-port walk (tests narrow it).
    void SetPortRange(std::int32_t lowest, std::int32_t highest);

private:
    void SetStun(const std::string& server, std::int32_t port);

    TVxJingleTranLink& FLink;
    TVxJingleTranConfig FConfig;
    std::mutex FFields; // server, port and relay
    std::string FStunServer;
    std::int32_t FStunPort = 0;
    WideString FReplySevice;
    std::mutex FSync; // held while candidates are gathered
    std::int32_t FLowestPort = TDRtpUdpSocket::kFirstFreePort;
    std::int32_t FHighestPort = TDRtpUdpSocket::kLastFreePort;
};

// A candidate element with a new id, component/foundation "1", protocol "udp",
// generation and network "0", and the type, address and port.
std::unique_ptr<TXMLTag> MakeCandidate(const char16_t* type, const std::string& ip, std::int32_t port);

} // namespace vx
