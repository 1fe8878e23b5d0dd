// The process's list of stream hosts that sending bytestreams offer: the
// local stream host on each local address, its UPnP-mapped address and the
// server's SOCKS5 proxies. Built once per login on a worker thread, emptied at
// every disconnect. Any thread; the list is locked.
#pragma once

#include "REZAVoz/transfer/TransferSession.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vx {

class TVxUPnPCenter;

// One offered stream host.
struct TStreamHost {
    std::string JID;
    std::string IP;
    std::string Port;
    std::string Priority;
    bool IsProxy = false;
};

// Keys of the library's configuration read here.
inline constexpr const char16_t* Con_Plugin_FileProxyEnable = u"filetransfer\\proxy\\enable";
inline constexpr const char16_t* Con_Plugin_FileProxyServer = u"filetransfer\\proxy\\server";

class TVxXMPPStreamHostCatch {
public:
    // The list, built first when it is empty (off the main thread: it asks
    // the UPnP centre and queries proxies synchronously).
    std::vector<TStreamHost> StreamHosts(const TTransferSession& session);
    // The list as it is now, without building.
    std::vector<TStreamHost> Snapshot() const;
    std::size_t Count() const;
    // Empties the list; a build under way for the earlier login is dropped.
    void Clear();
    // Adds a host unless its JID is listed already.
    void Add(TStreamHost host);

private:
    std::vector<TStreamHost> FetchProxyStreamHost(const TTransferSession& session);
    // The list without a mapped address whose mapping ran out. Under FLock.
    std::vector<TStreamHost> LiveHosts() const;

    std::mutex FBuildLock; // one build at a time
    mutable std::mutex FLock;
    std::vector<TStreamHost> FList;
    std::uint64_t FGeneration = 0;
    std::shared_ptr<void> FMappingHold; // the UPnP mapping of the local stream host
    std::int32_t FMappedPort = 0;       // its external port, under FLock
    std::weak_ptr<TVxUPnPCenter> FMappedBy; // and the centre that mapped it, under FLock
};

// The process's one list.
TVxXMPPStreamHostCatch& StreamHostCatch();
// Empties it (the session object calls this at every disconnect). Main thread.
void ClearStreamHost();

// Where the discovered SOCKS5 proxies come from: the JIDs of the services
// with the identity proxy/bytestreams, in the cache's order. Called on the
// main thread; none is set while the library has no service cache.
void SetProxyServiceSource(std::function<std::vector<WideString>()> source);

// Asks a proxy for its stream host (synchronously, 5 seconds); the first
// streamhost of its answer, or none.
bool QueryProxyStreamHost(const TTransferSession& session, const WideString& proxyJid, TStreamHost& host);

} // namespace vx
