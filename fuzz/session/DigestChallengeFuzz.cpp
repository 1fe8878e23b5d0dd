// A server's DIGEST-MD5 challenge: whatever realm and nonce it holds, the
// response built from them names exactly the directives it should, each
// reading back as the value put in (nothing from the challenge can add or
// change a directive).
#include "REZAVoz/oxel/session/SaslDigest.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > 8192)
        return 0;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto challenge = vx::ParseDigestChallenge(text);
    vx::TDigestInput in;
    in.username = "alice";
    in.password = "secret";
    in.realm = vx::DigestDirective(challenge, "realm");
    in.nonce = vx::DigestDirective(challenge, "nonce");
    in.cnonce = "0123456789abcdef0123456789abcdef";
    in.digestUri = "xmpp/kelvo.test";
    in.nc = 1;
    (void)vx::DigestDirective(challenge, "rspauth");

    const auto response = vx::ParseDigestChallenge(vx::DigestResponseText(in));
    const std::pair<const char*, std::string> expected[] = {
        {"username", in.username}, {"realm", in.realm},       {"nonce", in.nonce},
        {"cnonce", in.cnonce},     {"nc", "00000001"},        {"qop", "auth"},
        {"digest-uri", in.digestUri}, {"charset", "utf-8"}, {"response", vx::DigestResponseValue(in)},
    };
    if (response.size() != std::size(expected))
        std::abort();
    for (std::size_t i = 0; i < response.size(); ++i)
        if (response[i].first != expected[i].first || response[i].second != expected[i].second)
            std::abort();
    return 0;
}
