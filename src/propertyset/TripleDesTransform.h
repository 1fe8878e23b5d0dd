// Three-key Triple DES (EDE) in CBC mode over a length-framed block.
// The key (at most 24 bytes) is padded with 0xAA to 24 bytes; the IV is its
// first 8 bytes. Frame: total length T and data length n (32-bit LE), the
// data, then 0x11 up to T = n rounded up to 8, plus 8.
#pragma once

#include "propertyset/Transform.h"

namespace sharbox {

class TripleDesTransform : public Transform {
public:
    static constexpr size_t kKeySize = 24;

    TripleDesTransform(ByteBuffer encodeKey, ByteBuffer decodeKey, std::unique_ptr<Transform> next = nullptr);

    // Length of the enciphered frame for n bytes of data.
    static size_t FrameSize(size_t n) { return (n + 7) / 8 * 8 + 8; }

protected:
    std::optional<ByteBuffer> EncodeOwn(ByteView input) override;
    std::optional<ByteBuffer> DecodeOwn(ByteView input) override;
};

} // namespace sharbox
