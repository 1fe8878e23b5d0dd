/*
 * Builds and keeps the list of stream hosts for sending bytestreams. StreamHosts returns the kept
 * list while it has entries; otherwise FetchProxyStreamHost gathers local addresses, a UPnP
 * mapping and proxy answers, and the result is merged into FList. FBuildLock is held for the whole
 * build and is taken before FLock, which covers only short accesses to the list and the mapping's
 * data. FGeneration ties a build to the login it began under, and LiveHosts filters what callers
 * receive.
 */
#include "REZAVoz/transfer/StreamHostCatch.h"

#include "REZAVoz/jingle2/net/NetSwitches.h"
#include "REZAVoz/jingle2/net/VxXMPPUPnPCenter.h"
#include "REZAVoz/oxel/signals/JabberSessionLink.h"
#include "REZAVoz/transfer/TransferNames.h"
#include "REZAVoz/transfer/VxXMPPTcpServer.h"
#include "VxCommon/VxDebug.h"
#include "VxCommon/VxFrameCommon.h"
#include "VxCommon/VxUtils.h"
#include "platform/loop/MessageLoop.h"

#include <algorithm>

namespace vx {

namespace {

// The static inside the function is constructed at first use, so a source can be set during
// another file's static initialisation. No lock guards it; the build reads it inside session.Call,
// on the main thread.
std::function<std::vector<WideString>()>& ProxySource()
{
    static std::function<std::vector<WideString>()> source;
    return source;
}

} // namespace

void SetProxyServiceSource(std::function<std::vector<WideString>()> source) { ProxySource() = std::move(source); }

bool QueryProxyStreamHost(const TTransferSession& session, const WideString& proxyJid, TStreamHost& host)
{
    // The answer must be of type "result" and hold a streamhost, otherwise host stays untouched.
    // An empty host attribute also gives false, but by then the other fields have been written.
    auto query = std::make_unique<TXMLTag>(u"query");
    query->setAttribute(u"xmlns", kNsByteStreams);
    const std::unique_ptr<TXMLTag> answer = session.SendIQWait(u"get", proxyJid, std::move(query), 5);
    if (!answer || answer->AttributeView(u"type") != u"result")
        return false;
    const TXMLTag* result = answer->GetFirstTag(u"query");
    const TXMLTag* streamhost = result ? result->GetFirstTag(u"streamhost") : nullptr;
    if (!streamhost)
        return false;
    host.JID = WideToUtf8(proxyJid);
    host.IP = WideToUtf8(streamhost->GetAttribute(u"host"));
    host.Port = WideToUtf8(streamhost->GetAttribute(u"port"));
    host.Priority = "1000";
    host.IsProxy = true;
    return !host.IP.empty();
}

std::vector<TStreamHost> TVxXMPPStreamHostCatch::StreamHosts(const TTransferSession& session)
{
    // A second caller waits here while the first one builds, then finds the list filled and
    // returns it without asking the proxies again.
    std::lock_guard build(FBuildLock);
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(FLock);
        // One entry is enough to count as a built list, also one put in by Add. A build that found
        // nothing leaves the list empty, so the next call tries again.
        if (!FList.empty())
            return LiveHosts();
        generation = FGeneration;
    }
    // FLock must be free here: the fetch takes it itself to store the mapping, and Clear or
    // Snapshot would otherwise wait for every proxy query.
    std::vector<TStreamHost> hosts = FetchProxyStreamHost(session);
    std::lock_guard lock(FLock);
    // If the build started at generation 3 and Clear has made it 4, the caller still gets these
    // hosts, but FList stays as it is and a later login doesn't inherit them.
    if (generation != FGeneration)
        return hosts; // a logout came meanwhile: this list is not kept
    for (TStreamHost& host : hosts)
        if (std::none_of(FList.begin(), FList.end(), [&](const TStreamHost& h) { return h.JID == host.JID; }))
            FList.push_back(std::move(host));
    return LiveHosts();
}

