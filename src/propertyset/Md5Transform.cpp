/*
 * Hashes the input and then the encode key with OpenSSL's EVP interface, as one link of a
 * transform chain; a digest cannot be turned back, so the decoding step only reports failure.
 */
#include "propertyset/Md5Transform.h"

#include <openssl/evp.h>

namespace sharbox {

namespace {
struct MdCtxDeleter {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
} // namespace

Md5Transform::Md5Transform(ByteBuffer encodeKey, std::unique_ptr<Transform> next)
    : Transform(std::move(encodeKey), {}, std::move(next))
{
}

std::optional<ByteBuffer> Md5Transform::EncodeOwn(ByteView input)
{
    std::unique_ptr<EVP_MD_CTX, MdCtxDeleter> ctx(EVP_MD_CTX_new());
    ByteBuffer digest(EVP_MAX_MD_SIZE);
    unsigned int size = 0;
    // The tests short-circuit, so a null context is never used and a failed step gives no partial
    // digest.
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) != 1 ||
        EVP_DigestUpdate(ctx.get(), input.data(), input.size()) != 1 ||
        EVP_DigestUpdate(ctx.get(), EncodeKey().data(), EncodeKey().size()) != 1 ||
        EVP_DigestFinal_ex(ctx.get(), digest.data(), &size) != 1)
        return std::nullopt;
    // MD5 fills 16 bytes of the larger buffer; the unused tail is cut off.
    digest.resize(size);
    return digest;
}

std::optional<ByteBuffer> Md5Transform::DecodeOwn(ByteView)
{
    return std::nullopt;
}

} // namespace sharbox
