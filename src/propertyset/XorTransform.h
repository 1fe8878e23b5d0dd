// Masks the data with a key that travels in front of it:
// key length (32-bit LE), key, data XORed with the key repeated.
#pragma once

#include "propertyset/Transform.h"

namespace sharbox {

class XorTransform : public Transform {
public:
    static constexpr size_t kFreshKeySize = 64;

    // Without an encode key the first Encode draws a fresh one of 64 bytes
    // from the secure random source; when that source fails, Encode fails.
    explicit XorTransform(ByteBuffer encodeKey = {}, ByteBuffer decodeKey = {},
                          std::unique_ptr<Transform> next = nullptr);

protected:
    std::optional<ByteBuffer> EncodeOwn(ByteView input) override;
    std::optional<ByteBuffer> DecodeOwn(ByteView input) override;

private:
    static ByteBuffer FreshKey();
};

} // namespace sharbox
