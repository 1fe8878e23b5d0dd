/*
 * Supplies the list of DNS servers, either the one injected by SetNameServers or the one c-ares
 * reports for the system. The injected list is shared by the whole process and guarded by a mutex;
 * the system's list is read afresh on each call that finds no injected one.
 */
#include "platform/net/NameServers.h"

#include "platform/net/AresChannel.h"
#include "platform/net/NetError.h"

#include <arpa/inet.h>

#include <mutex>

namespace vx {

namespace {

std::mutex g_mutex;
std::optional<std::vector<std::string>> g_injected;

std::vector<std::string> SystemServers()
{
    std::vector<std::string> out;
    try {
        AresChannel channel;
        ares_addr_port_node* list = nullptr;
        if (ares_get_servers_ports(channel.Get(), &list) != ARES_SUCCESS)
            return out;
        for (auto* n = list; n; n = n->next) {
            char text[INET6_ADDRSTRLEN] = {};
            if (!::inet_ntop(n->family, &n->addr, text, sizeof text))
                continue;
            const int port = n->udp_port;
            std::string entry = text;
            // Port 0 (unset) and the DNS port 53 are left out. Other ports are appended, with
            // brackets for IPv6 so that the port's colon stands apart: "[::1]:5353".
            if (port != 0 && port != 53)
                entry = n->family == AF_INET6 ? "[" + entry + "]:" + std::to_string(port)
                                              : entry + ":" + std::to_string(port);
            out.push_back(entry);
        }
        ares_free_data(list);
    } catch (const ENetError&) {
        // Entries gathered before the error are dropped, so a failure yields an empty list and not
        // a partial one.
        out.clear();
    }
    return out;
}

} // namespace

std::vector<std::string> NameServerList()
{
    {
        // The inner block releases the lock before the system's list is read, so that slower step
        // holds up no other caller. An injected empty list counts as set and is returned as it is.
        std::lock_guard lock(g_mutex);
        if (g_injected)
            return *g_injected;
    }
    return SystemServers();
}

std::string GetNameServers()
{
    std::string out;
    for (const auto& s : NameServerList()) {
        if (!out.empty())
            out += ' ';
        out += s;
    }
    return out;
}

void SetNameServers(std::optional<std::vector<std::string>> servers)
{
    std::lock_guard lock(g_mutex);
    g_injected = std::move(servers);
}

} // namespace vx
