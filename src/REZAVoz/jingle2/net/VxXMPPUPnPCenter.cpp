// The port-mapping centre: the walk over external ports from 22000 up on the
// caller's thread, and the lease renewals on a thread of the centre's own.
#include "REZAVoz/jingle2/net/VxXMPPUPnPCenter.h"

#include "REZAVoz/jingle2/net/NetSwitches.h"
#include "REZAVoz/jingle2/net/SocketHelpers.h"
#include "VxCommon/VxFrameCommon.h"

#include <arpa/inet.h>

#include <algorithm>

namespace vx {
namespace {

// Maps external gateway ports to local ones and keeps them alive. The constructor finds the
// gateway; adding a mapping walks to a free port, records it and starts the renewal thread, which
// extends leases at half time. A hold ties a mapping to its user, and the last release deletes the
// gateway entry. FLock guards the records, the port counters and the gateway exchanges after
// construction, so a slow gateway delays the other callers too.
const char* Description(const std::string& protocol)
{
    return protocol == "TCP" ? "Tavrin_TCP_Nat" : "Tavrin_UDP_Nat";
}

// An address worth announcing as ours: a unicast IPv4 address outside
// "this network", loopback, multicast and the reserved block (broadcast).
bool UsableExternalAddress(const std::string& text)
{
    in_addr address{};
    if (::inet_pton(AF_INET, text.c_str(), &address) != 1)
        return false;
    // Host order puts the first octet on top, so 223 is the highest one accepted. An empty text,
    // as when the gateway gave no address, already failed to parse above.
    const std::uint32_t a = ntohl(address.s_addr);
    const std::uint32_t first = a >> 24;
    return first != 0 && first != 127 && first < 224;
}

std::mutex& GlobalLock()
{
    // A function-local static is built on first use, and C++ makes that step thread-safe. This
    // mutex must be held whenever Global() is touched.
    static std::mutex m;
    return m;
}

std::shared_ptr<TVxUPnPCenter>& Global()
{
    static std::shared_ptr<TVxUPnPCenter> centre;
    return centre;
}

} // namespace

TVxUPnPCenter::TVxUPnPCenter(std::optional<std::int32_t> leaseSeconds) : FLeaseSeconds(leaseSeconds)
{
    // Leaving early keeps the connection null, which is what makes later mapping requests answer
    // 0.
    if (!NetSwitches::UPnPEnabled())
        return;
    FUPnPFinder.Search();
    if (FUPnPFinder.DeviceList().Count() == 0)
        return;
    // Just the first device found is tried. The raw pointer is not freed here, and the finder
    // stays a member for as long as it is used.
    FUPnPWANIPConnection = FUPnPFinder.DeviceList().Devices(0)->FindWANIPConnection();
    if (FUPnPWANIPConnection)
        FUPnPWANIPConnection->GetExternalIP(FExternalIP);
    // Without an address a peer could reach, nothing is mapped.
    if (!UsableExternalAddress(FExternalIP)) {
        if (FUPnPWANIPConnection)
            NetTrace("UPnP: the gateway's external address \"%s\" is not usable", FExternalIP.c_str());
        // Both are cleared together, so HasGateway and ExternalIP agree.
        FUPnPWANIPConnection = nullptr;
        FExternalIP.clear();
    }
}

TVxUPnPCenter::~TVxUPnPCenter()
{
    {
        std::lock_guard guard(FLock);
        // Set under the lock so that the renewal thread cannot miss it between its test and its
        // wait. The lock must be free again before the join, as the thread needs it to wake up.
        FStopRenewal = true;
    }
    FRenewWake.notify_all();
    if (FRenewThread.joinable())
        FRenewThread.join();
    // After the join, so no renewal can put an entry back once it is deleted.
    DeleteAllMappings();
}

std::int32_t TVxUPnPCenter::AddUDPPortMapping(std::int32_t internalPort)
{
    std::lock_guard guard(FLock);
    // UDP and TCP have separate counters, so the same port number can be mapped once for each.
    return AddPortMapping("UDP", FExternalUDPPort, internalPort);
}

std::int32_t TVxUPnPCenter::AddTCPPortMapping(std::int32_t internalPort)
{
    std::lock_guard guard(FLock);
    return AddPortMapping("TCP", FExternalTCPPort, internalPort);
}

std::int32_t TVxUPnPCenter::AddPortMapping(const char* protocol, std::int32_t& counter, std::int32_t internalPort)
{
    if (!FUPnPWANIPConnection)
        return 0;
    const std::vector<std::string> local = NetSwitches::LocalAddresses();
    // The counter keeps its place between calls. If 22000 belongs to another machine and 22001 is
    // free, 22001 is mapped; the next call starts there, finds it taken for a different internal
    // port and moves on to 22002.
    while (counter < FExternalPortMax) {
        TUPnPPortMapping entry;
        const TUPnPResult found = FUPnPWANIPConnection->GetPortMappingByPortAndProtocol(counter, protocol, "", entry);
        // The "no such entry" fault is the sign of a free port; other failures end the attempt.
        if (found.kind == TUPnPResult::Fault && found.errorCode == kUPnPNoSuchEntry)
            break; // free
        if (!found.ok())
            return 0; // no usable answer: no mapping this time
        const bool ours = std::find(local.begin(), local.end(), entry.NewInternalClient) != local.end();
        if (ours && entry.NewInternalPort == internalPort)
            break; // our own entry for this very port: renew it
        ++counter;
    }
    // Ports 22000 to 22999 can be used. At 23000 requests give 0 until a deletion lowers the
    // counter.
    if (counter >= FExternalPortMax)
        return 0;
    // At least one second, because UPnP takes a lease of 0 as one that does not run out.
    const std::int32_t lease =
        std::max(1, FLeaseSeconds ? *FLeaseSeconds : GetConfigInt(Con_Plugin_UPnPLease, Con_Plugin_UPnPLease_Default));
    if (!FUPnPWANIPConnection
             ->AddPortMapping(counter, protocol, internalPort, NetSwitches::FirstLocalAddress(), true,
                              Description(protocol), lease)
             .ok())
        return 0;
    const auto now = Clock::now();
    // A port mapped again reuses its record, so its hold count survives. A new record starts with
    // no holds and stays until it is held and released, deleted or expired.
    auto it = std::find_if(FMappings.begin(), FMappings.end(),
                           [&](const Mapping& m) { return m.protocol == protocol && m.port == counter; });
    if (it == FMappings.end())
        it = FMappings.insert(FMappings.end(), Mapping{protocol, counter, internalPort, lease, 0, now, now});
    it->internalPort = internalPort;
    it->lease = lease;
    // Half the lease in milliseconds: 3600 seconds give 1,800,000 ms, or 30 minutes. The product
    // is 64-bit because 32 bits would overflow above 4,294,967 seconds.
    it->renewAt = now + std::chrono::milliseconds(std::int64_t{lease} * 500);
    it->expires = now + std::chrono::seconds(lease);
    // The gateway drops the entry when its lease runs out; it is renewed at
    // half time for as long as the mapping is held.
    if (!FRenewThread.joinable())
        FRenewThread = std::thread([this] { RenewLoop(); });
    // The thread may be asleep until a later deadline and must work out the nearest one again.
    FRenewWake.notify_all();
    return counter;
}

void TVxUPnPCenter::RenewLoop()
{
    // Released just during the waits, so the records cannot change while the loop walks them.
    std::unique_lock lock(FLock);
    while (!FStopRenewal) {
        auto next = Clock::time_point::max();
        for (const Mapping& m : FMappings)
            next = std::min(next, m.renewAt);
        // The maximum stands for "nothing to renew"; the thread then sleeps until it is notified.
        if (next == Clock::time_point::max())
            FRenewWake.wait(lock);
        else
            FRenewWake.wait_until(lock, next);
        if (FStopRenewal || !FUPnPWANIPConnection)
            break;
        const auto now = Clock::now();
        for (auto it = FMappings.begin(); it != FMappings.end();) {
            // Waking early does no harm, since entries not yet due are passed over.
            if (it->renewAt > now) {
                ++it;
                continue;
            }
            if (FUPnPWANIPConnection
                    ->AddPortMapping(it->port, it->protocol, it->internalPort, NetSwitches::FirstLocalAddress(),
                                     true, Description(it->protocol), it->lease)
                    .ok()) {
                // The clock is read again because the exchange itself takes time.
                const auto done = Clock::now();
                it->renewAt = done + std::chrono::milliseconds(std::int64_t{it->lease} * 500);
                it->expires = done + std::chrono::seconds(it->lease);
                ++it;
                continue;
            }
            // Try again soon while the lease lasts; past it the mapping is gone.
            const auto retry = now + std::chrono::seconds(1);
            // With a lease of 10 seconds, renewal is due at 5; if it fails, it is tried again at
            // 6, 7, 8 and 9, and a failure at 9 drops the record because the next try would fall
            // on the expiry.
            if (retry >= it->expires) {
                NetTrace("UPnP: %s mapping of port %d expired", it->protocol.c_str(), it->port);
                it = FMappings.erase(it);
                continue;
            }
            it->renewAt = retry;
            ++it;
        }
    }
}

bool TVxUPnPCenter::IsMapped(const char* protocol, std::int32_t externalPort)
{
    std::lock_guard guard(FLock);
    // Answers from the records alone, without asking the gateway.
    return std::any_of(FMappings.begin(), FMappings.end(),
                       [&](const Mapping& m) { return m.protocol == protocol && m.port == externalPort; });
}

void TVxUPnPCenter::DeletePortMapping(const char* protocol, std::int32_t externalPort)
{
    std::lock_guard guard(FLock);
    // A direct deletion does not look at the hold count; holds released later find no record and
    // do nothing.
    DeleteLocked(protocol, externalPort);
}

void TVxUPnPCenter::DeleteLocked(const std::string& protocol, std::int32_t externalPort)
{
    const auto it = std::find_if(FMappings.begin(), FMappings.end(), [&](const Mapping& m) {
        return m.protocol == protocol && m.port == externalPort;
    });
    // An unknown or already deleted port is ignored, so deleting twice is harmless.
    if (it == FMappings.end() || !FUPnPWANIPConnection)
        return;
    // The record goes first and whatever the gateway answers; the parameters are used below
    // because the iterator is no longer valid.
    FMappings.erase(it);
    FUPnPWANIPConnection->DeletePortMapping(externalPort, protocol);
    // The next walk may take the freed port again.
    std::int32_t& counter = protocol == "TCP" ? FExternalTCPPort : FExternalUDPPort;
    // With the counter at 22005, freeing 22002 sets it back to 22002, while freeing a higher port
    // leaves it alone.
    counter = std::min(counter, externalPort);
}

void TVxUPnPCenter::DeleteUDPPortMapping(std::int32_t externalPort) { DeletePortMapping("UDP", externalPort); }
void TVxUPnPCenter::DeleteTCPPortMapping(std::int32_t externalPort) { DeletePortMapping("TCP", externalPort); }

std::shared_ptr<void> TVxUPnPCenter::Hold(const char* protocol, std::int32_t externalPort)
{
    {
        std::lock_guard guard(FLock);
        const auto it = std::find_if(FMappings.begin(), FMappings.end(), [&](const Mapping& m) {
            return m.protocol == protocol && m.port == externalPort;
        });
        if (it == FMappings.end())
            return {};
        ++it->holds;
    }
    // Weak, so a hold does not keep the centre alive and does nothing once it is gone. This needs
    // a centre owned by a shared_ptr.
    std::weak_ptr<TVxUPnPCenter> centre = weak_from_this();
    const std::string kind = protocol;
    // The pointer is null, yet the deleter still runs when its last copy goes. Testing it as a
    // bool therefore cannot tell a real hold from the empty one returned above.
    return std::shared_ptr<void>(nullptr, [centre, kind, externalPort](void*) {
        if (auto c = centre.lock())
            c->ReleaseHold(kind, externalPort);
    });
}

void TVxUPnPCenter::ReleaseHold(const std::string& protocol, std::int32_t externalPort)
{
    // Dropping the last copy of a hold leads here, so that must not happen while FLock is held.
    std::lock_guard guard(FLock);
    const auto it = std::find_if(FMappings.begin(), FMappings.end(), [&](const Mapping& m) {
        return m.protocol == protocol && m.port == externalPort;
    });
    // A mapping renewed for a newer holder (the same port mapped again) stays
    // until that one goes too.
    if (it == FMappings.end() || --it->holds > 0)
        return;
    // DeletePortMapping would lock FLock a second time and deadlock.
    DeleteLocked(protocol, externalPort);
}

std::shared_ptr<void> TVxUPnPCenter::HoldUDPPortMapping(std::int32_t externalPort) { return Hold("UDP", externalPort); }
std::shared_ptr<void> TVxUPnPCenter::HoldTCPPortMapping(std::int32_t externalPort) { return Hold("TCP", externalPort); }

void TVxUPnPCenter::DeleteAllMappings()
{
    std::lock_guard guard(FLock);
    if (FUPnPWANIPConnection)
        for (const Mapping& m : FMappings)
            FUPnPWANIPConnection->DeletePortMapping(m.port, m.protocol);
    FMappings.clear();
}

std::string TVxUPnPCenter::ExternalIP()
{
    std::lock_guard guard(FLock);
    return FExternalIP;
}

bool TVxUPnPCenter::HasGateway()
{
    std::lock_guard guard(FLock);
    return FUPnPWANIPConnection != nullptr;
}

std::shared_ptr<TVxUPnPCenter> UPnPCenter()
{
    std::lock_guard guard(GlobalLock());
    // Built under the global lock, so simultaneous first callers wait for one discovery and share
    // its result.
    if (!Global())
        Global() = std::make_shared<TVxUPnPCenter>();
    return Global();
}

void ReleaseUPnPCenter()
{
    std::shared_ptr<TVxUPnPCenter> centre;
    {
        std::lock_guard guard(GlobalLock());
        // Taken out under the lock, so the slow deletions run without it. They are asked for
        // explicitly because others may still share the centre and delay its destructor.
        centre = std::move(Global());
    }
    if (centre)
        centre->DeleteAllMappings();
}

} // namespace vx
