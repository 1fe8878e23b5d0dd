/*
 * Turns bytes into Base64 text and back. Encoding packs three bytes into a 24-bit number and looks
 * up its four 6-bit digits in the alphabet table; decoding maps characters back by ranges that
 * must agree with that table and rebuilds the same number. Neither direction keeps state between
 * calls.
 */
#include "REZAVoz/oxel/xml/Base64.h"

namespace vx {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int ValueOf(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

} // namespace

std::string Base64Encode(std::string_view bytes)
{
    std::string out;
    // Four characters for each started group of three bytes: 4 bytes give (4 + 2) / 3 * 4 = 8.
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // Going through unsigned char keeps bytes from 0x80 up from sign-extending into the higher
        // digits.
        const unsigned v = unsigned(static_cast<unsigned char>(bytes[i])) << 16 |
                           unsigned(static_cast<unsigned char>(bytes[i + 1])) << 8 |
                           unsigned(static_cast<unsigned char>(bytes[i + 2]));
        out += kAlphabet[v >> 18 & 63];
        out += kAlphabet[v >> 12 & 63];
        out += kAlphabet[v >> 6 & 63];
        out += kAlphabet[v & 63];
    }
    const size_t rest = bytes.size() - i;
    if (rest > 0) {
        // The absent bytes count as zero bits: the single byte "M" (77) gives the digits 19 and
        // 16, so "TQ==".
        unsigned v = unsigned(static_cast<unsigned char>(bytes[i])) << 16;
        if (rest == 2)
            v |= unsigned(static_cast<unsigned char>(bytes[i + 1])) << 8;
        out += kAlphabet[v >> 18 & 63];
        out += kAlphabet[v >> 12 & 63];
        out += rest == 2 ? kAlphabet[v >> 6 & 63] : '=';
        out += '=';
    }
    return out;
}

bool Base64Decode(std::string_view text, std::string& bytes)
{
    // Cleared before the text is read, so the text must not view this string; after a false return
    // it may hold the groups decoded so far.
    bytes.clear();
    std::string clean;
    clean.reserve(text.size());
    for (const char c : text)
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n')
            clean += c;
    if (clean.size() % 4 != 0)
        return false;
    for (size_t i = 0; i < clean.size(); i += 4) {
        const bool last = i + 4 == clean.size();
        int v[4];
        int pad = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = clean[i + size_t(k)];
            if (c == '=') {
                // Only the last one or two characters of the text may pad.
                if (!last || k < 2)
                    return false;
                v[k] = 0;
                ++pad;
                continue;
            }
            // Once padding has begun only padding may follow, so "TQ=A" fails here.
            if (pad > 0)
                return false;
            v[k] = ValueOf(c);
            if (v[k] < 0)
                return false;
        }
        const unsigned n = unsigned(v[0]) << 18 | unsigned(v[1]) << 12 | unsigned(v[2]) << 6 | unsigned(v[3]);
        bytes += char(n >> 16 & 0xFF);
        if (pad < 2)
            bytes += char(n >> 8 & 0xFF);
        if (pad < 1)
            bytes += char(n & 0xFF);
    }
    return true;
}

} // namespace vx
