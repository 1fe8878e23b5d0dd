#include "REZAVoz/oxel/xml/AttrList.h"

#include "REZAVoz/oxel/xml/CompactText.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace vx {

// Block layout, in char16_t units:
//   [0]    count, with kWide set when offsets need 32 bits
//   [1..]  one entry per attribute: name offset, name length, value offset,
//          value length; one unit each (narrow) or two (wide, low unit first).
//          A name length of all ones marks a common name: the offset is then
//          its index in the shared names.
//   then   the characters.
namespace {

constexpr char16_t kWide = 0x8000;
constexpr std::uint32_t kMaxNarrow = 0xFFFE;
constexpr std::uint32_t kMaxCount = 0x7FFF;

struct Layout {
    bool wide;
    size_t entryUnits;
};

Layout LayoutOf(const char16_t* b) noexcept
{
    const bool wide = (b[0] & kWide) != 0;
    return {wide, size_t(wide ? 8 : 4)};
}

std::uint32_t Field(const char16_t* b, const Layout& l, int index, int field) noexcept
{
    const char16_t* e = b + 1 + size_t(index) * l.entryUnits;
    if (!l.wide)
        return e[field];
    return std::uint32_t(e[2 * field]) | (std::uint32_t(e[2 * field + 1]) << 16);
}

void PutField(char16_t* b, bool wide, size_t index, int field, std::uint32_t v) noexcept
{
    char16_t* e = b + 1 + index * (wide ? 8 : 4);
    if (!wide) {
        e[field] = static_cast<char16_t>(v);
        return;
    }
    e[2 * field] = static_cast<char16_t>(v & 0xFFFF);
    e[2 * field + 1] = static_cast<char16_t>(v >> 16);
}

// Small lists stay on the stack while a list is rebuilt.
class PairBuffer {
public:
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

// The shape of a block: which names are common ones, how wide, how long.
class Plan {
public:
    // `known`: the common-name indexes of the pairs, looked up before; or
    // none, and then each pair's own (looked up here where it is unknown).
    explicit Plan(std::span<const TAttrList::Pair> sorted, const int* known = nullptr)
        : pairs_(sorted.data()), known_(known)
    {
        size_t chars = 0;
        for (size_t i = 0; i < sorted.size(); ++i) {
            const TAttrList::Pair& p = sorted[i];
            int shared = known ? known[i] : p.Shared;
            if (shared == TAttrList::kSharedUnknown) {
                if (!looked_.Sized())
                    looked_.Size(sorted.size());
                shared = CompactText::SharedIndex(p.Name);
                looked_[i] = shared;
            }
            chars += (shared >= 0 ? 0 : p.Name.size()) + p.Value.size();
        }
        wide_ = 1 + sorted.size() * 4 + chars > kMaxNarrow;
        units_ = 1 + sorted.size() * (wide_ ? 8 : 4) + chars;
    }
    bool Wide() const noexcept { return wide_; }
    size_t Units() const noexcept { return units_; }
    int Shared(size_t i) const noexcept
    {
        if (known_)
            return known_[i];
        const int shared = pairs_[i].Shared;
        return shared == TAttrList::kSharedUnknown ? looked_[i] : shared;
    }

private:
    // Small lists stay on the stack.
    class Ints {
    public:
        bool Sized() const noexcept { return sized_; }
        void Size(size_t n)
        {
            sized_ = true;
            if (n > std::size(local_)) {
                heap_.resize(n);
                data_ = heap_.data();
            }
        }
        int& operator[](size_t i) noexcept { return data_[i]; }
        int operator[](size_t i) const noexcept { return data_[i]; }

