// The switches of the media network code, in one place for the Jingle
// candidates and the file-transfer stream hosts: which local IPv4 addresses are
// announced, whether UPnP is searched for and where, and whether a STUN server
// may be asked. Any thread.
//
// The environment variable KELVO_NET_LOOPBACK_ONLY (set by every test program)
// switches to loopback-only addresses, no UPnP and no STUN until a test sets
// the switches itself.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vx {

inline constexpr const char* kNetLoopbackOnlyEnv = "KELVO_NET_LOOPBACK_ONLY";

// Where the search goes, and how long it listens: once a device has
// answered, until `moreAnswers` after the search went out; while none has,
// until `firstAnswer` (tests on loopback shorten both).
struct TSsdpTarget {
    std::string host = "239.255.255.250";
    std::uint16_t port = 1900;
    std::chrono::milliseconds moreAnswers{500};
    std::chrono::milliseconds firstAnswer{2000};
};

class NetSwitches {
public:
    // The machine's IPv4 addresses as dotted texts: every interface that is up
    // and not loopback, the one of the default route first, the others in the
    // system's interface order. Under the environment switch: "127.0.0.1".
    static std::vector<std::string> LocalAddresses();
    // The first of LocalAddresses, empty when there is none.
    static std::string FirstLocalAddress();
    // Replaces the list (a test's fixed addresses); nullopt goes back to the default.
    static void SetLocalAddresses(std::optional<std::vector<std::string>> addresses);

    // UPnP gateway search: on by default, off under the environment switch.
    static bool UPnPEnabled();
    static TSsdpTarget SsdpTarget();
    static void SetUPnP(bool enabled, TSsdpTarget target = {});

    // Whether a STUN server may be asked at all: yes by default, no under the
    // environment switch.
    static bool StunAllowed();
    static void SetStunAllowed(bool allowed);

    // True when the environment switch is set.
    static bool LoopbackOnly();
    // Back to what the environment says (tests).
    static void Reset();

    // The interface list of the system itself, without any switch.
    static std::vector<std::string> SystemAddresses();
};

} // namespace vx
