/*
 * Builds a CONNECT request, sends it over an already open connection and reads the proxy's reply
 * up to the empty line that ends its header. The first line of that header is then parsed, and its
 * status code alone decides between a plain return and an ENetError. After a plain return the same
 * handler carries the tunnelled bytes, so the exchange has to be finished before another layer
 * uses it.
 */
#include "platform/net/HttpProxyConnect.h"

#include "platform/net/NetError.h"

#include <openssl/evp.h>

#include <vector>

namespace vx {

namespace {

// A reply header longer than this is not a proxy's answer.
constexpr std::size_t kMaxReplyHeader = 16 * 1024;

std::string Base64(const std::string& text)
{
    // Each started group of 3 bytes becomes 4 characters, plus one byte for the NUL that
    // EVP_EncodeBlock appends: 5 input bytes need 8 + 1 = 9. The returned count leaves the NUL
    // out.
    std::vector<unsigned char> out(4 * ((text.size() + 2) / 3) + 1);
    const int n = EVP_EncodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                  static_cast<int>(text.size()));
    return std::string(reinterpret_cast<const char*>(out.data()), static_cast<std::size_t>(n));
}

std::string StatusLine(const std::string& header)
{
    const auto end = header.find_first_of("\r\n");
    return header.substr(0, end);
}

// "HTTP/1.x NNN reason": the status code, or -1 when the line is not one.
int StatusCode(const std::string& line)
{
    if (line.compare(0, 5, "HTTP/") != 0)
        return -1;
    const auto space = line.find(' ');
    // The reason text may be missing, but three digits must follow the blank: "HTTP/1.1 200" has
    // its blank at 8 and just reaches the 12 characters needed.
    if (space == std::string::npos || line.size() < space + 4)
        return -1;
    int code = 0;
    for (std::size_t i = space + 1; i < space + 4; ++i) {
        if (line[i] < '0' || line[i] > '9')
            return -1;
        code = code * 10 + (line[i] - '0');
    }
    // Rejects a longer number such as "2000", which would otherwise pass as 200.
    if (line.size() > space + 4 && line[space + 4] != ' ')
        return -1;
    return code;
}

} // namespace

std::string HttpProxyRequest(const std::string& host, std::uint16_t port, const ProxySettings& proxy)
{
    const std::string target = host + ":" + std::to_string(port);
    std::string request = "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n";
    if (proxy.authentication)
        request += "Proxy-Authorization: Basic " + Base64(proxy.username + ":" + proxy.password) + "\r\n";
    request += "\r\n";
    return request;
}

void HttpProxyConnect(IOHandler& handler, const std::string& host, std::uint16_t port, const ProxySettings& proxy)
{
    try {
        handler.Write(HttpProxyRequest(host, port, proxy));
    } catch (const ENetError& e) {
        // Cancelled and timed-out errors pass unchanged, so the caller can still tell them by
        // kind; a plain failure gets the proxy-specific text.
        if (e.ErrorKind() != ENetError::Kind::Failure)
            throw;
        throw ENetError("HTTP proxy send error");
    }

    // The header ends with an empty line; bare line feeds count as line ends.
    std::string header;
    // Counts progress towards the empty line: 0 inside a line, 1 after CR, 2 after a line end, 3
    // after a CR that follows a line end, 4 done. CR LF CR LF runs 0, 1, 2, 3, 4; two bare LFs run
    // 0, 2, 4.
    int state = 0;
    while (state != 4) {
        char c = 0;
        // Single-byte reads leave whatever follows the header in the handler, as those bytes
        // already belong to the tunnel and could not be put back.
        if (handler.Read(&c, 1) != 1)
            throw ENetError("HTTP proxy recv error");
        if (header.size() >= kMaxReplyHeader)
            throw ENetError("HTTP proxy reply header too long");
        header.push_back(c);
        switch (state) {
        case 0: state = c == '\r' ? 1 : c == '\n' ? 2 : 0; break;
        case 1: state = c == '\n' ? 2 : 0; break;
        case 2: state = c == '\r' ? 3 : c == '\n' ? 4 : 0; break;
        case 3: state = c == '\n' ? 4 : 0; break;
        default: break;
        }
    }

    const std::string line = StatusLine(header);
    const int code = StatusCode(line);
    if (code < 0)
        throw ENetError("HTTP proxy sent no status line: " + line);
    if (code < 200 || code > 299)
        throw ENetError("HTTP proxy refused the connection: " + line);
}

} // namespace vx
