// Colour tables between screen pixels and the one-byte BGR233 colour of the
// wire. Built once on first use; read-only afterwards, so any thread.
#pragma once

#include <array>
#include <cstdint>

namespace rd {

// Red in bits 0-2, green 3-5, blue 6-7.
std::uint8_t TranslatePixel32To8(std::uint32_t pixel) noexcept; // 0x00RRGGBB
std::uint8_t TranslatePixel16To8(std::uint16_t pixel) noexcept; // RGB565
std::uint8_t TranslatePixel8To8(std::uint8_t pixel) noexcept;   // through the palette table
// Back to 0x00RRGGBB.
std::uint32_t TranslatePixel8To32(std::uint8_t pixel) noexcept;

// Fills the 8-bit table from a 256-entry palette of 0x00RRGGBB colours.
void InitColorTable8(const std::array<std::uint32_t, 256>& palette) noexcept;

} // namespace rd
