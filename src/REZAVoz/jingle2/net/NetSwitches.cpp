// The media network switches: one process-wide set behind a mutex.
#include "REZAVoz/jingle2/net/NetSwitches.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

namespace vx {
namespace {

// Keeps one set of network switches for the whole process and answers which local IPv4 addresses
// to announce and whether UPnP and STUN may be used. The set is created from the environment on
// first use, changed by the setters and put back by Reset, with a single mutex around each access.
// While no fixed address list is set, LocalAddresses asks the system anew on each call, putting
// interfaces with a default route first.
struct Switches {
    std::optional<std::vector<std::string>> addresses;
    bool upnp = true;
    TSsdpTarget ssdp;
    bool stun = true;
};

// An unset variable, an empty one and exactly "0" all mean off; any other text, even "no", means
// on.
bool EnvLoopbackOnly()
{
    const char* value = std::getenv(kNetLoopbackOnlyEnv);
    return value && *value && std::string(value) != "0";
}

Switches Defaults()
{
    Switches s;
    if (EnvLoopbackOnly()) {
        s.addresses = std::vector<std::string>{"127.0.0.1"};
        s.upnp = false;
        s.stun = false;
    }
    return s;
}

std::mutex& Lock()
{
    static std::mutex m;
    return m;
}

// The caller must hold Lock(), since the reference leads straight to the shared set. The first
// call also reads the environment.
Switches& State()
{
    static Switches s = Defaults();
    return s;
}

// The interface names of the default routes, from the kernel's routing table.
std::vector<std::string> DefaultRouteInterfaces()
{
    std::vector<std::string> names;
    std::ifstream routes("/proc/net/route");
    std::string line;
    std::getline(routes, line); // header
    while (std::getline(routes, line)) {
        std::istringstream fields(line);
        std::string name, destination, gateway, flags, refcnt, use, metric, mask;
        // A row counts only if all eight leading columns can be read. Destination and mask must
        // both be zero, because that pair matches every address and so marks a default route.
        if (fields >> name >> destination >> gateway >> flags >> refcnt >> use >> metric >> mask &&
            destination == "00000000" && mask == "00000000")
            names.push_back(name);
    }
    return names;
}

} // namespace

std::vector<std::string> NetSwitches::SystemAddresses()
{
    struct Entry {
        std::string name;
        std::string address;
    };
    std::vector<Entry> found;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return {};
    for (ifaddrs* it = list; it; it = it->ifa_next) {
        if (!it->ifa_addr || it->ifa_addr->sa_family != AF_INET)
            continue;
        // An interface that is down or loopback is left out, so a machine without a network yields
        // an empty list.
        if (!(it->ifa_flags & IFF_UP) || (it->ifa_flags & IFF_LOOPBACK))
            continue;
        char text[INET_ADDRSTRLEN] = {};
        const auto* in = reinterpret_cast<const sockaddr_in*>(it->ifa_addr);
        if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof text))
            found.push_back({it->ifa_name ? it->ifa_name : "", text});
    }
    freeifaddrs(list);

    std::vector<std::string> result;
    const auto defaults = DefaultRouteInterfaces();
    for (const auto& name : defaults)
        for (const auto& e : found)
            if (e.name == name && std::find(result.begin(), result.end(), e.address) == result.end())
                result.push_back(e.address);
    for (const auto& e : found)
        if (std::find(result.begin(), result.end(), e.address) == result.end())
            result.push_back(e.address);
    return result;
}

std::vector<std::string> NetSwitches::LocalAddresses()
{
    {
        std::lock_guard guard(Lock());
        // A list that is set but empty is returned as it is; only nullopt leads to the system
        // query. That query runs after this block, so the mutex is not held meanwhile.
        if (State().addresses)
            return *State().addresses;
    }
    return SystemAddresses();
}

std::string NetSwitches::FirstLocalAddress()
{
    auto list = LocalAddresses();
    return list.empty() ? std::string() : list.front();
}

void NetSwitches::SetLocalAddresses(std::optional<std::vector<std::string>> addresses)
{
    std::lock_guard guard(Lock());
    State().addresses = std::move(addresses);
}

bool NetSwitches::UPnPEnabled()
{
    std::lock_guard guard(Lock());
    return State().upnp;
}

TSsdpTarget NetSwitches::SsdpTarget()
{
    std::lock_guard guard(Lock());
    return State().ssdp;
}

void NetSwitches::SetUPnP(bool enabled, TSsdpTarget target)
{
    std::lock_guard guard(Lock());
    State().upnp = enabled;
    State().ssdp = std::move(target);
}

bool NetSwitches::StunAllowed()
{
    std::lock_guard guard(Lock());
    return State().stun;
}

void NetSwitches::SetStunAllowed(bool allowed)
{
    std::lock_guard guard(Lock());
    State().stun = allowed;
}

// Reads the environment directly, not the shared set, so the setters do not change this answer.
bool NetSwitches::LoopbackOnly() { return EnvLoopbackOnly(); }

void NetSwitches::Reset()
{
    std::lock_guard guard(Lock());
    // The environment is read again here, so a variable changed since the first use takes effect.
    State() = Defaults();
}

} // namespace vx