    private:
        int local_[16];
        std::vector<int> heap_;
        int* data_ = local_;
        bool sized_ = false;
    };
    const TAttrList::Pair* pairs_;
    const int* known_;
    // The indexes looked up here, for the pairs whose was unknown.
    Ints looked_;
    bool wide_ = false;
    size_t units_ = 0;
};

template <bool wide, class Indexes>
void FillAs(char16_t* b, std::span<const TAttrList::Pair> sorted, const Indexes& plan) noexcept
{
    b[0] = static_cast<char16_t>(sorted.size() | (wide ? kWide : 0));
    size_t at = 1 + sorted.size() * (wide ? 8 : 4);
    constexpr std::uint32_t shared = wide ? 0xFFFFFFFFu : 0xFFFFu;
    for (size_t i = 0; i < sorted.size(); ++i) {
        const auto& p = sorted[i];
        const int index = plan.Shared(i);
        if (index >= 0) {
            PutField(b, wide, i, 0, std::uint32_t(index));
            PutField(b, wide, i, 1, shared);
        } else {
            PutField(b, wide, i, 0, std::uint32_t(at));
            PutField(b, wide, i, 1, std::uint32_t(p.Name.size()));
            if (!p.Name.empty())
                std::memcpy(b + at, p.Name.data(), p.Name.size() * sizeof(char16_t));
            at += p.Name.size();
        }
        PutField(b, wide, i, 2, std::uint32_t(at));
        PutField(b, wide, i, 3, std::uint32_t(p.Value.size()));
        if (!p.Value.empty())
            std::memcpy(b + at, p.Value.data(), p.Value.size() * sizeof(char16_t));
        at += p.Value.size();
    }
}

void Fill(char16_t* b, std::span<const TAttrList::Pair> sorted, const Plan& plan) noexcept
{
    if (plan.Wide())
        FillAs<true>(b, sorted, plan);
    else
        FillAs<false>(b, sorted, plan);
}

} // namespace

TAttrList::TAttrList(const TAttrList& other)
{
    *this = other;
}

TAttrList& TAttrList::operator=(const TAttrList& other)
{
    if (this == &other)
        return *this;
    const int n = other.Count();
    PairBuffer buf{static_cast<size_t>(n)};
    for (int i = 0; i < n; ++i)
        buf.data()[i] = other.At(i);
    Build({buf.data(), size_t(n)});
    return *this;
}

TAttrList& TAttrList::operator=(TAttrList&& other) noexcept
{
    if (this != &other) {
        Release();
        bits_ = other.bits_;
        other.bits_ = 0;
    }
    return *this;
}

void TAttrList::Release() noexcept
{
    if (bits_ != 0 && !(bits_ & 1))
        delete[] reinterpret_cast<char16_t*>(bits_);
    bits_ = 0;
}

int TAttrList::Count() const noexcept
{
    return bits_ ? Block()[0] & ~kWide : 0;
}

WideStringView TAttrList::Name(int index) const noexcept
{
    if (index < 0 || index >= Count())
        return {};
    const char16_t* b = Block();
    const Layout l = LayoutOf(b);
    const std::uint32_t len = Field(b, l, index, 1);
    if (len == (l.wide ? 0xFFFFFFFFu : 0xFFFFu))
        return CompactText::SharedName(int(Field(b, l, index, 0)));
    return {b + Field(b, l, index, 0), len};
}

WideStringView TAttrList::Value(int index) const noexcept
{
    if (index < 0 || index >= Count())
        return {};
    const char16_t* b = Block();
    const Layout l = LayoutOf(b);
    return {b + Field(b, l, index, 2), Field(b, l, index, 3)};
}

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
    if (bits_ == 0 || (bits_ & 1))
        return 0;
    const int n = Count();
    PairBuffer buf{static_cast<size_t>(n)};
    for (int i = 0; i < n; ++i)
        buf.data()[i] = At(i);
    return BlockUnits({buf.data(), size_t(n)}) * sizeof(char16_t);
}

namespace {

// Pairs that each know their common-name index (as the reader hands them
// over): sized and filled without a plan.
struct OwnIndexes {
    const TAttrList::Pair* pairs;
    int Shared(size_t i) const noexcept { return pairs[i].Shared; }
};

bool IndexesKnown(std::span<const TAttrList::Pair> sorted) noexcept
{
    for (const TAttrList::Pair& p : sorted)
        if (p.Shared == TAttrList::kSharedUnknown)
            return false;
    return true;
}

size_t KnownUnits(std::span<const TAttrList::Pair> sorted) noexcept
{
    size_t chars = 0;
    for (const TAttrList::Pair& p : sorted)
        chars += (p.Shared >= 0 ? 0 : p.Name.size()) + p.Value.size();
    const bool wide = 1 + sorted.size() * 4 + chars > kMaxNarrow;
    return 1 + sorted.size() * (wide ? 8 : 4) + chars;
}

} // namespace

