/*
 * Takes a DIGEST-MD5 challenge apart into name and value pairs and computes the texts that answer
 * it and that the server's own proof is compared with. Both proofs run through one shared
 * computation and differ only in the A2 text handed to it, so a change there moves the two values
 * together. No state is kept here: the caller must pass the same nonce, cnonce and nc for the
 * response and for the later rspauth check.
 */
#include "REZAVoz/oxel/session/SaslDigest.h"

#include <openssl/evp.h>

#include <cctype>
#include <cstdio>

namespace vx {

namespace {

std::string Md5Raw(std::string_view bytes)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_md5(), nullptr);
    // Built with an explicit length because the raw digest may hold zero bytes, which would end a
    // plain C string early.
    return std::string(reinterpret_cast<const char*>(digest), len);
}

std::string Hex(std::string_view raw)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(raw.size() * 2);
    for (const char c : raw) {
        // Without the cast a byte of 0x80 or above could be negative and index outside the table;
        // 0xaf gives "af".
        const auto b = static_cast<unsigned char>(c);
        out += kDigits[b >> 4];
        out += kDigits[b & 15];
    }
    return out;
}

std::string Trim(std::string_view s)
{
    const auto first = s.find_first_not_of(" \t\r\n");
    // Blank text has to leave here, since substr would throw on a start of npos.
    if (first == std::string_view::npos)
        return {};
    const auto last = s.find_last_not_of(" \t\r\n");
    return std::string(s.substr(first, last - first + 1));
}

std::string Unquote(const std::string& v)
{
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') {
        std::string out;
        for (size_t i = 1; i + 1 < v.size(); ++i) {
            // A backslash directly before the closing quote has nothing left to escape and is kept
            // as it is.
            if (v[i] == '\\' && i + 2 < v.size())
                ++i;
            out += v[i];
        }
        return out;
    }
    if (v.size() >= 2 && v.front() == '\'' && v.back() == '\'')
        return v.substr(1, v.size() - 2);
    return v;
}

std::string Quoted(std::string_view v)
{
    std::string out = "\"";
    for (const char c : v) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + '"';
}

std::string HexA1(const TDigestInput& in)
{
    // The inner hash enters A1 as raw bytes, not as hex digits; hexing it here would change every
    // proof.
    const std::string inner = Md5Raw(in.username + ":" + in.realm + ":" + in.password);
    return Md5Hex(inner + ":" + in.nonce + ":" + in.cnonce);
}

std::string NcText(int nc)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "%08d", nc);
    return buf;
}

std::string Kd(const TDigestInput& in, const std::string& a2)
{
    return Md5Hex(HexA1(in) + ":" + in.nonce + ":" + NcText(in.nc) + ":" + in.cnonce + ":auth:" + Md5Hex(a2));
}

} // namespace

std::vector<std::pair<std::string, std::string>> ParseDigestChallenge(std::string_view text)
{
    std::vector<std::pair<std::string, std::string>> out;
    std::string piece;
    bool quoted = false;
    // Splits at the first "=" only, so a value ending in "==" stays whole. A piece without "=" is
    // dropped.
    const auto flush = [&] {
        const auto eq = piece.find('=');
        if (eq != std::string::npos)
            out.emplace_back(Trim(std::string_view(piece).substr(0, eq)),
                             Unquote(Trim(std::string_view(piece).substr(eq + 1))));
        piece.clear();
    };
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // The escaped pair is copied with its backslash, so an escaped quote does not toggle the
        // state; Unquote removes the backslash later.
        if (quoted && c == '\\' && i + 1 < text.size()) {
            piece += c;
            piece += text[++i];
            continue;
        }
        if (c == '"')
            quoted = !quoted;
        // With realm="a,b",qop="auth" the first comma is text and the second ends the directive.
        if (c == ',' && !quoted) {
            flush();
            continue;
        }
        piece += c;
    }
    // The last directive has no comma after it. For empty text this adds nothing, as the piece
    // holds no "=".
    flush();
    return out;
}

std::string DigestDirective(const std::vector<std::pair<std::string, std::string>>& directives,
                            std::string_view name)
{
    for (const auto& [key, value] : directives) {
        // Equal lengths are what keep name[i] within bounds in the loop below.
        if (key.size() != name.size())
            continue;
        bool same = true;
        for (size_t i = 0; i < key.size() && same; ++i)
            same = std::tolower(static_cast<unsigned char>(key[i])) == std::tolower(static_cast<unsigned char>(name[i]));
        if (same)
            return value;
    }
    return {};
}

std::string Md5Hex(std::string_view bytes) { return Hex(Md5Raw(bytes)); }

std::string DigestResponseValue(const TDigestInput& in) { return Kd(in, "AUTHENTICATE:" + in.digestUri); }

std::string DigestRspAuthValue(const TDigestInput& in) { return Kd(in, ":" + in.digestUri); }

std::string DigestResponseText(const TDigestInput& in)
{
    return "username=" + Quoted(in.username) + ",realm=" + Quoted(in.realm) + ",nonce=" + Quoted(in.nonce) +
           ",cnonce=" + Quoted(in.cnonce) + ",nc=" + NcText(in.nc) + ",qop=auth,digest-uri=" + Quoted(in.digestUri) +
           ",charset=utf-8,response=" + DigestResponseValue(in);
}

} // namespace vx
