// A sequence of owned items kept in blocks of at most a few hundred, each
// block knowing its length and its items' total weight (a row's visibility,
// a subtree's lines): an item's place, the weight before it and the item at
// a weight cost the number of blocks plus one block's length, and so does an
// insert, a removal or a move, not the length of the sequence (one group of
// an organisation's fifty thousand contacts). Items learn their block from
// the list; their owner tells the list when an item's weight changes.
// Main thread only.
#pragma once

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <memory>
#include <utility>
#include <vector>

namespace vx::host {

// Where an item sits in its list: the list's to keep.
struct TVxCountedSlot {
    void* Block = nullptr;
    int Pos = 0;
};

// Traits: static TVxCountedSlot& Slot(T&) and static int Weight(const T&).
template <class T, class Traits>
class TVxCountedList {
    struct TBlock {
        std::vector<std::unique_ptr<T>> Items;
        int Weight = 0;
        int Index = 0; // among the list's blocks
    };

public:
    // A block grows to kMax items, then splits in two; one that falls under
    // a quarter of that joins a neighbour.
    static constexpr int kMax = 256;

    TVxCountedList() = default;
    TVxCountedList(const TVxCountedList&) = delete;
    TVxCountedList& operator=(const TVxCountedList&) = delete;

    class const_iterator {
    public:
        using iterator_category = std::bidirectional_iterator_tag;
        using value_type = std::unique_ptr<T>;
        using difference_type = std::ptrdiff_t;
        using pointer = const std::unique_ptr<T>*;
        using reference = const std::unique_ptr<T>&;

        const_iterator() = default;
        reference operator*() const { return FList->FBlocks[FBlock]->Items[FPos]; }
        pointer operator->() const { return &**this; }
        const_iterator& operator++()
        {
            if (++FPos == FList->FBlocks[FBlock]->Items.size()) {
                ++FBlock;
                FPos = 0;
            }
            return *this;
        }
        const_iterator operator++(int)
        {
            const_iterator before = *this;
            ++*this;
            return before;
        }
        const_iterator& operator--()
        {
            if (FPos == 0) {
                --FBlock;
                FPos = FList->FBlocks[FBlock]->Items.size();
            }
            --FPos;
            return *this;
        }
        const_iterator operator--(int)
        {
            const_iterator before = *this;
            --*this;
            return before;
        }
        bool operator==(const const_iterator& other) const { return FBlock == other.FBlock && FPos == other.FPos; }

    private:
        friend class TVxCountedList;
        const_iterator(const TVxCountedList* list, std::size_t block, std::size_t pos)
            : FList(list), FBlock(block), FPos(pos)
        {
        }
        const TVxCountedList* FList = nullptr;
        std::size_t FBlock = 0;
        std::size_t FPos = 0;
    };

    const_iterator begin() const { return {this, 0, 0}; }
    const_iterator end() const { return {this, FBlocks.size(), 0}; }
    std::size_t size() const noexcept { return static_cast<std::size_t>(FSize); }
    bool empty() const noexcept { return FSize == 0; }
    const std::unique_ptr<T>& front() const { return FBlocks.front()->Items.front(); }
    const std::unique_ptr<T>& back() const { return FBlocks.back()->Items.back(); }
    const std::unique_ptr<T>& operator[](std::size_t index) const
    {
        int at = static_cast<int>(index);
        const TBlock& block = BlockAt(at);
        return block.Items[static_cast<std::size_t>(at)];
    }
    // The items' total weight.
    int Weight() const noexcept { return FWeight; }

