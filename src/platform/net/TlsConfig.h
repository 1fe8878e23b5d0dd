// What a TLS client trusts and presents.
#pragma once

#include <string>

namespace vx {

struct TlsConfig {
    // Trust the system's certificate store.
    bool useSystemStore = true;
    // Further trusted authorities (PEM file); empty for none.
    std::string caFile;
    // Client certificate and its key in one PEM file; empty for none. A key
    // protected by a password is refused with a clear error.
    std::string clientCertFile;
};

} // namespace vx
