// SHA-1 and MD5 digests (OpenSSL), and the Base64 decoding of the XMPP core.
#pragma once

#include "platform/text/WideString.h"

#include <array>
#include <cstdint>
#include <istream>
#include <string>

namespace vx {

// SHA-1 (FIPS 180-1) as five 32-bit words H0..H4. Each computation starts afresh.
class TSecHash {
public:
    using IntDigest = std::array<std::uint32_t, 5>;
    using ByteDigest = std::array<std::uint8_t, 20>;

    IntDigest ComputeMem(const void* bytes, size_t length) const;
    IntDigest ComputeString(std::string_view text) const { return ComputeMem(text.data(), text.size()); }
    // Each word most significant byte first.
    static ByteDigest IntDigestToByteDigest(const IntDigest& words) noexcept;
};

// SHA-1 of the text's UTF-8 bytes as 40 lower-case hexadecimal digits.
WideString Sha1Hash(WideStringView text);
// MD5 of the whole stream as 32 lower-case hexadecimal digits; the stream's
// position is the same afterwards.
std::string MD5File(std::istream& stream);
// The text decoded as Base64 (MIME: characters outside the alphabet are
// skipped), the bytes read as UTF-8.
WideString DecodeString(WideStringView text);

} // namespace vx
