/*
 * Builds a chain in which each key is the Base64 text of the hash of the one before, and hands it
 * out from last to first, so that hashing a key gives the one sent before it.
 */
#include "REZAVoz/oxel/stream/HttpKeyChain.h"

#include "REZAVoz/oxel/xml/Base64.h"
#include "REZAVoz/oxel/xml/Random.h"
#include "REZAVoz/oxel/xml/SecHash.h"

#include <algorithm>

namespace vx {

THttpKeyChain::THttpKeyChain(int count) : _keys(static_cast<std::size_t>(std::clamp(count, kMinKeys, kMaxKeys)))
{
    GenKeys();
}

std::string THttpKeyChain::HashKey(const std::string& text)
{
    const TSecHash::ByteDigest digest = TSecHash::IntDigestToByteDigest(TSecHash().ComputeString(text));
    return Base64Encode(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

void THttpKeyChain::GenKeys()
{
    // Printable codes 32 to 126; bytes past the last whole multiple of 95
    // are drawn again so that every character is equally likely.
    std::string seed;
    while (seed.size() < kSeedLength) {
        for (const unsigned char c : TRandom::CreateRand(kSeedLength)) {
            // 190 is twice 95, so 94 and 189 both give code 126.
            if (c < 190 && seed.size() < kSeedLength)
                seed.push_back(static_cast<char>(32 + c % 95));
        }
    }
    GenKeys(seed);
}

void THttpKeyChain::GenKeys(const std::string& seed)
{
    std::string key = seed;
    for (std::string& k : _keys) {
        key = HashKey(key);
        k = key;
    }
    _kcount = static_cast<int>(_keys.size()) - 1;
}

std::string THttpKeyChain::Next()
{
    std::string text = _keys[static_cast<std::size_t>(_kcount--)];
    // With three keys the calls return k2, k1, then "k0;n2", where n2 opens the new chain. This
    // needs at least two keys, or the index would be negative at the next call.
    if (_kcount < 0) {
        GenKeys();
        text += ';';
        text += _keys[static_cast<std::size_t>(_kcount--)];
    }
    return text;
}

} // namespace vx
