// THttpPollSettings: what the HTTP polling stream needs of a connection
// profile beyond the connection settings: where to post, the longest pause
// between polls and the length of the key chain.
#pragma once

#include <chrono>
#include <string>

namespace vx {

class TJabberProfile;

struct THttpPollSettings {
    // http: or https: only.
    std::string url;
    // The pause after a poll that brought something; it grows while the
    // server has nothing to say, up to the longest pause.
    std::chrono::milliseconds minPause{250};
    std::chrono::milliseconds longestPause{10000};
    int numPollKeys = 256;
};

// The profile's URL, its "poll" counted in seconds (never below the shortest
// pause) and its number of poll keys.
THttpPollSettings HttpPollSettingsFor(const TJabberProfile& profile);

} // namespace vx
