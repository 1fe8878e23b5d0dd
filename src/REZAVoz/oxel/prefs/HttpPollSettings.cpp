#include "REZAVoz/oxel/prefs/HttpPollSettings.h"

#include "REZAVoz/oxel/prefs/JabberProfile.h"

#include <algorithm>

namespace vx {

THttpPollSettings HttpPollSettingsFor(const TJabberProfile& profile)
{
    THttpPollSettings settings;
    settings.url = WideToUtf8(profile.URL);
    // Seconds; a day at most keeps the product in range.
    const std::chrono::milliseconds longest = std::chrono::seconds(std::clamp(profile.Poll, 0, 86400));
    settings.longestPause = std::max(longest, settings.minPause);
    settings.numPollKeys = profile.NumPollKeys;
    return settings;
}

} // namespace vx
