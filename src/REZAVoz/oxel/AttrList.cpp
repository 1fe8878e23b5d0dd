/*
 * Keeps an attribute list in one array of UTF-16 units: a count, a table of offsets and lengths,
 * then the characters. Reads decode the table on each call and return views into the block, so a
 * view lasts only until that block is replaced or freed. Add, Set and Remove do not edit in place:
 * they collect pairs of views, and Build writes a fresh block from them. Build does not sort, so
 * its callers hand over pairs already in name order, which the binary search in IndexOf depends
 * on.
 */
#include "REZAVoz/oxel/AttrList.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace vx {

namespace {

constexpr size_t kEntryUnits = 8;

// Low half first, the order Get32 reads back: 0x00012345 is stored as 0x2345, 0x0001.
void Put32(char16_t* p, std::uint32_t v) noexcept
{
    p[0] = static_cast<char16_t>(v & 0xFFFF);
    p[1] = static_cast<char16_t>(v >> 16);
}

// Small lists stay on the stack while a list is rebuilt.
class PairBuffer {
public:
    // Up to 16 pairs use the array inside the object, and data_ then points into the object
    // itself, so a buffer must stay where it was constructed.
    explicit PairBuffer(size_t n)
    {
        if (n > std::size(local_)) {
            heap_.resize(n);
            data_ = heap_.data();
        }
    }
    TAttrList::Pair* data() noexcept { return data_; }

private:
    TAttrList::Pair local_[16];
    std::vector<TAttrList::Pair> heap_;
    TAttrList::Pair* data_ = local_;
};

} // namespace

TAttrList::TAttrList(const TAttrList& other)
{
    *this = other;
}

TAttrList& TAttrList::operator=(const TAttrList& other)
{
    if (this == &other)
        return *this;
    if (!other.block_) {
        block_.reset();
        return *this;
    }
    // The block does not record its own size, so HeapBytes works it out from the entries.
    const size_t units = other.HeapBytes() / sizeof(char16_t);
    // Allocating before block_ is touched leaves the list as it was if new throws.
    std::unique_ptr<char16_t[]> copy(new char16_t[units]);
    std::memcpy(copy.get(), other.block_.get(), units * sizeof(char16_t));
    block_ = std::move(copy);
    return *this;
}

WideStringView TAttrList::Name(int index) const noexcept
{
    if (index < 0 || index >= Count())
        return {};
    // Entries follow the two count units, eight units each, so entry 2 starts at unit 2 + 2 * 8 =
    // 18.
    const size_t e = 2 + size_t(index) * kEntryUnits;
    return {block_.get() + Get32(e), Get32(e + 2)};
}

WideStringView TAttrList::Value(int index) const noexcept
{
    if (index < 0 || index >= Count())
        return {};
    const size_t e = 2 + size_t(index) * kEntryUnits;
    return {block_.get() + Get32(e + 4), Get32(e + 6)};
}

// Among repeated names this returns whichever one the halving meets first, not the first in the
// list: for b, b, b it is index 1. Set and Remove therefore change just that one entry. An empty
// list starts with hi at -1 and skips the loop.
int TAttrList::IndexOf(WideStringView name) const noexcept
{
    int lo = 0;
    int hi = Count() - 1;
    while (lo <= hi) {
        const int mid = lo + (hi - lo) / 2;
        const int c = Name(mid).compare(name);
        if (c == 0)
            return mid;
        if (c < 0)
            lo = mid + 1;
        else
            hi = mid - 1;
    }
    return -1;
}

bool TAttrList::Find(WideStringView name, WideStringView& value) const noexcept
{
    const int i = IndexOf(name);
    value = i >= 0 ? Value(i) : WideStringView{};
    return i >= 0;
}

size_t TAttrList::HeapBytes() const noexcept
{
    const int n = Count();
    if (n == 0)
        return 0;
    // The characters end with the last value or name written; find the far end.
    size_t end = 2 + size_t(n) * kEntryUnits;
    for (int i = 0; i < n; ++i) {
        const size_t e = 2 + size_t(i) * kEntryUnits;
        // These 32-bit sums cannot wrap, because Build refuses a block of more than 0xFFFFFFFF
        // units.
        end = std::max<size_t>(end, Get32(e) + Get32(e + 2));
        end = std::max<size_t>(end, Get32(e + 4) + Get32(e + 6));
    }
    return end * sizeof(char16_t);
}

