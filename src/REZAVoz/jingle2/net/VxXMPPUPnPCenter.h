// The process-wide port-mapping centre: finds the gateway once, learns its
// external address and hands out mapped TCP and UDP ports, each mapping with a
// finite lease renewed by a thread of its own, and deleted again when its last
// holder goes. Any thread; the centre serialises its callers with its own lock,
// and every call may block for the gateway exchanges (discovery up to about
// 2 s, each action up to 1 s).
#pragma once

#include "REZAVoz/jingle2/net/UPnP.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <optional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vx {

// Lease of the mappings in seconds, from the library's configuration.
inline constexpr const char16_t* Con_Plugin_UPnPLease = u"upnp\\leaseduration";
inline constexpr std::int32_t Con_Plugin_UPnPLease_Default = 3600;

class TVxUPnPCenter : public std::enable_shared_from_this<TVxUPnPCenter> {
public:
    static constexpr std::int32_t kFirstExternalPort = 22000;
    static constexpr std::int32_t kExternalPortMax = 23000;

    // Runs the discovery when the switches allow UPnP; without a gateway (or
    // with one announcing no usable external address) every mapping request
    // answers 0 at once. The lease is read from the configuration for each
    // mapping unless one is given here.
    explicit TVxUPnPCenter(std::optional<std::int32_t> leaseSeconds = std::nullopt);
    // Stops the renewals and deletes the mappings still held.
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
    // host the mapping serves). Holds of the same mapping are counted: the
    // gateway entry goes with the last one.
    std::shared_ptr<void> HoldUDPPortMapping(std::int32_t externalPort);
    std::shared_ptr<void> HoldTCPPortMapping(std::int32_t externalPort);
    // Deletes every mapping still held (at unload).
    void DeleteAllMappings();

    std::string ExternalIP();
    bool HasGateway();
    // True while the mapping is live: made, and its lease renewed in time.
    // A mapping whose renewal failed until its lease ran out is no longer
    // announced by anyone.
    bool IsMapped(const char* protocol, std::int32_t externalPort);

private:
    std::int32_t AddPortMapping(const char* protocol, std::int32_t& counter, std::int32_t internalPort);
    void DeletePortMapping(const char* protocol, std::int32_t externalPort);
    std::shared_ptr<void> Hold(const char* protocol, std::int32_t externalPort);
    void DeleteLocked(const std::string& protocol, std::int32_t externalPort);
    void ReleaseHold(const std::string& protocol, std::int32_t externalPort);
    void RenewLoop();

    using Clock = std::chrono::steady_clock;
    std::mutex FLock;
    std::condition_variable FRenewWake;
    bool FStopRenewal = false;
    std::thread FRenewThread;
    std::optional<std::int32_t> FLeaseSeconds;
    TUPnPFinder FUPnPFinder;
    TUPnPWANIPConnection* FUPnPWANIPConnection = nullptr;
    std::string FExternalIP;
    std::int32_t FExternalTCPPort = kFirstExternalPort;
    std::int32_t FExternalUDPPort = kFirstExternalPort;
    std::int32_t FExternalPortMax = kExternalPortMax;
    struct Mapping {
        std::string protocol;
        std::int32_t port;
        std::int32_t internalPort;
        std::int32_t lease; // seconds
        int holds = 0;
        Clock::time_point renewAt;
        Clock::time_point expires;
    };
    std::vector<Mapping> FMappings;
};

// The process-wide centre, made (and its discovery run) on the first call.
std::shared_ptr<TVxUPnPCenter> UPnPCenter();
// Deletes its mappings and lets it go (library unload).
void ReleaseUPnPCenter();

} // namespace vx
