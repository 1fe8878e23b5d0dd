// One link of a cipher chain: Encode applies this link and then the next one,
// Decode undoes the next link first and then this one.
#pragma once

#include "propertyset/ByteBuffer.h"

#include <memory>
#include <optional>

namespace sharbox {

class Transform {
public:
    Transform(ByteBuffer encodeKey, ByteBuffer decodeKey, std::unique_ptr<Transform> next);
    virtual ~Transform();
    Transform(const Transform&) = delete;
    Transform& operator=(const Transform&) = delete;

    // Nothing on failure.
    std::optional<ByteBuffer> Encode(ByteView input);
    std::optional<ByteBuffer> Decode(ByteView input);

protected:
    virtual std::optional<ByteBuffer> EncodeOwn(ByteView input) = 0;
    virtual std::optional<ByteBuffer> DecodeOwn(ByteView input) = 0;

    const ByteBuffer& EncodeKey() const { return encodeKey_; }
    void SetEncodeKey(ByteBuffer key) { encodeKey_ = std::move(key); }
    const ByteBuffer& DecodeKey() const { return decodeKey_; }

private:
    ByteBuffer encodeKey_;
    ByteBuffer decodeKey_;
    std::unique_ptr<Transform> next_;
};

} // namespace sharbox