void TAttrList::Build(std::span<const Pair> sorted)
{
    // An empty list is held as no block at all, which Count reads as 0.
    if (sorted.empty()) {
        block_.reset();
        return;
    }
    // For the single attribute a="xy" this gives 2 + 8 + 1 + 2 = 13 units; the name lands at
    // offset 10 and the value at offset 11.
    size_t units = 2 + sorted.size() * kEntryUnits;
    for (const Pair& p : sorted)
        units += p.Name.size() + p.Value.size();
    // Offsets and lengths are stored in 32 bits, so the total is checked before anything is
    // narrowed.
    if (units > 0xFFFFFFFFu)
        throw std::length_error("attribute list too long");
    std::unique_ptr<char16_t[]> b(new char16_t[units]);
    Put32(b.get(), static_cast<std::uint32_t>(sorted.size()));
    size_t at = 2 + sorted.size() * kEntryUnits;
    for (size_t i = 0; i < sorted.size(); ++i) {
        char16_t* e = b.get() + 2 + i * kEntryUnits;
        const Pair& p = sorted[i];
        Put32(e, static_cast<std::uint32_t>(at));
        Put32(e + 2, static_cast<std::uint32_t>(p.Name.size()));
        if (!p.Name.empty())
            std::memcpy(b.get() + at, p.Name.data(), p.Name.size() * sizeof(char16_t));
        at += p.Name.size();
        Put32(e + 4, static_cast<std::uint32_t>(at));
        Put32(e + 6, static_cast<std::uint32_t>(p.Value.size()));
        if (!p.Value.empty())
            std::memcpy(b.get() + at, p.Value.data(), p.Value.size() * sizeof(char16_t));
        at += p.Value.size();
    }
    // The old block is released only here, after the copying, because the pairs passed by Add, Set
    // and Remove are views into it.
    block_ = std::move(b);
}

void TAttrList::Add(WideStringView name, WideStringView value)
{
    const int n = Count();
    PairBuffer buf{static_cast<size_t>(n) + 1};
    Pair* pairs = buf.data();
    // Walk back from the end to the last entry whose name is smaller.
    int pos = n;
    // Stepping past equal names as well puts the new entry ahead of them: adding b to a, b, b
    // moves pos from 3 to 1.
    while (pos > 0 && Name(pos - 1).compare(name) >= 0)
        --pos;
    int k = 0;
    for (int i = 0; i < n; ++i) {
        if (i == pos)
            pairs[k++] = {name, value};
        pairs[k++] = At(i);
    }
    // The loop never reaches index n, so an entry that belongs at the end, or the first one of an
    // empty list, is appended here.
    if (pos == n)
        pairs[k++] = {name, value};
    Build({pairs, size_t(k)});
}

void TAttrList::Set(WideStringView name, WideStringView value)
{
    const int i = IndexOf(name);
    if (i < 0) {
        Add(name, value);
        return;
    }
    const int n = Count();
    PairBuffer buf{static_cast<size_t>(n)};
    Pair* pairs = buf.data();
    for (int j = 0; j < n; ++j)
        pairs[j] = j == i ? Pair{Name(j), value} : At(j);
    Build({pairs, size_t(n)});
}

bool TAttrList::Remove(WideStringView name)
{
    const int i = IndexOf(name);
    if (i < 0)
        return false;
    const int n = Count();
    PairBuffer buf{static_cast<size_t>(n)};
    Pair* pairs = buf.data();
    int k = 0;
    for (int j = 0; j < n; ++j)
        if (j != i)
            pairs[k++] = At(j);
    Build({pairs, size_t(k)});
    return true;
}

void TAttrList::AssignScanned(std::span<Pair> pairs, bool keepRepeated)
{
    // Equal names keep document order, so the first of them can be kept.
    std::stable_sort(pairs.begin(), pairs.end(),
                     [](const Pair& a, const Pair& b) { return a.Name.compare(b.Name) < 0; });
    if (keepRepeated) {
        // Add() puts a repeated name before the ones already there.
        for (size_t i = 0; i < pairs.size();) {
            size_t j = i + 1;
            while (j < pairs.size() && pairs[j].Name == pairs[i].Name)
                ++j;
            // Each run of equal names is turned round: b="1", b="2" in the document is stored as
            // b="2", b="1".
            std::reverse(pairs.begin() + i, pairs.begin() + j);
            i = j;
        }
        Build(pairs);
        return;
    }
    // Compacts in place: k never runs ahead of i, so no unread pair is overwritten. Since equal
    // names are adjacent after the sort, comparing with the last kept pair is enough.
    size_t k = 0;
    for (size_t i = 0; i < pairs.size(); ++i)
        if (k == 0 || pairs[k - 1].Name != pairs[i].Name)
            pairs[k++] = pairs[i];
    Build(pairs.first(k));
}

} // namespace vx
