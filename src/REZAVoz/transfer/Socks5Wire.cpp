/*
 * Parses and builds SOCKS5 messages over plain byte strings, with no socket and no state kept
 * between calls. Each parser starts from the first byte every time, so the caller keeps what has
 * arrived and calls again with a longer prefix after NeedMore. Output arguments are written only
 * when the result is Done.
 */
#include "REZAVoz/transfer/Socks5Wire.h"

namespace vx {

namespace {

constexpr unsigned char kVersion = 5;

// Unsigned, or a length byte of 128 and above would turn negative where char is signed.
unsigned char At(std::string_view in, std::size_t i) { return static_cast<unsigned char>(in[i]); }

} // namespace

TSocks5Parse ParseSocks5Greeting(std::string_view in, bool& noAuth)
{
    if (in.empty())
        return {TSocks5Parse::NeedMore, 1};
    if (At(in, 0) != kVersion)
        return {TSocks5Parse::Close, 0};
    if (in.size() < 2)
        return {TSocks5Parse::NeedMore, 2};
    // The second byte counts the methods that follow: 05 02 00 02 makes a total of 4.
    const std::size_t total = 2 + At(in, 1);
    if (in.size() < total)
        return {TSocks5Parse::NeedMore, total};
    noAuth = in.substr(2, total - 2).find('\0') != std::string_view::npos;
    return {TSocks5Parse::Done, total};
}

TSocks5Parse ParseSocks5Request(std::string_view in, std::string& address, std::uint16_t& port)
{
    if (in.empty())
        return {TSocks5Parse::NeedMore, 1};
    if (At(in, 0) != kVersion)
        return {TSocks5Parse::Close, 0};
    if (in.size() < 2)
        return {TSocks5Parse::NeedMore, 2};
    if (At(in, 1) != 1) // CONNECT only
        return {TSocks5Parse::Close, 0};
    if (in.size() < 4)
        return {TSocks5Parse::NeedMore, 4};
    // Offset of the address: right after the four fixed bytes, or one later when a length byte
    // comes first.
    std::size_t start = 4;
    std::size_t length = 0;
    switch (At(in, 3)) {
    case 1: length = 4; break;
    case 3:
        if (in.size() < 5)
            return {TSocks5Parse::NeedMore, 5};
        start = 5;
        length = At(in, 4);
        break;
    default: return {TSocks5Parse::Close, 0};
    }
    // The last 2 bytes are the port. A name of 40 bytes gives 5 + 40 + 2 = 47.
    const std::size_t total = start + length + 2;
    if (in.size() < total)
        return {TSocks5Parse::NeedMore, total};
    std::string_view raw = in.substr(start, length);
    if (const std::size_t zero = raw.find('\0'); zero != std::string_view::npos)
        raw = raw.substr(0, zero);
    address.assign(raw);
    // The port comes high byte first: 1F 90 is 8080.
    port = static_cast<std::uint16_t>(At(in, start + length) << 8 | At(in, start + length + 1));
    return {TSocks5Parse::Done, total};
}

std::string Socks5MethodReply(bool noAuth)
{
    // The explicit length keeps the zero byte, which would otherwise end the literal.
    return noAuth ? std::string("\x05\x00", 2) : std::string("\x05\xFF", 2);
}

std::string Socks5SuccessReply(std::string_view hash)
{
    // The length travels in one byte, so a longer hash is cut to 255 to keep the two in agreement.
    const std::size_t length = hash.size() > 255 ? 255 : hash.size();
    std::string out{'\x05', '\x00', '\x00', '\x03', static_cast<char>(length)};
    out.append(hash.substr(0, length));
    out.append("\x00\x00", 2);
    return out;
}

} // namespace vx
