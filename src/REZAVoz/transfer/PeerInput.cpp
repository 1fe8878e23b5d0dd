/*
 * Turns text a peer sent into values the transfer code can use, by parsing strictly and then
 * checking ranges. ReadOfferedStreamHost checks the port, then the address, and fills its result
 * only once both pass, so a refused entry leaves the caller's struct as it was. PlainFileName
 * refuses nothing: it strips, replaces or shortens until a usable name is left.
 */
#include "REZAVoz/transfer/PeerInput.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <charconv>

namespace vx {

namespace {

// The whole text must be a number: "80 " or "80x" fails because parsing stops before the end, and
// an overflow fails through the error code.
bool ParseNumber(const std::string& text, std::int64_t& value)
{
    const char* first = text.data();
    const char* last = first + text.size();
    const auto [end, error] = std::from_chars(first, last, value);
    return error == std::errc() && end == last;
}

bool IsHostName(const std::string& host)
{
    if (host.empty() || host.size() > 253)
        return false;
    return std::all_of(host.begin(), host.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.';
    });
}

} // namespace

bool IsUsableStreamHostAddress(const std::string& host)
{
    in_addr v4{};
    if (::inet_pton(AF_INET, host.c_str(), &v4) == 1) {
        const std::uint32_t a = ntohl(v4.s_addr);
        return a != 0 && (a >> 28) != 0xE && a != 0xFFFFFFFFu;
    }
    in6_addr v6{};
    if (::inet_pton(AF_INET6, host.c_str(), &v6) == 1)
        return !IN6_IS_ADDR_UNSPECIFIED(&v6) && !IN6_IS_ADDR_MULTICAST(&v6);
    // A dotted text that is not an address (0.0.0.0.1, 300.1.1.1) is no name either.
    if (std::all_of(host.begin(), host.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)) || c == '.'; }))
        return false;
    return IsHostName(host);
}

bool ReadOfferedStreamHost(const std::string& jid, const std::string& host, const std::string& port,
                           const std::string& priority, TOfferedStreamHost& out)
{
    std::int64_t number = 0;
    if (!ParseNumber(port, number) || number < 1 || number > 65535)
        return false;
    if (!IsUsableStreamHostAddress(host))
        return false;
    out.JID = jid;
    out.Host = host;
    out.Port = static_cast<std::uint16_t>(number);
    // Reset on failure, since "12x" fails yet has already stored 12.
    std::int64_t delay = 0;
    if (!ParseNumber(priority, delay))
        delay = 0;
    out.DelayMs = static_cast<std::int32_t>(std::clamp<std::int64_t>(delay, 0, 1000));
    return true;
}

WideString PlainFileName(WideStringView offered)
{
    // The last part after either slash.
    const std::size_t cut = offered.find_last_of(u"/\\");
    WideStringView base = cut == WideStringView::npos ? offered : offered.substr(cut + 1);
    WideString name;
    for (const char16_t c : base)
        if (c >= 0x20 && c != 0x7F && !(c >= 0x80 && c < 0xA0))
            name.push_back(c);
    if (name.empty() || name == u"." || name == u"..")
        return u"file";
    // At most 255 bytes of UTF-8, never cutting a character in two.
    std::string utf8 = WideToUtf8(name);
    if (utf8.size() > 255) {
        // The byte at `end` is the first one dropped. If it continues a character, step back to
        // that character's lead byte: after 254 ASCII bytes a three-byte character starts at 254,
        // so `end` moves from 255 to 254.
        std::size_t end = 255;
        while (end > 0 && (static_cast<unsigned char>(utf8[end]) & 0xC0) == 0x80)
            --end;
        utf8.resize(end);
        name = Utf8ToWide(utf8);
    }
    return name;
}

} // namespace vx
