// Immutable text of tree nodes in one pointer: either one of the common XMPP
// names, shared and never freed, or an owned block holding length and characters.
#pragma once

#include "platform/text/WideString.h"

#include <cstdint>

namespace vx {

class CompactText {
public:
    // Marks in the low bits of the text's pointer (see bits_).
    static constexpr std::uintptr_t kSharedBit = 1;
    static constexpr std::uintptr_t kBorrowedBits = 3;

    CompactText() noexcept = default;
    explicit CompactText(WideStringView text);
    CompactText(const CompactText& other);
    CompactText(CompactText&& other) noexcept : bits_(other.bits_) { other.bits_ = 0; }
    CompactText& operator=(const CompactText& other);
    CompactText& operator=(CompactText&& other) noexcept
    {
        if (this != &other) {
            Release();
            bits_ = other.bits_;
            other.bits_ = 0;
        }
        return *this;
    }
    ~CompactText() { Release(); }

    WideStringView View() const noexcept
    {
        if (bits_ == 0)
            return {};
        const auto* p = reinterpret_cast<const char16_t*>(bits_ & ~std::uintptr_t{3});
        const std::uint32_t len = std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 16);
        return {p + 2, len};
    }
    bool Empty() const noexcept { return bits_ == 0; }
    // It holds a block of its own (neither a shared name nor borrowed text).
    bool OwnsBlock() const noexcept { return bits_ != 0 && !(bits_ & 1); }
    // Bytes held outside the object (0 for a shared name or borrowed text).
    size_t HeapBytes() const noexcept;

    // Writes the block for `text` at `storage` (BlockUnits(text) units,
    // aligned to 4 bytes) and returns a text that refers to it without owning
    // it; a copy of it has a block of its own.
    static size_t BlockUnits(WideStringView text) noexcept { return text.size() + 2; }
    static CompactText Borrow(char16_t* storage, WideStringView text) noexcept;

    // The common name's shared text without an allocation; empty when the
    // text is not a common name.
    static CompactText Shared(WideStringView text) noexcept;

    // The index of a common name (below 2^15), or -1; and the name of an index.
    static int SharedIndex(WideStringView text) noexcept;
    static WideStringView SharedName(int index) noexcept;
    // The index of a common name that is also an XML name (so needs no
    // check of its own), or -1 for any other text.
    static int SharedXmlNameIndex(WideStringView text) noexcept;
    // The shared text of an index SharedIndex gave.
    static CompactText SharedAt(int index) noexcept;

private:
    // Inline: most texts of a parsed tree own nothing.
    void Release() noexcept
    {
        if (bits_ != 0 && !(bits_ & 1))
            FreeBlock(bits_);
        bits_ = 0;
    }
    static void FreeBlock(std::uintptr_t bits) noexcept;
    // Bit 0 set: a shared constant (bit 1 clear) or borrowed storage (bit 1
    // set); otherwise an owned char16_t[] block.
    std::uintptr_t bits_ = 0;
};

} // namespace vx
