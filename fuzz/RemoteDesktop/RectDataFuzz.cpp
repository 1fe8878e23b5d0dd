// Fuzz target: a rectangle's data as a peer sends it (type, size, coded bytes)
// through the decoders; only a clean protocol error may come out.
#include "REZAVoz/RemoteDesktop/ZRLEEncoder.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 3)
        return 0;
    const int width = 1 + data[1] % 200, height = 1 + data[2] % 200;
    try {
        const auto pixels = rd::DecodeRectData(data[0] % 4, {data + 3, size - 3}, width, height);
        if (pixels.size() != std::size_t(width) * std::size_t(height))
            __builtin_trap();
    } catch (const rd::ERDProtocolError&) {
    }
    // The same bytes as inflated tile data.
    try {
        std::vector<std::uint8_t> out;
        rd::TZRLEDecoder().Decode({data + 3, size - 3}, out, width, height);
        if (out.size() != std::size_t(width) * std::size_t(height))
            __builtin_trap();
    } catch (const rd::ERDProtocolError&) {
    }
    return 0;
}
