// The SRV look-up of a server's XMPP service: the name servers are asked one
// after the other until one answers with records; the targets come back in
// the order to try them. A lone target "." means the domain offers no service.
#pragma once

#include "platform/net/Cancellation.h"
#include "platform/net/SrvOrder.h"
#include "platform/net/SrvRecord.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vx {

constexpr std::chrono::milliseconds DNS_TIMEOUT{3000};

struct SrvLookupOptions {
    // Empty: the system's name servers.
    std::vector<std::string> servers;
    // How long each name server is given.
    std::chrono::milliseconds timeout = DNS_TIMEOUT;
    // Empty: the process's random source.
    RandomPick random;
};

struct SrvLookupResult {
    // A record was found; `targets` holds them all, the first is the choice.
    bool found = false;
    // The domain says it offers no such service (a lone "." target).
    bool noService = false;
    std::vector<SrvRecord> targets;
    // The chosen host and port, or the host name given and 0.
    std::string host;
    std::uint16_t port = 0;
};

// The look-up itself (blocking). The SRV name is asked in lower case.
SrvLookupResult GetSRVRecord(const std::string& srvName, const std::string& hostName,
                             const SrvLookupOptions& options = {}, const Cancellation* cancel = nullptr);

// Starts one look-up on a thread of its own and returns at once; the result
// is handed to `onResult` on the main thread (a synchronised call).
using SrvResultHandler = std::function<void(const SrvLookupResult&)>;
void StartSrvLookup(const std::string& srvName, const std::string& hostName, SrvResultHandler onResult,
                    SrvLookupOptions options = {});

// Tests put a scripted look-up in the place of the real one for the whole
// process (every module shares this library); an empty function brings the
// real one back. Main thread only.
using SrvLookupStarter =
    std::function<void(const std::string& srvName, const std::string& hostName, SrvResultHandler onResult)>;
void SetSrvLookupStarter(SrvLookupStarter starter);

} // namespace vx
