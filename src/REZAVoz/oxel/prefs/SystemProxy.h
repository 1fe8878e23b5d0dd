// The system's HTTP proxy, from the environment (http_proxy, https_proxy,
// all_proxy, no_proxy and their upper-case forms).
#pragma once

#include "platform/text/WideString.h"

#include <string_view>

namespace vx {

struct TSystemProxy {
    WideString host; // empty: no proxy
    int port = 0;
};

// The proxy for a connection to `targetHost` (empty when not known), https_proxy
// for an encrypted target. A variable that is set but names no host raises
// vx::Exception "Invalid system proxy server configuration".
TSystemProxy GetSystemHttpProxy(std::string_view targetHost = {}, bool secure = false);

} // namespace vx
