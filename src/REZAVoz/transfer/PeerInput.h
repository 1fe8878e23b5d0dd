// Checks of what a peer sends before it is used: stream-host entries and
// offered file names. Pure functions, any thread.
#pragma once

#include "platform/text/WideString.h"

#include <cstdint>
#include <string>

namespace vx {

// A stream host a peer offers, as the receiving side will try it.
struct TOfferedStreamHost {
    std::string JID;
    std::string Host;
    std::uint16_t Port = 0;
    std::int32_t DelayMs = 0;
};

// At most this many hosts of one list are tried.
inline constexpr std::size_t kMaxOfferedStreamHosts = 16;

// A unicast IPv4 or IPv6 address or a host name; not the unspecified,
// multicast or broadcast address.
bool IsUsableStreamHostAddress(const std::string& host);
// Reads one streamhost entry: false when its address or port (1..65535) is
// unusable. The priority is read as a delay clamped to 0..1000 ms (0 when it
// is not a number).
bool ReadOfferedStreamHost(const std::string& jid, const std::string& host, const std::string& port,
                           const std::string& priority, TOfferedStreamHost& out);

// An offered file name reduced to a plain base name: no folder part of
// either slash, no control characters, not "." or "..", never empty, at most
// 255 bytes of UTF-8.
WideString PlainFileName(WideStringView offered);

} // namespace vx
