// TAttrList: the attributes of an element, kept sorted by name (ordinal order
// of UTF-16 code units) in one compact block.
#pragma once

#include "platform/text/WideString.h"

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <span>

namespace vx {

class TAttrList {
public:
    // Shared: the name's index among the common names when the reader
    // looked it up already (-1: not a common name), else kSharedUnknown.
    static constexpr int kSharedUnknown = -2;
    struct Pair {
        WideStringView Name;
        WideStringView Value;
        int Shared = kSharedUnknown;
    };

    TAttrList() noexcept = default;
    TAttrList(const TAttrList& other);
    TAttrList& operator=(const TAttrList& other);
    TAttrList(TAttrList&& other) noexcept : bits_(other.bits_) { other.bits_ = 0; }
    TAttrList& operator=(TAttrList&& other) noexcept;
    ~TAttrList() { Release(); }

    int Count() const noexcept;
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
    void Clear() noexcept { Release(); }

    // Replaces the list by the given pairs, given in document order (the span
    // is reordered). Of repeated names the first one stays, as copying a
    // scanned list with Set leaves it; with keepRepeated all stay, ordered as
    // Add would have placed them.
    void AssignScanned(std::span<Pair> pairs, bool keepRepeated = false);

    // Sorts the scanned pairs and keeps the first of repeated names (as
    // AssignScanned); returns how many are left.
    static size_t SortScanned(std::span<Pair> pairs) noexcept;
    // Units of char16_t a block for the sorted pairs takes. With `shared`
    // (one int per pair) it also keeps which names are common ones, for
    // BuildBorrowed to use instead of looking them up again.
    static size_t BlockUnits(std::span<const Pair> sorted, int* shared = nullptr);
    // Builds the block for the sorted pairs in caller-provided storage of
    // BlockUnits units, which must outlive the list (the element's own
    // allocation); later changes move the list to a block of its own.
    // `shared`: what BlockUnits kept for the same pairs, or none.
    void BuildBorrowed(char16_t* storage, std::span<const Pair> sorted, const int* shared = nullptr);

    // It holds a block of its own (not none, not borrowed storage).
    bool OwnsBlock() const noexcept { return bits_ != 0 && !(bits_ & 1); }
    // Bytes held outside the object (0 for borrowed storage).
    size_t HeapBytes() const noexcept;

    class Iterator {
    public:
        using iterator_category = std::input_iterator_tag;
        using value_type = Pair;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = Pair;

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
    const char16_t* Block() const noexcept { return reinterpret_cast<const char16_t*>(bits_ & ~std::uintptr_t{1}); }
    void Release() noexcept;
    void Build(std::span<const Pair> sorted);

    // The block: see AttrList.cpp. Bit 0 set: borrowed storage, not freed.
    std::uintptr_t bits_ = 0;
};

} // namespace vx
