// The port-mapping centre: the walk over external ports from 22000 up.
#include "REZAVoz/jingle2/net/VxXMPPUPnPCenter.h"

#include "REZAVoz/jingle2/net/NetSwitches.h"
#include "REZAVoz/jingle2/net/SocketHelpers.h"
#include "VxCommon/VxFrameCommon.h"

#include <algorithm>

namespace vx {
namespace {

const char* Description(const std::string& protocol)
{
    return protocol == "TCP" ? "Tavrin_TCP_Nat" : "Tavrin_UDP_Nat";
}

std::mutex& GlobalLock()
{
    static std::mutex m;
    return m;
}

std::shared_ptr<TVxUPnPCenter>& Global()
{
    static std::shared_ptr<TVxUPnPCenter> centre;
    return centre;
}

} // namespace

TVxUPnPCenter::TVxUPnPCenter()
{
    if (!NetSwitches::UPnPEnabled())
        return;
    FUPnPFinder.Search();
    if (FUPnPFinder.DeviceList().Count() == 0)
        return;
    FUPnPWANIPConnection = FUPnPFinder.DeviceList().Devices(0)->FindWANIPConnection();
    if (FUPnPWANIPConnection)
        FUPnPWANIPConnection->GetExternalIP(FExternalIP);
}

TVxUPnPCenter::~TVxUPnPCenter()
{
    DeleteAllMappings();
}

std::int32_t TVxUPnPCenter::AddUDPPortMapping(std::int32_t internalPort)
{
    std::lock_guard guard(FLock);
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
    while (counter < FExternalPortMax) {
        TUPnPPortMapping entry;
        const TUPnPResult found = FUPnPWANIPConnection->GetPortMappingByPortAndProtocol(counter, protocol, "", entry);
        if (found.kind == TUPnPResult::Fault && found.errorCode == kUPnPNoSuchEntry)
            break; // free
        if (!found.ok())
            return 0; // no usable answer: no mapping this time
        const bool ours = std::find(local.begin(), local.end(), entry.NewInternalClient) != local.end();
        if (ours && entry.NewInternalPort == internalPort)
            break; // our own entry for this very port: renew it
        ++counter;
    }
    if (counter >= FExternalPortMax)
        return 0;
    const std::int32_t lease = std::max(1, GetConfigInt(Con_Plugin_UPnPLease, Con_Plugin_UPnPLease_Default));
    if (!FUPnPWANIPConnection
             ->AddPortMapping(counter, protocol, internalPort, NetSwitches::FirstLocalAddress(), true,
                              Description(protocol), lease)
             .ok())
        return 0;
    const bool known = std::any_of(FMappings.begin(), FMappings.end(),
                                   [&](const Mapping& m) { return m.protocol == protocol && m.port == counter; });
    if (!known)
        FMappings.push_back({protocol, counter});
    return counter;
}

void TVxUPnPCenter::DeletePortMapping(const char* protocol, std::int32_t externalPort)
{
    std::lock_guard guard(FLock);
    const auto it = std::find_if(FMappings.begin(), FMappings.end(), [&](const Mapping& m) {
        return m.protocol == protocol && m.port == externalPort;
    });
    if (it == FMappings.end() || !FUPnPWANIPConnection)
        return;
    FMappings.erase(it);
    FUPnPWANIPConnection->DeletePortMapping(externalPort, protocol);
    // The next walk may take the freed port again.
    std::int32_t& counter = std::string_view(protocol) == "TCP" ? FExternalTCPPort : FExternalUDPPort;
    counter = std::min(counter, externalPort);
}

void TVxUPnPCenter::DeleteUDPPortMapping(std::int32_t externalPort) { DeletePortMapping("UDP", externalPort); }
void TVxUPnPCenter::DeleteTCPPortMapping(std::int32_t externalPort) { DeletePortMapping("TCP", externalPort); }

std::shared_ptr<void> TVxUPnPCenter::Hold(const char* protocol, std::int32_t externalPort)
{
    std::weak_ptr<TVxUPnPCenter> centre = weak_from_this();
    const std::string kind = protocol;
    return std::shared_ptr<void>(nullptr, [centre, kind, externalPort](void*) {
        if (auto c = centre.lock())
            c->DeletePortMapping(kind.c_str(), externalPort);
    });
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
    if (!Global())
        Global() = std::make_shared<TVxUPnPCenter>();
    return Global();
}

void ReleaseUPnPCenter()
{
    std::shared_ptr<TVxUPnPCenter> centre;
    {
        std::lock_guard guard(GlobalLock());
        centre = std::move(Global());
    }
    if (centre)
        centre->DeleteAllMappings();
}

} // namespace vx
