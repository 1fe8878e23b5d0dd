// THttpKeyChain: the chain of SHA-1 keys of HTTP polling (XEP-0025). Each key
// is the Base64 of the SHA-1 of the one before, and keys are handed out from
// the last generated backwards, so the server checks every key against the
// one it saw before. The seed comes from the secure random source.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace vx {

class THttpKeyChain {
public:
    // `count` keys per chain, within the bounds below: a chain of one key
    // could not carry its successor's first key.
    explicit THttpKeyChain(int count);
    // Builds the chain from the seed (the random seed, or a given one).
    void GenKeys();
    void GenKeys(const std::string& seed);
    // The key text of one post: the next key, and when that used the chain
    // up, ";" and the first key of a new chain.
    std::string Next();

    static constexpr int kMinKeys = 2;
    static constexpr int kMaxKeys = 4096;
    static constexpr std::size_t kSeedLength = 21;
    // Base64 of the SHA-1 digest of the text.
    static std::string HashKey(const std::string& text);

private:
    std::vector<std::string> _keys;
    int _kcount = -1;
};

} // namespace vx