    // The item's place (it must be in this list).
    int IndexOf(const T& item) const
    {
        const TVxCountedSlot& slot = Traits::Slot(const_cast<T&>(item));
        const TBlock& block = *static_cast<const TBlock*>(slot.Block);
        int index = slot.Pos;
        for (int b = 0; b < block.Index; ++b)
            index += static_cast<int>(FBlocks[static_cast<std::size_t>(b)]->Items.size());
        return index;
    }
    // The weight of the items before this one (it must be in this list).
    int WeightBefore(const T& item) const
    {
        const TVxCountedSlot& slot = Traits::Slot(const_cast<T&>(item));
        const TBlock& block = *static_cast<const TBlock*>(slot.Block);
        int weight = 0;
        for (int b = 0; b < block.Index; ++b)
            weight += FBlocks[static_cast<std::size_t>(b)]->Weight;
        for (int i = 0; i < slot.Pos; ++i)
            weight += Traits::Weight(*block.Items[static_cast<std::size_t>(i)]);
        return weight;
    }
    // The weight of the first `count` items.
    int WeightBefore(int count) const
    {
        if (count >= FSize)
            return FWeight;
        int weight = 0;
        for (const auto& block : FBlocks) {
            const int length = static_cast<int>(block->Items.size());
            if (count < length) {
                for (int i = 0; i < count; ++i)
                    weight += Traits::Weight(*block->Items[static_cast<std::size_t>(i)]);
                return weight;
            }
            count -= length;
            weight += block->Weight;
        }
        return weight;
    }
    // The item whose weight holds `weight` (counted from the first item's;
    // items without weight hold none), `weight` becoming the part of it
    // within that item; none past the total.
    T* AtWeight(int& weight) const
    {
        if (weight < 0 || weight >= FWeight)
            return nullptr;
        for (const auto& block : FBlocks) {
            if (weight >= block->Weight) {
                weight -= block->Weight;
                continue;
            }
            for (const auto& item : block->Items) {
                const int w = Traits::Weight(*item);
                if (weight < w)
                    return item.get();
                weight -= w;
            }
        }
        return nullptr;
    }
    // The place of the first item for which `before` is false, the items
    // being those for which it is true followed by the others: by halving,
    // first among the blocks, then within one.
    template <class Before>
    int PartitionPoint(Before before) const
    {
        // The first block whose last item is not before.
        const auto block = std::partition_point(FBlocks.begin(), FBlocks.end(),
                                                [&](const std::unique_ptr<TBlock>& b) { return before(*b->Items.back()); });
        int index = 0;
        for (auto b = FBlocks.begin(); b != block; ++b)
            index += static_cast<int>((*b)->Items.size());
        if (block == FBlocks.end())
            return index;
        const auto& items = (*block)->Items;
        const auto at = std::partition_point(items.begin(), items.end(),
                                             [&](const std::unique_ptr<T>& item) { return before(*item); });
        return index + static_cast<int>(at - items.begin());
    }
    // The items beside this one (none at an end).
    T* Next(const T& item) const
    {
        const TVxCountedSlot& slot = Traits::Slot(const_cast<T&>(item));
        const TBlock& block = *static_cast<const TBlock*>(slot.Block);
        if (static_cast<std::size_t>(slot.Pos) + 1 < block.Items.size())
            return block.Items[static_cast<std::size_t>(slot.Pos) + 1].get();
        const std::size_t next = static_cast<std::size_t>(block.Index) + 1;
        return next < FBlocks.size() ? FBlocks[next]->Items.front().get() : nullptr;
    }
    T* Previous(const T& item) const
    {
        const TVxCountedSlot& slot = Traits::Slot(const_cast<T&>(item));
        const TBlock& block = *static_cast<const TBlock*>(slot.Block);
        if (slot.Pos > 0)
            return block.Items[static_cast<std::size_t>(slot.Pos) - 1].get();
        return block.Index > 0 ? FBlocks[static_cast<std::size_t>(block.Index) - 1]->Items.back().get() : nullptr;
    }

    // The item's weight changed by `delta` (it must be in this list).
    void AddWeight(const T& item, int delta)
    {
        static_cast<TBlock*>(Traits::Slot(const_cast<T&>(item)).Block)->Weight += delta;
        FWeight += delta;
    }

    // Puts the item before the one at `index` (at the end for the size).
    T& Insert(int index, std::unique_ptr<T> item)
    {
        if (FBlocks.empty()) {
            FBlocks.push_back(std::make_unique<TBlock>());
            index = 0;
        }
        // Into the block holding the place, or at the end of the one before
        // (an insert at a block's start goes to its end of the previous one).
        std::size_t b = 0;
        int at = index;
        for (; b + 1 < FBlocks.size(); ++b) {
            const int length = static_cast<int>(FBlocks[b]->Items.size());
            if (at <= length)
                break;
            at -= length;
        }
        TBlock& block = *FBlocks[b];
        at = std::clamp(at, 0, static_cast<int>(block.Items.size()));
        const int weight = Traits::Weight(*item);
        T& inserted = *item;
        block.Items.insert(block.Items.begin() + at, std::move(item));
        block.Weight += weight;
        FWeight += weight;
        ++FSize;
        Number(block, at);
        if (block.Items.size() > static_cast<std::size_t>(kMax))
            Split(b);
        return inserted;
    }
    T& PushBack(std::unique_ptr<T> item) { return Insert(FSize, std::move(item)); }
    // Takes the item at `index` out of the list.
    std::unique_ptr<T> Take(int index)
    {
        int at = index;
        TBlock& block = BlockAt(at);
        std::unique_ptr<T> item = std::move(block.Items[static_cast<std::size_t>(at)]);
        block.Items.erase(block.Items.begin() + at);
        const int weight = Traits::Weight(*item);
        block.Weight -= weight;
        FWeight -= weight;
        --FSize;
        Traits::Slot(*item) = {};
        Number(block, at);
        Shrunk(static_cast<std::size_t>(block.Index));
        return item;
    }
    // Moves the item at `from` to end at `to` (counted without it).
    void Move(int from, int to)
    {
        if (from != to)
            Insert(to, Take(from));
    }
    void Clear()
    {
        FBlocks.clear();
        FSize = 0;
        FWeight = 0;
    }
    // Orders the items by `less`, equal ones keeping their order.
    template <class Less>
    void StableSort(Less less)
    {
        std::vector<std::unique_ptr<T>> items;
        items.reserve(size());
        for (const auto& block : FBlocks)
            for (auto& item : block->Items)
                items.push_back(std::move(item));
        std::stable_sort(items.begin(), items.end(), less);
        Clear();
        for (std::size_t first = 0; first < items.size(); first += kMax / 2) {
            auto block = std::make_unique<TBlock>();
            block->Index = static_cast<int>(FBlocks.size());
            const std::size_t last = std::min(items.size(), first + kMax / 2);
            for (std::size_t i = first; i < last; ++i) {
                block->Weight += Traits::Weight(*items[i]);
                block->Items.push_back(std::move(items[i]));
            }
            FWeight += block->Weight;
            FSize += static_cast<int>(block->Items.size());
            Number(*block, 0);
            FBlocks.push_back(std::move(block));
        }
    }

