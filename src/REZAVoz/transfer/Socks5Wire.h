// The SOCKS5 bytes the local stream host reads and writes: the client's
// greeting and CONNECT request, parsed from what has arrived so far, and the
// success reply. Pure functions, any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vx {

// Outcome of parsing a prefix of the client's bytes.
struct TSocks5Parse {
    enum Kind { NeedMore, Done, Close } kind = NeedMore;
    // NeedMore: how many bytes in all the parser needs before it can go on.
    // Done: how many bytes the message took.
    std::size_t size = 0;
};

// VER NMETHODS METHODS. Done with `noAuth` telling whether method 0 was
// offered; Close for a version other than 5.
TSocks5Parse ParseSocks5Greeting(std::string_view in, bool& noAuth);

// VER CMD RSV ATYP ADDR PORT. Done with the address: for ATYP 1 the four
// bytes and for ATYP 3 the named bytes, each cut at the first zero byte.
// Close for a version other than 5, a command other than CONNECT or another
// address type.
TSocks5Parse ParseSocks5Request(std::string_view in, std::string& address, std::uint16_t& port);

// The answer to the method choice: 05 00, or 05 FF without method 0.
std::string Socks5MethodReply(bool noAuth);
// Success naming the domain `hash` and port 0: 05 00 00 03 len hash 00 00.
std::string Socks5SuccessReply(std::string_view hash);

} // namespace vx
