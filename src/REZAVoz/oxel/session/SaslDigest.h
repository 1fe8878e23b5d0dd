// The computations of SASL DIGEST-MD5 (RFC 2831) for quality of protection
// "auth" without an authorisation id.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vx {

// The directives of a challenge: split at "," outside double quotes, each
// name=value with one pair of enclosing double or single quotes removed (and
// backslash escapes undone inside double quotes).
std::vector<std::pair<std::string, std::string>> ParseDigestChallenge(std::string_view text);
// The value of the first directive of that name (letter case ignored), empty when absent.
std::string DigestDirective(const std::vector<std::pair<std::string, std::string>>& directives,
                            std::string_view name);

struct TDigestInput {
    std::string username;
    std::string realm;
    std::string password;
    std::string nonce;
    std::string cnonce;
    std::string digestUri;
    int nc = 1;
};

// 32 lower-case hex digits of the MD5 of the bytes.
std::string Md5Hex(std::string_view bytes);
// The "response" value for "AUTHENTICATE:" + digest-uri.
std::string DigestResponseValue(const TDigestInput& in);
// The "rspauth" value the server must send back (A2 without the method).
std::string DigestRspAuthValue(const TDigestInput& in);
// The whole response text: username, realm, nonce, cnonce, nc, qop,
// digest-uri, charset, response, in this order, without blanks.
std::string DigestResponseText(const TDigestInput& in);

} // namespace vx
