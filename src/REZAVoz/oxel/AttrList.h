// TAttrList: the attributes of an element, kept sorted by name (ordinal order
// of UTF-16 code units) in one compact block.
#pragma once

#include "platform/text/WideString.h"

#include <cstdint>
#include <memory>
#include <span>

namespace vx {

class TAttrList {
public:
    struct Pair {
        WideStringView Name;
        WideStringView Value;
    };

    TAttrList() noexcept = default;
    TAttrList(const TAttrList& other);
    TAttrList& operator=(const TAttrList& other);
    TAttrList(TAttrList&&) noexcept = default;
    TAttrList& operator=(TAttrList&&) noexcept = default;

    int Count() const noexcept { return block_ ? static_cast<int>(Get32(0)) : 0; }
    WideStringView Name(int index) const noexcept;
    WideStringView Value(int index) const noexcept;
    Pair At(int index) const noexcept { return {Name(index), Value(index)}; }

    // Binary search; the index of one entry of that name, or -1.
    int IndexOf(WideStringView name) const noexcept;
    // The value of the named entry; false (and an empty value) when there is none.
    bool Find(WideStringView name, WideStringView& value) const noexcept;

    // Inserts after the last entry whose name is smaller: an equal name goes
    // before the entries already there (the scanner's reading of repeated names).
    void Add(WideStringView name, WideStringView value);
    // Replaces the value of the entry of that name, or inserts a new entry.
    void Set(WideStringView name, WideStringView value);
    // Removes the entry of that name; false when there is none.
    bool Remove(WideStringView name);
    void Clear() noexcept { block_.reset(); }

    // Replaces the list by the given pairs, given in document order (the span
    // is reordered). Of repeated names the first one stays, as copying a
    // scanned list with Set leaves it; with keepRepeated all stay, ordered as
    // Add would have placed them.
    void AssignScanned(std::span<Pair> pairs, bool keepRepeated = false);

    // Bytes held outside the object.
    size_t HeapBytes() const noexcept;

    class Iterator {
    public:
        Iterator(const TAttrList* list, int index) : list_(list), index_(index) {}
        Pair operator*() const { return list_->At(index_); }
        Iterator& operator++() { ++index_; return *this; }
        bool operator==(const Iterator& o) const { return index_ == o.index_; }

    private:
        const TAttrList* list_;
        int index_;
    };
    Iterator begin() const { return {this, 0}; }
    Iterator end() const { return {this, Count()}; }

private:
    // Block: [count:2 units] then per entry [name offset, name length, value
    // offset, value length: 2 units each], then the characters.
    std::uint32_t Get32(size_t at) const noexcept
    {
        return std::uint32_t(block_[at]) | (std::uint32_t(block_[at + 1]) << 16);
    }
    void Build(std::span<const Pair> sorted);

    std::unique_ptr<char16_t[]> block_;
};

} // namespace vx
