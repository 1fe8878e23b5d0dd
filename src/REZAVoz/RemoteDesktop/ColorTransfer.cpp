// Colour tables, built once (thread-safe static initialisation).
#include "REZAVoz/RemoteDesktop/ColorTransfer.h"

#include <atomic>
#include <vector>

namespace rd {

namespace {

struct Tables {
    std::array<std::uint8_t, 256> Red32{}, Green32{}, Blue32{};
    std::vector<std::uint8_t> Table16 = std::vector<std::uint8_t>(65536);

    Tables()
    {
        // (value x channel maximum + 127) / 255, shifted to the channel's place.
        for (unsigned v = 0; v < 256; ++v) {
            Red32[v] = static_cast<std::uint8_t>((7 * v + 127) / 255);
            Green32[v] = static_cast<std::uint8_t>(((7 * v + 127) / 255) << 3);
            Blue32[v] = static_cast<std::uint8_t>(((3 * v + 127) / 255) << 6);
        }
        for (unsigned p = 0; p < 65536; ++p) {
            const unsigned r5 = (p >> 11) & 31, g6 = (p >> 5) & 63, b5 = p & 31;
            Table16[p] = static_cast<std::uint8_t>(((7 * r5 + 15) / 31) | (((7 * g6 + 31) / 63) << 3) |
                                                   (((3 * b5 + 15) / 31) << 6));
        }
    }
};

const Tables& T()
{
    static const Tables tables;
    return tables;
}

struct Table8Holder {
    std::array<std::atomic<std::uint8_t>, 256> t;
    Table8Holder()
    {
        for (unsigned i = 0; i < 256; ++i)
            t[i].store(static_cast<std::uint8_t>(i), std::memory_order_relaxed);
    }
};

std::array<std::atomic<std::uint8_t>, 256>& Table8()
{
    static Table8Holder holder;
    return holder.t;
}

} // namespace

std::uint8_t TranslatePixel32To8(std::uint32_t pixel) noexcept
{
    const Tables& t = T();
    return static_cast<std::uint8_t>(t.Red32[(pixel >> 16) & 0xFF] | t.Green32[(pixel >> 8) & 0xFF] |
                                     t.Blue32[pixel & 0xFF]);
}

std::uint8_t TranslatePixel16To8(std::uint16_t pixel) noexcept
{
    return T().Table16[pixel];
}

std::uint8_t TranslatePixel8To8(std::uint8_t pixel) noexcept
{
    return Table8()[pixel].load(std::memory_order_relaxed);
}

std::uint32_t TranslatePixel8To32(std::uint8_t pixel) noexcept
{
    const std::uint32_t r = (pixel & 7u) * 255 / 7, g = ((pixel >> 3) & 7u) * 255 / 7, b = (pixel >> 6) * 255u / 3;
    return (r << 16) | (g << 8) | b;
}

void InitColorTable8(const std::array<std::uint32_t, 256>& palette) noexcept
{
    auto& t = Table8();
    for (unsigned i = 0; i < 256; ++i)
        t[i].store(TranslatePixel32To8(palette[i]), std::memory_order_relaxed);
}

} // namespace rd
