// TConnectionSettings: what the socket stream needs of a connection profile
// and the preferences to connect: where, the server's name, TLS, the proxy,
// and the limits of the connection.
#pragma once

#include "platform/net/ProxySettings.h"
#include "platform/text/WideString.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vx {

class TJabberProfile;
class TPrefController;
class TXMLTag;

// The profile's "ssl" values.
enum class TSslMode : int {
    StartTls = 0,        // STARTTLS when the server offers it
    StartTlsRequired = 1, // STARTTLS required (the session enforces it)
    DirectTls = 2,       // TLS from the first byte
};

struct TConnectionSettings {
    struct Address {
        std::string host;
        std::uint16_t port = 0;
    };
    // Where to connect, in the order to try them (the SRV targets, or the
    // profile's host and port); the first that accepts a connection is used.
    std::vector<Address> addresses;
    // The name the server's certificate must carry.
    WideString server;
    TSslMode ssl = TSslMode::StartTls;
    // Client certificate and key in one PEM file; empty for none.
    std::string sslCert;
    // Trusted authorities besides (or instead of) the system's store.
    std::string caFile;
    bool useSystemStore = true;
    // SOCKS from the profile, or the HTTP proxy of the preferences.
    ProxySettings proxy;
    // Connecting, proxy negotiation and TLS handshakes; 0 for no limit.
    std::chrono::milliseconds connectTimeout{30000};
    // One write's wait for the server to take data; 0 for no limit.
    std::chrono::milliseconds writeTimeout{60000};
    // Silence after which blanks are sent; 0 switches keep-alive off.
    std::chrono::milliseconds keepAliveInterval{60000};
    // The largest stanza accepted; a larger one ends the connection.
    std::size_t maxStanza = 1024 * 1024;
    // Received elements waiting for the main thread: at most so many, taking
    // at most so many bytes; past that the connection is not read meanwhile.
    std::size_t queueCount = 1024;
    std::size_t queueBytes = 16 * 1024 * 1024;
};

// The settings of a connection profile: the address it resolved to (its host
// or server and port when none), then the further targets of a "dns" result
// of the SRV look-up when one is given; its server name, TLS mode and client
// certificate; its SOCKS proxy, or for an HTTP proxy the one the preferences
// name (a direct connection when they name none).
TConnectionSettings ConnectionSettingsFor(const TJabberProfile& profile, const TPrefController& prefs,
                                          const TXMLTag* dns = nullptr);

} // namespace vx
