/*
 * Works out which HTTP proxy, if there is one, a connection should use, and splits its address
 * into host and port. GetSystemHttpProxy reads the environment anew at every call and keeps no
 * state. It drops the proxy for targets that Excluded finds in the exception list, then cuts
 * scheme, path and credentials away in that order before it parses what is left.
 */
#include "REZAVoz/oxel/prefs/SystemProxy.h"

#include "REZAVoz/oxel/xml/ValueReaders.h"
#include "platform/com/Errors.h"

#include <cstdlib>
#include <string>

namespace vx {

namespace {

// A variable set to nothing counts as unset, so an empty lower-case one still lets the upper-case
// one be read.
std::string Env(const char* lower, const char* upper)
{
    if (const char* v = std::getenv(lower); v && *v)
        return v;
    if (const char* v = std::getenv(upper); v && *v)
        return v;
    return {};
}

std::string Trim(std::string_view s)
{
    // Without the cast, bytes above 0x7F would be negative where char is signed and be trimmed
    // like blanks.
    while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ')
        s.remove_prefix(1);
    while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ')
        s.remove_suffix(1);
    return std::string(s);
}

// The target is excluded by no_proxy: "*", or a host or domain suffix.
bool Excluded(std::string_view target)
{
    if (target.empty())
        return false;
    const std::string host = LowerAscii(target);
    const std::string list = Env("no_proxy", "NO_PROXY");
    size_t start = 0;
    // Each pass moves start past the comma, and past the end after the last entry: "a,b" has size
    // 3 and gives starts 0, 2 and 4.
    while (start <= list.size()) {
        size_t end = list.find(',', start);
        if (end == std::string::npos)
            end = list.size();
        std::string entry = LowerAscii(Trim(std::string_view(list).substr(start, end - start)));
        start = end + 1;
        // Only a single colon marks a port: "example.com:8080" becomes "example.com", while "::1"
        // stays whole as an IPv6 address.
        if (const size_t colon = entry.find(':'); colon != std::string::npos && entry.find(':', colon + 1) == std::string::npos)
            entry.erase(colon); // a port is ignored
        if (entry.empty())
            continue;
        if (entry == "*")
            return true;
        if (entry.front() == '.')
            entry.erase(0, 1);
        if (host == entry || (host.size() > entry.size() && host.ends_with("." + entry)))
            return true;
    }
    return false;
}

} // namespace

TSystemProxy GetSystemHttpProxy(std::string_view targetHost, bool secure)
{
    std::string value = secure ? Env("https_proxy", "HTTPS_PROXY") : Env("http_proxy", "HTTP_PROXY");
    if (value.empty())
        value = Env("all_proxy", "ALL_PROXY");
    value = Trim(value);
    if (value.empty() || Excluded(targetHost))
        return {};

    std::string_view rest = value;
    std::string scheme = "http";
    if (const size_t sep = rest.find("://"); sep != std::string_view::npos) {
        scheme = LowerAscii(rest.substr(0, sep));
        rest.remove_prefix(sep + 3);
    }
    // Only an HTTP proxy serves here (all_proxy may name a SOCKS one).
    if (scheme != "http" && scheme != "https")
        return {};
    if (const size_t slash = rest.find('/'); slash != std::string_view::npos)
        rest = rest.substr(0, slash);
    // The last '@' is taken, so a password may hold one: "u:p@ss@proxy:3128" leaves "proxy:3128".
    if (const size_t at = rest.rfind('@'); at != std::string_view::npos)
        rest.remove_prefix(at + 1); // credentials are not used
    std::string_view host = rest;
    std::string_view port;
    // Brackets keep the colons of an IPv6 address apart from the port: "[::1]:3128" gives host
    // "::1" and port "3128".
    if (!rest.empty() && rest.front() == '[') {
        const size_t close = rest.find(']');
        host = rest.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1);
        if (close != std::string_view::npos && close + 1 < rest.size() && rest[close + 1] == ':')
            port = rest.substr(close + 2);
    } else if (const size_t colon = rest.rfind(':'); colon != std::string_view::npos) {
        host = rest.substr(0, colon);
        port = rest.substr(colon + 1);
    }
    if (host.empty())
        throw Exception("Invalid system proxy server configuration");
    TSystemProxy proxy;
    proxy.host = Utf8ToWide(host);
    if (port.empty())
        proxy.port = scheme == "https" ? 443 : 80;
    else
        proxy.port = SToInt(Utf8ToWide(port)); // not a number reads as 0
    return proxy;
}

} // namespace vx
