// The DNS servers the system uses, as texts "address" or "address:port"
// ("[v6]:port" for IPv6 with a port). Tests inject their own.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vx {

// The injected list when set, else the system's (resolv.conf); empty when
// none can be read.
std::vector<std::string> NameServerList();
// The same joined by single blanks.
std::string GetNameServers();
// Replaces the system's list for this process; nullopt restores it.
void SetNameServers(std::optional<std::vector<std::string>> servers);

} // namespace vx
