// Command URI parser on arbitrary UTF-16 text: never crashes, and what it
// returns is made of pieces of the input.
#include "Components/VxComponent/VxUri.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    vx::WideString uri(size / 2, u'\0');
    std::memcpy(uri.data(), data, uri.size() * 2);
    vx::WideString protocol, from, params, command, to;
    const bool ok = vx::ParseVxUri(uri, protocol, from, params, command, to);
    for (const vx::WideString* part : {&protocol, &from, &params, &command, &to})
        if (uri.find(*part) == vx::WideString::npos)
            std::abort();
    if (!ok && (!from.empty() || !to.empty() || !command.empty() || !params.empty()))
        std::abort();
    return 0;
}
