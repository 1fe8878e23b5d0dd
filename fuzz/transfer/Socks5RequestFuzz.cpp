// The local stream host's SOCKS5 parsers on arbitrary client bytes, fed the
// way the host reads them (the greeting, then the request, each only as far
// as the parser asks): no crash, no sanitizer report, and every answer keeps
// to the bytes it was given.
#include "REZAVoz/transfer/Socks5Wire.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

// Grows the prefix as the parser asks; the outcome and the bytes it took.
template <class Parser>
vx::TSocks5Parse Feed(std::string_view in, Parser parse, std::size_t& used)
{
    std::size_t have = 0;
    for (;;) {
        const vx::TSocks5Parse step = parse(in.substr(0, have));
        if (step.kind == vx::TSocks5Parse::Done) {
            if (step.size > have)
                std::abort();
            used = step.size;
            return step;
        }
        if (step.kind == vx::TSocks5Parse::Close)
            return step;
        if (step.size <= have)
            std::abort(); // asks for nothing new: the host would spin
        if (step.size > in.size())
            return step;
        have = step.size;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view in(reinterpret_cast<const char*>(data), size);
    std::size_t used = 0;
    bool noAuth = false;
    if (Feed(in, [&](std::string_view s) { return vx::ParseSocks5Greeting(s, noAuth); }, used).kind !=
        vx::TSocks5Parse::Done)
        return 0;
    if (vx::Socks5MethodReply(noAuth).size() != 2)
        std::abort();
    const std::string_view rest = in.substr(used);
    std::string address;
    std::uint16_t port = 0;
    if (Feed(rest, [&](std::string_view s) { return vx::ParseSocks5Request(s, address, port); }, used).kind !=
        vx::TSocks5Parse::Done)
        return 0;
    if (address.size() > 255 || address.find('\0') != std::string::npos)
        std::abort();
    const std::string reply = vx::Socks5SuccessReply(address);
    if (reply.size() != address.size() + 7 || static_cast<unsigned char>(reply[4]) != address.size())
        std::abort();
    return 0;
}
