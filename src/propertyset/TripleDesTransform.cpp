/*
 * Turns bytes into a length-framed block enciphered with Triple DES and back. EncodeOwn builds the
 * frame first, so that the cipher meets whole blocks only; DecodeOwn deciphers and then cuts the
 * data out by the length in the frame. Both go through RunCipher, which differs only in direction
 * and key, and each call works with its own OpenSSL context.
 */
#include "propertyset/TripleDesTransform.h"

#include <openssl/evp.h>

#include <array>
#include <limits>

namespace sharbox {

namespace {

struct CipherCtxDeleter {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};

// Runs des-ede3-cbc over whole blocks, padding off. Nothing when the key is
// longer than 24 bytes or the data is not whole blocks.
std::optional<ByteBuffer> RunCipher(ByteView key, ByteView data, bool encrypt)
{
    // OpenSSL takes the length as an int, so larger data is refused before the cast further down.
    if (key.size() > TripleDesTransform::kKeySize || data.size() % 8 != 0 ||
        data.size() > static_cast<size_t>(std::numeric_limits<int>::max()))
        return std::nullopt;
    std::array<unsigned char, TripleDesTransform::kKeySize> block;
    block.fill(0xAA);
    std::copy(key.begin(), key.end(), block.begin());

    std::unique_ptr<EVP_CIPHER_CTX, CipherCtxDeleter> ctx(EVP_CIPHER_CTX_new());
    if (!ctx || EVP_CipherInit_ex(ctx.get(), EVP_des_ede3_cbc(), nullptr, block.data(), block.data(),
                                  encrypt ? 1 : 0) != 1)
        return std::nullopt;
    // The frame already fills whole blocks. With padding on, enciphering would add a block and
    // deciphering would look for padding bytes that the frame does not hold.
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);

    ByteBuffer out(data.size() + 8);
    int n = 0;
    int tail = 0;
    if (EVP_CipherUpdate(ctx.get(), out.data(), &n, data.data(), static_cast<int>(data.size())) != 1 ||
        EVP_CipherFinal_ex(ctx.get(), out.data() + n, &tail) != 1)
        return std::nullopt;
    out.resize(static_cast<size_t>(n + tail));
    return out;
}

} // namespace

TripleDesTransform::TripleDesTransform(ByteBuffer encodeKey, ByteBuffer decodeKey, std::unique_ptr<Transform> next)
    : Transform(std::move(encodeKey), std::move(decodeKey), std::move(next))
{
}

std::optional<ByteBuffer> TripleDesTransform::EncodeOwn(ByteView input)
{
    // Five bytes give (5 + 7) / 8 * 8 + 8 = 16: 8 of header, 5 of data and 3 of 0x11 filling.
    const size_t total = FrameSize(input.size());
    if (total > std::numeric_limits<std::uint32_t>::max())
        return std::nullopt;
    ByteBuffer frame(total, 0x11);
    PutUint32Le(frame.data(), static_cast<std::uint32_t>(total));
    PutUint32Le(frame.data() + 4, static_cast<std::uint32_t>(input.size()));
    std::copy(input.begin(), input.end(), frame.begin() + 8);
    return RunCipher(EncodeKey(), frame, true);
}

std::optional<ByteBuffer> TripleDesTransform::DecodeOwn(ByteView input)
{
    // The frame header alone takes one block.
    if (input.size() < 8)
        return std::nullopt;
    auto frame = RunCipher(DecodeKey(), input, false);
    if (!frame)
        return std::nullopt;
    // Bytes 0 to 3 (the total) are not checked, as the format never did.
    const std::uint64_t n = GetUint32Le(frame->data() + 4);
    // The frame is as long as the input, so at least 8, and the subtraction cannot wrap. A 16-byte
    // frame allows n from 0 to 8.
    if (n > frame->size() - 8)
        return std::nullopt;
    return ByteBuffer(frame->begin() + 8, frame->begin() + 8 + static_cast<std::ptrdiff_t>(n));
}

} // namespace sharbox