size_t TAttrList::BlockUnits(std::span<const Pair> sorted, int* shared)
{
    if (!shared && IndexesKnown(sorted))
        return KnownUnits(sorted);
    const Plan plan(sorted);
    if (shared)
        for (size_t i = 0; i < sorted.size(); ++i)
            shared[i] = plan.Shared(i);
    return plan.Units();
}

void TAttrList::BuildBorrowed(char16_t* storage, std::span<const Pair> sorted, const int* shared)
{
    Release();
    if (sorted.empty())
        return;
    if (!shared && IndexesKnown(sorted)) {
        // Narrow exactly when the block fits narrow offsets (see Plan).
        const OwnIndexes own{sorted.data()};
        if (KnownUnits(sorted) > kMaxNarrow)
            FillAs<true>(storage, sorted, own);
        else
            FillAs<false>(storage, sorted, own);
    } else {
        Fill(storage, sorted, Plan(sorted, shared));
    }
    bits_ = reinterpret_cast<std::uintptr_t>(storage) | 1;
}

void TAttrList::Build(std::span<const Pair> sorted)
{
    if (sorted.empty()) {
        Release();
        return;
    }
    if (sorted.size() > kMaxCount)
        throw std::length_error("too many attributes");
    const Plan plan(sorted);
    if (plan.Units() > 0xFFFFFFFEu)
        throw std::length_error("attribute list too long");
    // The pairs may point into the old block: build first, release after.
    auto* b = new char16_t[plan.Units()];
    Fill(b, sorted, plan);
    Release();
    bits_ = reinterpret_cast<std::uintptr_t>(b);
}

void TAttrList::Add(WideStringView name, WideStringView value)
{
    const int n = Count();
    PairBuffer buf{static_cast<size_t>(n) + 1};
    Pair* pairs = buf.data();
    // Walk back from the end to the last entry whose name is smaller.
    int pos = n;
    while (pos > 0 && Name(pos - 1).compare(name) >= 0)
        --pos;
    int k = 0;
    for (int i = 0; i < n; ++i) {
        if (i == pos)
            pairs[k++] = {name, value};
        pairs[k++] = At(i);
    }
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

size_t TAttrList::SortScanned(std::span<Pair> pairs) noexcept
{
    // Equal names keep document order, so the first of them can be kept.
    // Names mostly differ in their first character, which is compared first.
    const auto less = [](const Pair& a, const Pair& b) {
        if (!a.Name.empty() && !b.Name.empty() && a.Name[0] != b.Name[0])
            return a.Name[0] < b.Name[0];
        return a.Name.compare(b.Name) < 0;
    };
    if (pairs.size() <= 1)
        return pairs.size();
    if (pairs.size() <= 16) {
        // The usual few attributes: an insertion sort, stable and without
        // the temporary buffer of stable_sort.
        for (size_t i = 1; i < pairs.size(); ++i) {
            const Pair p = pairs[i];
            size_t j = i;
            for (; j > 0 && less(p, pairs[j - 1]); --j)
                pairs[j] = pairs[j - 1];
            pairs[j] = p;
        }
    } else {
        std::stable_sort(pairs.begin(), pairs.end(), less);
    }
    // Sorted: a repeated name follows its first occurrence.
    size_t k = 1;
    for (size_t i = 1; i < pairs.size(); ++i) {
        const WideStringView prev = pairs[k - 1].Name;
        const WideStringView name = pairs[i].Name;
        if (prev.size() != name.size() || (!name.empty() && prev[0] != name[0]) || prev != name)
            pairs[k++] = pairs[i];
    }
    return k;
}

void TAttrList::AssignScanned(std::span<Pair> pairs, bool keepRepeated)
{
    if (!keepRepeated) {
        Build(pairs.first(SortScanned(pairs)));
        return;
    }
    std::stable_sort(pairs.begin(), pairs.end(),
                     [](const Pair& a, const Pair& b) { return a.Name.compare(b.Name) < 0; });
    // Add() puts a repeated name before the ones already there.
    for (size_t i = 0; i < pairs.size();) {
        size_t j = i + 1;
        while (j < pairs.size() && pairs[j].Name == pairs[i].Name)
            ++j;
        std::reverse(pairs.begin() + std::ptrdiff_t(i), pairs.begin() + std::ptrdiff_t(j));
        i = j;
    }
    Build(pairs);
}

} // namespace vx
