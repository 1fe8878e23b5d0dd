/*
 * Maps names to message numbers by hashing into a fixed range and stepping past numbers already
 * taken.
 */
#include "platform/loop/RegisteredMessage.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace vx {

namespace {

constexpr UINT firstNumber = 0xC000;
constexpr UINT numberCount = 0x4000;

// Folds ASCII letters only, so the result doesn't hang on the locale.
std::string Fold(std::string_view name)
{
    std::string s(name);
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// FNV-1a: stable across runs and builds.
std::uint32_t Hash(const std::string& s)
{
    std::uint32_t h = 2166136261u;
    for (const unsigned char c : s) {
        h ^= c;
        h *= 16777619u;
    }
    return h;
}

} // namespace

UINT RegisterWindowMessage(std::string_view name)
{
    if (name.empty())
        return 0;
    static std::mutex mutex;
    static std::map<std::string, UINT> byName;
    static std::map<UINT, std::string> byNumber;

    const std::string key = Fold(name);
    std::lock_guard lock(mutex);
    if (const auto it = byName.find(key); it != byName.end())
        return it->second;
    if (byNumber.size() >= numberCount)
        return 0; // every number taken, as Windows fails when its table is full
    UINT slot = Hash(key) % numberCount;
    // Ends because the size check left a number free. It wraps: if slot 0x3FFF is taken, (0x3FFF +
    // 1) % 0x4000 gives 0, thus 0xC000. Which of two colliding names moves on depends on which
    // registers first.
    while (byNumber.contains(firstNumber + slot))
        slot = (slot + 1) % numberCount;
    const UINT number = firstNumber + slot;
    byName.emplace(key, number);
    byNumber.emplace(number, key);
    return number;
}

} // namespace vx
