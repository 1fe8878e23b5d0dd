// The small HTTP client of the gateway talk: one GET or POST over plain HTTP
// with a time-out, no proxy, no redirects and a bounded answer. Any thread;
// blocks the caller.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace vx {

struct TUPnPHttpAnswer {
    bool ok = false; // an answer came (whatever its status)
    long status = 0;
    std::string body;
};

inline constexpr std::size_t kUPnPMaxAnswer = 64 * 1024;

// `headers` are "Name: value" lines. An answer larger than kUPnPMaxAnswer, a
// time-out or a connection failure gives ok == false.
TUPnPHttpAnswer UPnPHttpRequest(const std::string& url, const std::vector<std::string>& headers,
                                const std::string* postBody, long timeoutMs);

// The host of an http URL ("http://host:port/path" gives "host"), empty when
// the text is no http URL.
std::string UrlHost(const std::string& url);

} // namespace vx
