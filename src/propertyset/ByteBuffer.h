// Byte blocks passed between the cipher transforms, and their hex text form.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sharbox {

using ByteBuffer = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

// Two upper-case hex digits per byte ("%02X").
std::string BytesToHex(ByteView bytes);
// Reads "%02X" pairs back: text length / 2 bytes (rounded down). Needs at least
// two characters; any non-hex digit in a pair fails.
std::optional<ByteBuffer> HexToBytes(std::string_view text);

// The bytes of a text, without terminator.
inline ByteBuffer BytesOf(std::string_view text) { return ByteBuffer(text.begin(), text.end()); }

// 32-bit little-endian fields of the cipher frames.
void PutUint32Le(std::uint8_t* at, std::uint32_t value);
std::uint32_t GetUint32Le(const std::uint8_t* at);

} // namespace sharbox
