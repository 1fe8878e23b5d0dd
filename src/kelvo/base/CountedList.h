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

// Where an item sits in its list: the list's to keep (the place is where
// the list last saw it in its block, checked before use).
struct TVxCountedSlot {
    void* Block = nullptr;
    int Pos = 0;
};

// Traits: static TVxCountedSlot& Slot(T&) and static int Weight(const T&).
template <class T, class Traits>
class TVxCountedList {
    struct TBlock {
        std::vector<std::unique_ptr<T>> Items;
        std::vector<int> Weights; // each item's, as the list was told
        int Index = 0;            // among the list's blocks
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
        const std::size_t b = BlockAt(at);
        return FBlocks[b]->Items[static_cast<std::size_t>(at)];
    }
    // The items' total weight.
    int Weight() const noexcept { return FWeight; }

    // The item's place (it must be in this list).
    int IndexOf(const T& item) const
    {
        const auto [b, pos] = Locate(item);
        int index = pos;
        for (std::size_t i = 0; i < b; ++i)
            index += FLengths[i];
        return index;
    }
    // The weight of the items before this one (it must be in this list).
    int WeightBefore(const T& item) const
    {
        const auto [b, pos] = Locate(item);
        int weight = 0;
        for (std::size_t i = 0; i < b; ++i)
            weight += FWeights[i];
        const std::vector<int>& weights = FBlocks[b]->Weights;
        for (int i = 0; i < pos; ++i)
            weight += weights[static_cast<std::size_t>(i)];
        return weight;
    }
    // The weight of the first `count` items.
    int WeightBefore(int count) const
    {
        if (count >= FSize)
            return FWeight;
        int weight = 0;
        for (std::size_t b = 0; b < FBlocks.size(); ++b) {
            if (count < FLengths[b]) {
                const std::vector<int>& weights = FBlocks[b]->Weights;
                for (int i = 0; i < count; ++i)
                    weight += weights[static_cast<std::size_t>(i)];
                return weight;
            }
            count -= FLengths[b];
            weight += FWeights[b];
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
        for (std::size_t b = 0; b < FBlocks.size(); ++b) {
            if (weight >= FWeights[b]) {
                weight -= FWeights[b];
                continue;
            }
            const TBlock& block = *FBlocks[b];
            for (std::size_t i = 0; i < block.Items.size(); ++i) {
                const int w = block.Weights[i];
                if (weight < w)
                    return block.Items[i].get();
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
        const std::size_t b = static_cast<std::size_t>(block - FBlocks.begin());
        int index = 0;
        for (std::size_t i = 0; i < b; ++i)
            index += FLengths[i];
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
        const auto [b, pos] = Locate(item);
        const TBlock& block = *FBlocks[b];
        if (static_cast<std::size_t>(pos) + 1 < block.Items.size())
            return block.Items[static_cast<std::size_t>(pos) + 1].get();
        return b + 1 < FBlocks.size() ? FBlocks[b + 1]->Items.front().get() : nullptr;
    }
    T* Previous(const T& item) const
    {
        const auto [b, pos] = Locate(item);
        if (pos > 0)
            return FBlocks[b]->Items[static_cast<std::size_t>(pos) - 1].get();
        return b > 0 ? FBlocks[b - 1]->Items.back().get() : nullptr;
    }

    // The item's weight changed by `delta` (it must be in this list).
    void AddWeight(const T& item, int delta)
    {
        const auto [b, pos] = Locate(item);
        FBlocks[b]->Weights[static_cast<std::size_t>(pos)] += delta;
        FWeights[b] += delta;
        FWeight += delta;
    }

    // Puts the item before the one at `index` (at the end for the size).
    T& Insert(int index, std::unique_ptr<T> item)
    {
        if (FBlocks.empty()) {
            FBlocks.push_back(std::make_unique<TBlock>());
            FLengths.push_back(0);
            FWeights.push_back(0);
            index = 0;
        }
        // Into the block holding the place; at a block's start, at the end
        // of the one before.
        std::size_t b = 0;
        int at = index;
        for (; b + 1 < FBlocks.size(); ++b) {
            if (at <= FLengths[b])
                break;
            at -= FLengths[b];
        }
        TBlock& block = *FBlocks[b];
        at = std::clamp(at, 0, FLengths[b]);
        const int weight = Traits::Weight(*item);
        T& inserted = *item;
        Traits::Slot(inserted) = {&block, at};
        block.Items.insert(block.Items.begin() + at, std::move(item));
        block.Weights.insert(block.Weights.begin() + at, weight);
        ++FLengths[b];
        FWeights[b] += weight;
        FWeight += weight;
        ++FSize;
        if (FLengths[b] > kMax)
            Split(b);
        return inserted;
    }
    T& PushBack(std::unique_ptr<T> item) { return Insert(FSize, std::move(item)); }
    // Takes the item at `index` out of the list.
    std::unique_ptr<T> Take(int index)
    {
        int at = index;
        const std::size_t b = BlockAt(at);
        TBlock& block = *FBlocks[b];
        const std::size_t pos = static_cast<std::size_t>(at);
        std::unique_ptr<T> item = std::move(block.Items[pos]);
        const int weight = block.Weights[pos];
        block.Items.erase(block.Items.begin() + at);
        block.Weights.erase(block.Weights.begin() + at);
        --FLengths[b];
        FWeights[b] -= weight;
        FWeight -= weight;
        --FSize;
        Traits::Slot(*item) = {};
        Shrunk(b);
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
        FLengths.clear();
        FWeights.clear();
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
            int weight = 0;
            for (std::size_t i = first; i < last; ++i) {
                Traits::Slot(*items[i]) = {block.get(), static_cast<int>(i - first)};
                block->Weights.push_back(Traits::Weight(*items[i]));
                weight += block->Weights.back();
                block->Items.push_back(std::move(items[i]));
            }
            FLengths.push_back(static_cast<int>(block->Items.size()));
            FWeights.push_back(weight);
            FWeight += weight;
            FSize += static_cast<int>(block->Items.size());
            FBlocks.push_back(std::move(block));
        }
    }

    // The blocks agree with their items, and each item's weight with what
    // the list was told (for tests).
    bool Consistent() const
    {
        if (FLengths.size() != FBlocks.size() || FWeights.size() != FBlocks.size())
            return false;
        int size = 0, total = 0;
        for (std::size_t b = 0; b < FBlocks.size(); ++b) {
            const TBlock& block = *FBlocks[b];
            if (block.Items.empty() || block.Index != static_cast<int>(b) ||
                block.Items.size() > static_cast<std::size_t>(kMax) || block.Weights.size() != block.Items.size() ||
                FLengths[b] != static_cast<int>(block.Items.size()))
                return false;
            int weight = 0;
            for (std::size_t i = 0; i < block.Items.size(); ++i) {
                if (Traits::Slot(*block.Items[i]).Block != &block ||
                    block.Weights[i] != Traits::Weight(*block.Items[i]))
                    return false;
                weight += block.Weights[i];
            }
            if (weight != FWeights[b])
                return false;
            size += FLengths[b];
            total += weight;
        }
        return size == FSize && total == FWeight;
    }

private:
    // The item's block and its place there.
    std::pair<std::size_t, int> Locate(const T& item) const
    {
        TVxCountedSlot& slot = Traits::Slot(const_cast<T&>(item));
        const TBlock& block = *static_cast<const TBlock*>(slot.Block);
        const auto& items = block.Items;
        if (slot.Pos < 0 || static_cast<std::size_t>(slot.Pos) >= items.size() ||
            items[static_cast<std::size_t>(slot.Pos)].get() != &item) {
            const auto found = std::find_if(items.begin(), items.end(),
                                            [&item](const std::unique_ptr<T>& i) { return i.get() == &item; });
            slot.Pos = static_cast<int>(found - items.begin());
        }
        return {static_cast<std::size_t>(block.Index), slot.Pos};
    }
    // The block holding the index, which becomes the place within it.
    std::size_t BlockAt(int& index) const
    {
        for (std::size_t b = 0; b < FBlocks.size(); ++b) {
            if (index < FLengths[b])
                return b;
            index -= FLengths[b];
        }
        return FBlocks.size() - 1; // not reached for an index within the list
    }
    static void Number(TBlock& block, std::size_t from)
    {
        for (std::size_t i = from; i < block.Items.size(); ++i)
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
        const auto cut = static_cast<std::ptrdiff_t>(keep);
        half->Items.assign(std::make_move_iterator(full.Items.begin() + cut), std::make_move_iterator(full.Items.end()));
        half->Weights.assign(full.Weights.begin() + cut, full.Weights.end());
        full.Items.resize(keep);
        full.Weights.resize(keep);
        int weight = 0;
        for (const int w : half->Weights)
            weight += w;
        Number(*half, 0);
        const auto after = static_cast<std::ptrdiff_t>(b) + 1;
        FLengths.insert(FLengths.begin() + after, static_cast<int>(half->Items.size()));
        FLengths[b] = static_cast<int>(keep);
        FWeights.insert(FWeights.begin() + after, weight);
        FWeights[b] -= weight;
        FBlocks.insert(FBlocks.begin() + after, std::move(half));
        Renumber(b + 1);
    }
    // A block that lost an item: gone when empty, joined to a neighbour when small.
    void Shrunk(std::size_t b)
    {
        if (FLengths[b] == 0) {
            const auto at = static_cast<std::ptrdiff_t>(b);
            FBlocks.erase(FBlocks.begin() + at);
            FLengths.erase(FLengths.begin() + at);
            FWeights.erase(FWeights.begin() + at);
            Renumber(b);
            return;
        }
        if (FLengths[b] >= kMax / 4 || FBlocks.size() < 2)
            return;
        // Into the one before it (or the next into it, at the first block).
        const std::size_t into = b > 0 ? b - 1 : b;
        TBlock& first = *FBlocks[into];
        TBlock& second = *FBlocks[into + 1];
        const std::size_t from = first.Items.size();
        first.Items.insert(first.Items.end(), std::make_move_iterator(second.Items.begin()),
                           std::make_move_iterator(second.Items.end()));
        first.Weights.insert(first.Weights.end(), second.Weights.begin(), second.Weights.end());
        Number(first, from);
        FLengths[into] += FLengths[into + 1];
        FWeights[into] += FWeights[into + 1];
        const auto gone = static_cast<std::ptrdiff_t>(into) + 1;
        FBlocks.erase(FBlocks.begin() + gone);
        FLengths.erase(FLengths.begin() + gone);
        FWeights.erase(FWeights.begin() + gone);
        Renumber(into + 1);
        if (FLengths[into] > kMax)
            Split(into);
    }

    std::vector<std::unique_ptr<TBlock>> FBlocks;
    // Each block's length and weight, side by side: the walks over the
    // blocks read these, not the blocks.
    std::vector<int> FLengths;
    std::vector<int> FWeights;
    int FSize = 0;
    int FWeight = 0;
};

} // namespace vx::host
