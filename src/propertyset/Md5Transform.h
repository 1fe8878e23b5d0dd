// MD5 digest (RFC 1321) of the input followed by the encode key; no decoding.
#pragma once

#include "propertyset/Transform.h"

namespace sharbox {

class Md5Transform : public Transform {
public:
    explicit Md5Transform(ByteBuffer encodeKey = {}, std::unique_ptr<Transform> next = nullptr);

protected:
    std::optional<ByteBuffer> EncodeOwn(ByteView input) override;
    std::optional<ByteBuffer> DecodeOwn(ByteView input) override;
};

} // namespace sharbox
