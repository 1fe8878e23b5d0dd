/*
 * Puts a masking key in front of the data and XORs the data with it. EncodeOwn uses the encode
 * key, drawing one on first need, while DecodeOwn reads the key from the input and does not
 * consult the decode key. With a 64-byte key, 5 bytes of data become 4 + 64 + 5 = 73.
 */
#include "propertyset/XorTransform.h"

#include <cerrno>
#include <sys/random.h>

namespace sharbox {

XorTransform::XorTransform(ByteBuffer encodeKey, ByteBuffer decodeKey, std::unique_ptr<Transform> next)
    : Transform(std::move(encodeKey), std::move(decodeKey), std::move(next))
{
}

// The key comes from the kernel's secure source; the process's rand() state
// is left alone.
ByteBuffer XorTransform::FreshKey()
{
    ByteBuffer key(kFreshKeySize);
    size_t got = 0;
    while (got < key.size()) {
        const ssize_t n = getrandom(key.data() + got, key.size() - got, 0);
        if (n < 0) {
            // A signal may interrupt the call before any byte arrives; that is no failure, so it
            // is tried again.
            if (errno == EINTR)
                continue;
            return {};
        }
        got += static_cast<size_t>(n);
    }
    return key;
}

namespace {
void XorWith(ByteView key, const std::uint8_t* in, std::uint8_t* out, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        out[i] = in[i] ^ key[i % key.size()];
}
} // namespace

std::optional<ByteBuffer> XorTransform::EncodeOwn(ByteView input)
{
    // The drawn key stays in the object and serves later calls too. After a failed draw it is
    // still empty, so the next call draws again.
    if (EncodeKey().empty())
        SetEncodeKey(FreshKey());
    const ByteBuffer& key = EncodeKey();
    if (key.empty())
        return std::nullopt;
    ByteBuffer out(4 + key.size() + input.size());
    PutUint32Le(out.data(), static_cast<std::uint32_t>(key.size()));
    std::copy(key.begin(), key.end(), out.begin() + 4);
    XorWith(key, input.data(), out.data() + 4 + key.size(), input.size());
    return out;
}

std::optional<ByteBuffer> XorTransform::DecodeOwn(ByteView input)
{
    if (input.size() < 4)
        return std::nullopt;
    const std::uint64_t keySize = GetUint32Le(input.data());
    // XorWith takes the index modulo the key size, so a zero size must not get through. The sum is
    // done in 64 bits and cannot wrap.
    if (keySize < 1 || 4 + keySize > input.size())
        return std::nullopt;
    const ByteView key = input.subspan(4, keySize);
    const size_t dataAt = 4 + static_cast<size_t>(keySize);
    ByteBuffer out(input.size() - dataAt);
    XorWith(key, input.data() + dataAt, out.data(), out.size());
    return out;
}

} // namespace sharbox
