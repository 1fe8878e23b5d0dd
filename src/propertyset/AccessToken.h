// The access token of a set: 32 hex digits, the MD5 digest of the set's
// secret identity and a coarse time window, so a set reproduces its token for
// a short while and no two sets share one. A password longer than the token
// is accepted only when it ends with the token.
#pragma once

#include "propertyset/ByteBuffer.h"

#include <chrono>
#include <cstdint>
#include <string>

namespace sharbox {

// Length of a window in seconds. A token stays valid in its own window and
// the next one, so it never expires the moment after it was handed out.
inline constexpr std::int64_t kAccessTokenWindowSeconds = 10;

std::int64_t AccessTokenWindow(std::chrono::system_clock::time_point now);
// Upper-case hex of MD5(identity, window).
std::string MakeAccessToken(ByteView identity, std::int64_t window);

} // namespace sharbox
