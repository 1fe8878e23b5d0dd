/*
 * Runs data through a chain of transforms by recursion, each link owning the next one. A link that
 * fails ends the run with nothing, and the links whose turn would come after it are not called.
 */
#include "propertyset/Transform.h"

namespace sharbox {

Transform::Transform(ByteBuffer encodeKey, ByteBuffer decodeKey, std::unique_ptr<Transform> next)
    : encodeKey_(std::move(encodeKey)), decodeKey_(std::move(decodeKey)), next_(std::move(next))
{
}

Transform::~Transform() = default;

std::optional<ByteBuffer> Transform::Encode(ByteView input)
{
    auto own = EncodeOwn(input);
    if (!own || !next_)
        return own;
    return next_->Encode(*own);
}

std::optional<ByteBuffer> Transform::Decode(ByteView input)
{
    if (!next_)
        return DecodeOwn(input);
    const auto inner = next_->Decode(input);
    if (!inner)
        return std::nullopt;
    return DecodeOwn(*inner);
}

} // namespace sharbox
