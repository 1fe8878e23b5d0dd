/*
 * Converts bytes to hex text and back, and stores 32-bit numbers lowest byte first whatever the
 * byte order of the machine.
 */
#include "propertyset/ByteBuffer.h"

namespace sharbox {

std::string BytesToHex(ByteView bytes)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const std::uint8_t b : bytes) {
        text += digits[b >> 4];
        text += digits[b & 0x0F];
    }
    return text;
}

namespace {
// Takes both letter cases, so HexToBytes also reads lower-case text. The -1 marks any other
// character.
int HexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}
} // namespace

std::optional<ByteBuffer> HexToBytes(std::string_view text)
{
    if (text.size() < 2)
        return std::nullopt;
    // An odd last character is ignored without being checked: "A1B" gives the single byte A1.
    ByteBuffer bytes(text.size() / 2);
    for (size_t i = 0; i < bytes.size(); ++i) {
        const int hi = HexValue(text[2 * i]);
        const int lo = HexValue(text[2 * i + 1]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        bytes[i] = static_cast<std::uint8_t>(hi * 16 + lo);
    }
    return bytes;
}

// Needs room for four bytes at the target; 0x01020304 is stored as 04 03 02 01.
void PutUint32Le(std::uint8_t* at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Each byte is widened to unsigned before its shift, because a promoted int shifted by 24 could
// reach the sign bit.
std::uint32_t GetUint32Le(const std::uint8_t* at)
{
    return std::uint32_t(at[0]) | (std::uint32_t(at[1]) << 8) | (std::uint32_t(at[2]) << 16) |
           (std::uint32_t(at[3]) << 24);
}

} // namespace sharbox
