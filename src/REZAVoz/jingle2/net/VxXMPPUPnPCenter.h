// The process-wide port-mapping centre: finds the gateway once, learns its
// external address and hands out mapped TCP and UDP ports, each mapping with a
// finite lease and deleted again when its holder goes. Any thread; the centre
// serialises its callers with its own lock, and every call may block for the
// gateway exchanges (discovery up to about 2 s, each action up to 1 s).
#pragma once

#include "REZAVoz/jingle2/net/UPnP.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vx {

// Lease of the mappings in seconds, from the library's configuration.
inline constexpr const char16_t* Con_Plugin_UPnPLease = u"upnp\\leaseduration";
inline constexpr std::int32_t Con_Plugin_UPnPLease_Default = 3600;

class TVxUPnPCenter : public std::enable_shared_from_this<TVxUPnPCenter> {
public:
    static constexpr std::int32_t kFirstExternalPort = 22000;
    static constexpr std::int32_t kExternalPortMax = 23000;

    // Runs the discovery when the switches allow UPnP; without a gateway every
    // mapping request answers 0 at once.
    TVxUPnPCenter();
    // Deletes the mappings still held.
    ~TVxUPnPCenter();
    TVxUPnPCenter(const TVxUPnPCenter&) = delete;
    TVxUPnPCenter& operator=(const TVxUPnPCenter&) = delete;

    // The external port mapped to the internal one on the machine's first
    // address, 0 when none was mapped.
    std::int32_t AddUDPPortMapping(std::int32_t internalPort);
    std::int32_t AddTCPPortMapping(std::int32_t internalPort);
    void DeleteUDPPortMapping(std::int32_t externalPort);
    void DeleteTCPPortMapping(std::int32_t externalPort);
    // Something whose end deletes the mapping (kept by the socket or stream
    // host the mapping serves).
    std::shared_ptr<void> HoldUDPPortMapping(std::int32_t externalPort);
    std::shared_ptr<void> HoldTCPPortMapping(std::int32_t externalPort);
    // Deletes every mapping still held (at unload).
    void DeleteAllMappings();

    std::string ExternalIP();
    bool HasGateway();

private:
    std::int32_t AddPortMapping(const char* protocol, std::int32_t& counter, std::int32_t internalPort);
    void DeletePortMapping(const char* protocol, std::int32_t externalPort);
    std::shared_ptr<void> Hold(const char* protocol, std::int32_t externalPort);

    std::mutex FLock;
    TUPnPFinder FUPnPFinder;
    TUPnPWANIPConnection* FUPnPWANIPConnection = nullptr;
    std::string FExternalIP;
    std::int32_t FExternalTCPPort = kFirstExternalPort;
    std::int32_t FExternalUDPPort = kFirstExternalPort;
    std::int32_t FExternalPortMax = kExternalPortMax;
    struct Mapping {
        std::string protocol;
        std::int32_t port;
    };
    std::vector<Mapping> FMappings;
};

// The process-wide centre, made (and its discovery run) on the first call.
std::shared_ptr<TVxUPnPCenter> UPnPCenter();
// Deletes its mappings and lets it go (library unload).
void ReleaseUPnPCenter();

} // namespace vx