    // The blocks agree with their items (for tests).
    bool Consistent() const
    {
        int size = 0, total = 0;
        for (std::size_t b = 0; b < FBlocks.size(); ++b) {
            const TBlock& block = *FBlocks[b];
            int weight = 0;
            if (block.Items.empty() || block.Index != static_cast<int>(b) ||
                block.Items.size() > static_cast<std::size_t>(kMax))
                return false;
            for (std::size_t i = 0; i < block.Items.size(); ++i) {
                const TVxCountedSlot& slot = Traits::Slot(*block.Items[i]);
                if (slot.Block != &block || slot.Pos != static_cast<int>(i))
                    return false;
                weight += Traits::Weight(*block.Items[i]);
            }
            if (weight != block.Weight)
                return false;
            size += static_cast<int>(block.Items.size());
            total += weight;
        }
        return size == FSize && total == FWeight;
    }

private:
    TBlock& BlockAt(int& index) const
    {
        for (const auto& block : FBlocks) {
            const int length = static_cast<int>(block->Items.size());
            if (index < length)
                return *block;
            index -= length;
        }
        return *FBlocks.back(); // not reached for an index within the list
    }
    static void Number(TBlock& block, int from)
    {
        for (std::size_t i = static_cast<std::size_t>(from); i < block.Items.size(); ++i)
            Traits::Slot(*block.Items[i]) = {&block, static_cast<int>(i)};
    }
    void Renumber(std::size_t from)
    {
        for (std::size_t b = from; b < FBlocks.size(); ++b)
            FBlocks[b]->Index = static_cast<int>(b);
    }
    void Split(std::size_t b)
    {
        TBlock& full = *FBlocks[b];
        auto half = std::make_unique<TBlock>();
        const std::size_t keep = full.Items.size() / 2;
        half->Items.assign(std::make_move_iterator(full.Items.begin() + static_cast<std::ptrdiff_t>(keep)),
                           std::make_move_iterator(full.Items.end()));
        full.Items.resize(keep);
        for (const auto& item : half->Items)
            half->Weight += Traits::Weight(*item);
        full.Weight -= half->Weight;
        Number(*half, 0);
        FBlocks.insert(FBlocks.begin() + static_cast<std::ptrdiff_t>(b) + 1, std::move(half));
        Renumber(b + 1);
    }
    // A block that lost an item: gone when empty, joined to a neighbour when small.
    void Shrunk(std::size_t b)
    {
        TBlock& block = *FBlocks[b];
        if (block.Items.empty()) {
            FBlocks.erase(FBlocks.begin() + static_cast<std::ptrdiff_t>(b));
            Renumber(b);
            return;
        }
        if (block.Items.size() >= static_cast<std::size_t>(kMax / 4) || FBlocks.size() < 2)
            return;
        // Into the one before it (or the next into it, at the first block).
        const std::size_t into = b > 0 ? b - 1 : b;
        TBlock& first = *FBlocks[into];
        TBlock& second = *FBlocks[into + 1];
        const int from = static_cast<int>(first.Items.size());
        first.Items.insert(first.Items.end(), std::make_move_iterator(second.Items.begin()),
                           std::make_move_iterator(second.Items.end()));
        first.Weight += second.Weight;
        Number(first, from);
        FBlocks.erase(FBlocks.begin() + static_cast<std::ptrdiff_t>(into) + 1);
        Renumber(into + 1);
        if (first.Items.size() > static_cast<std::size_t>(kMax))
            Split(into);
    }

    std::vector<std::unique_ptr<TBlock>> FBlocks;
    int FSize = 0;
    int FWeight = 0;
};

} // namespace vx::host
