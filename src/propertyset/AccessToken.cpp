/*
 * Turns a time into the number of its window and hashes an identity together with that number, so
 * equal inputs give the same token without anything being stored.
 */
#include "propertyset/AccessToken.h"

#include "propertyset/Md5Transform.h"

namespace sharbox {

std::int64_t AccessTokenWindow(std::chrono::system_clock::time_point now)
{
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    // Rounds down before the epoch too, where plain division would round towards zero: with
    // 10-second windows, -1 and -10 fall in window -1 and -11 in window -2.
    return seconds >= 0 ? seconds / kAccessTokenWindowSeconds : (seconds + 1) / kAccessTokenWindowSeconds - 1;
}

std::string MakeAccessToken(ByteView identity, std::int64_t window)
{
    ByteBuffer input(identity.begin(), identity.end());
    const std::string when = std::to_string(window);
    input.push_back(':');
    input.insert(input.end(), when.begin(), when.end());
    Md5Transform md5;
    const auto digest = md5.Encode(input);
    // An empty string means that the digest failed.
    return digest ? BytesToHex(*digest) : std::string();
}

} // namespace sharbox
