/*
 * Passes bytes through an XOR transform chained to a Triple DES transform, and offers that pair in
 * two forms. Files go through as raw bytes under the caller's password. Locations go through under
 * the shared location key and are carried as hex text, so they can be stored as a string.
 */
#include "propertyset/FileCipher.h"

#include "propertyset/LocationKey.h"
#include "propertyset/TripleDesTransform.h"
#include "propertyset/XorTransform.h"

#include <algorithm>

namespace sharbox {

namespace {

// The key is the first argument of the Triple DES transform here and the second in Decipher; the
// side not used stays empty.
std::optional<ByteBuffer> Encipher(ByteView plain, ByteView key)
{
    XorTransform chain({}, {}, std::make_unique<TripleDesTransform>(ByteBuffer(key.begin(), key.end()), ByteBuffer{}));
    return chain.Encode(plain);
}

std::optional<ByteBuffer> Decipher(ByteView data, ByteView key)
{
    // The XOR layer reads its key from the data.
    XorTransform chain({}, {},
                       std::make_unique<TripleDesTransform>(ByteBuffer{}, ByteBuffer(key.begin(), key.end())));
    return chain.Decode(data);
}

} // namespace

std::optional<ByteBuffer> EncipherFile(ByteView plain, ByteView password)
{
    return Encipher(plain, password);
}

std::optional<ByteBuffer> DecipherFile(ByteView file, ByteView password)
{
    return Decipher(file, password);
}

std::string EncryptLocation(std::string_view text)
{
    if (text.empty())
        return {};
    const auto& key = LocationKey();
    if (!key)
        return {};
    const ByteBuffer bytes = BytesOf(text);
    const auto enciphered = Encipher(bytes, *key);
    return enciphered ? BytesToHex(*enciphered) : std::string();
}

std::optional<std::string> DecryptLocation(std::string_view hex)
{
    const auto bytes = HexToBytes(hex);
    if (!bytes)
        return std::nullopt;
    const auto& key = LocationKey();
    if (!key)
        return std::nullopt;
    const auto plain = Decipher(*bytes, *key);
    if (!plain)
        return std::nullopt;
    // Without a zero byte the search returns the end, and the whole text is kept.
    const auto end = std::find(plain->begin(), plain->end(), std::uint8_t{0});
    return std::string(plain->begin(), end);
}

} // namespace sharbox
