// THttpPoster: one HTTP client (libcurl) for the polling stream: POSTs a body
// to a URL over HTTP/1.1 with a cookie store, through the connection's proxy,
// with TLS verified as on the socket stream, and gives back the status, the
// body and the "ID" cookie. Failures raise vx::Exception.
#pragma once

#include "REZAVoz/oxel/prefs/ConnectionSettings.h"

#include <memory>
#include <optional>
#include <string>

namespace vx {

struct THttpAnswer {
    long status = 0;
    std::string body;
    // The value of the cookie "ID" the store holds for the URL, if any.
    std::optional<std::string> id;
};

class THttpPoster {
public:
    // Answers larger than `maxBody` bytes are refused.
    THttpPoster(const TConnectionSettings& settings, std::size_t maxBody);
    ~THttpPoster();
    THttpPoster(const THttpPoster&) = delete;
    THttpPoster& operator=(const THttpPoster&) = delete;

    THttpAnswer Post(const std::string& url, const std::string& body);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace vx