std::vector<TStreamHost> TVxXMPPStreamHostCatch::LiveHosts() const
{
    std::vector<TStreamHost> hosts = FList;
    // A mapping whose lease could not be renewed is no longer offered.
    const std::shared_ptr<TVxUPnPCenter> centre = FMappedBy.lock();
    // Port 0 means that nothing was ever mapped. The entry is erased from the copy only, so it is
    // offered again once IsMapped reports the port again.
    if (FMappedPort != 0 && !(centre && centre->IsMapped("TCP", FMappedPort)))
        hosts.erase(std::remove_if(hosts.begin(), hosts.end(),
                                   [](const TStreamHost& h) { return h.JID.ends_with("/Address_Map"); }),
                    hosts.end());
    return hosts;
}

std::vector<TStreamHost> TVxXMPPStreamHostCatch::FetchProxyStreamHost(const TTransferSession& session)
{
    std::vector<TStreamHost> hosts;
    const std::string bare = WideToUtf8(JIDWithoutRes(session.FullJid()));
    const std::vector<std::string> addresses = NetSwitches::LocalAddresses();
    if (!addresses.empty()) {
        const std::string port = std::to_string(TcpServer().LocalPort());
        int number = 1;
        for (const std::string& address : addresses)
            hosts.push_back({bare + "/Address_" + std::to_string(number++), address, port, "0", false});

        const std::shared_ptr<TVxUPnPCenter> upnp = UPnPCenter();
        if (const std::int32_t mapped = upnp->AddTCPPortMapping(TcpServer().LocalPort()); mapped != 0) {
            // The stream host keeps its port across logins, so this is
            // often the mapping held already: the new hold comes first, then
            // the old one goes without deleting the entry.
            FMappingHold = upnp->HoldTCPPortMapping(mapped);
            hosts.push_back({bare + "/Address_Map", upnp->ExternalIP(), std::to_string(mapped), "100", false});
            std::lock_guard lock(FLock);
            FMappedPort = mapped;
            FMappedBy = upnp;
        }
    }

    // The configuration and the service cache belong to the main thread.
    std::vector<WideString> proxies;
    // Call waits for the lambda, which makes the captures by reference valid. Only JIDs are
    // collected here; the queries follow outside, since each may wait seconds for an answer that
    // itself arrives on the main thread.
    session.Call([&](TJabberSessionLink&) {
        WideString configured;
        if (GetConfigBool(Con_Plugin_FileProxyEnable, false))
            configured = GetConfigString(Con_Plugin_FileProxyServer, u"");
        if (!configured.empty())
            proxies.push_back(configured);
        if (ProxySource())
            for (const WideString& jid : ProxySource()())
                if (jid != configured)
                    proxies.push_back(jid);
    });
    for (const WideString& jid : proxies) {
        TStreamHost host;
        if (QueryProxyStreamHost(session, jid, host))
            hosts.push_back(std::move(host));
        else
            DebugMsg(kDebugNormal, "ByteStream: proxy %s gave no stream host", WideToUtf8(jid).c_str());
    }
    return hosts;
}

std::vector<TStreamHost> TVxXMPPStreamHostCatch::Snapshot() const
{
    std::lock_guard lock(FLock);
    return LiveHosts();
}

std::size_t TVxXMPPStreamHostCatch::Count() const
{
    std::lock_guard lock(FLock);
    return FList.size();
}

void TVxXMPPStreamHostCatch::Clear()
{
    std::lock_guard lock(FLock);
    FList.clear();
    // Raised under the same lock that empties the list, so a finishing build sees both changes or
    // neither.
    ++FGeneration;
}

void TVxXMPPStreamHostCatch::Add(TStreamHost host)
{
    std::lock_guard lock(FLock);
    if (std::none_of(FList.begin(), FList.end(), [&](const TStreamHost& h) { return h.JID == host.JID; }))
        FList.push_back(std::move(host));
}

TVxXMPPStreamHostCatch& StreamHostCatch()
{
    static TVxXMPPStreamHostCatch catchObject;
    return catchObject;
}

void ClearStreamHost() { StreamHostCatch().Clear(); }

} // namespace vx
