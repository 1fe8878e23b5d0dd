// The counted list against a plain vector of the same items: inserts,
// removals and moves at the ends and across blocks that split and join,
// weights that change, and every look-up after each step.
#include "kelvo/base/CountedList.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace vx::host;

namespace {

// Runs each operation on the counted list and on a plain vector of pointers, then compares the two
// through every look-up the list offers. The list owns the items and the vector borrows them, so
// equal pointers prove the same items in the same order. TPair keeps both sides in step, and its
// Check is the shared judge after edge cases, random steps and a stable sort. Operations must go
// through TPair, or the vector no longer describes the list.
struct TItem {
    int Id = 0;
    int Weight = 0;
    TVxCountedSlot Slot;
};

// The list reaches an item's slot and weight only through these two functions, so the item type
// itself needs no base class.
struct TItemTraits {
    static TVxCountedSlot& Slot(TItem& item) { return item.Slot; }
    static int Weight(const TItem& item) { return item.Weight; }
};

using TList = TVxCountedList<TItem, TItemTraits>;

struct TPair {
    TList List;
    std::vector<TItem*> Mirror;
    int Next = 0;

    void Insert(int at, int weight)
    {
        auto item = std::make_unique<TItem>();
        item->Id = Next++;
        item->Weight = weight;
        // The raw pointer is copied before the move in the next line, which leaves item null.
        Mirror.insert(Mirror.begin() + at, item.get());
        List.Insert(at, std::move(item));
    }
    void Take(int at)
    {
        // Ownership comes back with the result, so the item is freed when this method returns, by
        // which time the vector has dropped its pointer.
        const std::unique_ptr<TItem> item = List.Take(at);
        ASSERT_EQ(item.get(), Mirror[static_cast<std::size_t>(at)]);
        Mirror.erase(Mirror.begin() + at);
    }
    // The target counts in the sequence without the moved item, as the erase comes before the
    // insert. With five items, Move(0, 4) leaves four and inserts at 4, the very end.
    void Move(int from, int to)
    {
        TItem* item = Mirror[static_cast<std::size_t>(from)];
        Mirror.erase(Mirror.begin() + from);
        Mirror.insert(Mirror.begin() + to, item);
        List.Move(from, to);
    }
    void Reweigh(int at, int weight)
    {
        TItem& item = *Mirror[static_cast<std::size_t>(at)];
        // The list is told the difference, so it has to be worked out before the item's weight is
        // overwritten: from 3 to 1 it is -2.
        List.AddWeight(item, weight - item.Weight);
        item.Weight = weight;
    }

    // An ASSERT leaves only the function it stands in, so after a failure here the calling test
    // goes on; step names the place in the message.
    void Check(const std::string& step) const
    {
        ASSERT_TRUE(List.Consistent()) << step;
        ASSERT_EQ(List.size(), Mirror.size()) << step;
        ASSERT_EQ(List.empty(), Mirror.empty()) << step;
        std::size_t i = 0;
        for (const auto& item : List)
            ASSERT_EQ(item.get(), Mirror[i++]) << step;
        int total = 0;
        for (std::size_t at = 0; at < Mirror.size(); ++at) {
            const TItem& item = *Mirror[at];
            ASSERT_EQ(List.IndexOf(item), static_cast<int>(at)) << step;
            ASSERT_EQ(List[at].get(), &item) << step;
            ASSERT_EQ(List.WeightBefore(item), total) << step;
            ASSERT_EQ(List.WeightBefore(static_cast<int>(at)), total) << step;
            ASSERT_EQ(List.Next(item), at + 1 < Mirror.size() ? Mirror[at + 1] : nullptr) << step;
            ASSERT_EQ(List.Previous(item), at > 0 ? Mirror[at - 1] : nullptr) << step;
            for (int w = 0; w < item.Weight; ++w) {
                // AtWeight changes its argument to the offset inside the item found, so a fresh
                // copy is needed each time. With 5 before an item of weight 2, asking for 6 gives
                // that item and leaves 1. An item of weight 0 covers no position and is skipped by
                // this loop.
                int weight = total + w;
                ASSERT_EQ(List.AtWeight(weight), &item) << step << " at weight " << total + w;
                ASSERT_EQ(weight, w) << step;
            }
            total += item.Weight;
        }
        ASSERT_EQ(List.Weight(), total) << step;
        // Positions run from 0 to total - 1, so total itself is the first with no item. In an
        // empty list that is 0.
        int past = total;
        ASSERT_EQ(List.AtWeight(past), nullptr) << step;
        if (!Mirror.empty()) {
            ASSERT_EQ(List.front().get(), Mirror.front()) << step;
            ASSERT_EQ(List.back().get(), Mirror.back()) << step;
        }
    }
};

} // namespace

TEST(CountedListTest, EdgesOfTheSequence)
{
    // Sizes are built from the list's own block limit, so the cases stay on the block borders if
    // that limit changes.
    constexpr int kBlock = TList::kMax;
    const struct {
        const char* name;
        int size;
        std::function<void(TPair&)> act;
    } cases[] = {
        {"first into an empty list", 0, [](TPair& p) { p.Insert(0, 1); }},
        {"the only item taken", 1, [](TPair& p) { p.Take(0); }},
        {"the first moved last", 5, [](TPair& p) { p.Move(0, 4); }},
        {"the last moved first", 5, [](TPair& p) { p.Move(4, 0); }},
        {"a block split by one more", kBlock, [](TPair& p) { p.Insert(kBlock / 2, 1); }},
        {"at a block's start", 3 * kBlock, [](TPair& p) { p.Insert(kBlock + 1, 1); }},
        {"the last moved first across blocks", 3 * kBlock, [](TPair& p) { p.Move(3 * kBlock - 1, 0); }},
        {"the first moved last across blocks", 3 * kBlock, [](TPair& p) { p.Move(0, 3 * kBlock - 1); }},
        {"a block emptied and joined", 2 * kBlock + 1, [](TPair& p) {
             // Taking from the front kBlock times leaves kBlock + 1 of the 2 * kBlock + 1 items,
             // so the leading blocks run empty while later ones stay filled.
             for (int i = 0; i < kBlock; ++i)
                 p.Take(0);
         }},
        {"every item taken from the end", 2 * kBlock, [](TPair& p) {
             while (!p.Mirror.empty())
                 p.Take(static_cast<int>(p.Mirror.size()) - 1);
         }},
        {"weights gone and back", 2 * kBlock, [](TPair& p) {
             for (int i = 0; i < 2 * kBlock; i += 3)
                 p.Reweigh(i, 0);
             p.Reweigh(0, 5);
         }},
    };
    for (const auto& c : cases) {
        TPair pair;
        // Weights alternate between 0 and 1, so neighbours often share the same weight before them
        // and a mix-up of index and weight shows.
        for (int i = 0; i < c.size; ++i)
            pair.Insert(i, i % 2);
        pair.Check(std::string(c.name) + " (before)");
        c.act(pair);
        pair.Check(c.name);
    }
}

TEST(CountedListTest, RandomStepsAgreeWithAVector)
{
    TPair pair;
    // The fixed seed makes a failing step number reproducible, as the standard defines the
    // generator's sequence.
    std::mt19937 random(86);
    for (int step = 0; step < 2400; ++step) {
        const int size = static_cast<int>(pair.Mirror.size());
        const auto any = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
        // Grows past a block's size, shrinks (blocks join), and grows again.
        const bool grow = (step / 800) % 2 == 0;
        // Of eight equally likely values, five insert or take, one moves and two change a weight.
        // Steps 0 to 799 and 1600 to 2399 grow the list, and those between shrink it.
        const int kind = any(8);
        if (kind < 5) {
            if (grow || size == 0)
                pair.Insert(any(size + 1), any(3));
            else
                pair.Take(any(size));
        } else if (kind == 5) {
            if (size > 0)
                pair.Move(any(size), any(size));
        } else if (size > 0) {
            pair.Reweigh(any(size), any(4));
        }
        // Consistent runs after each step to catch damage where it happens; the full comparison
        // visits every item several times and runs on each twentieth step.
        ASSERT_TRUE(pair.List.Consistent()) << "step " << step;
        if (step % 20 == 0)
            pair.Check("step " + std::to_string(step));
    }
    pair.Check("last");
}

TEST(CountedListTest, AStableSortKeepsEqualItemsInTheirOrder)
{
    TPair pair;
    for (int i = 0; i < 700; ++i)
        pair.Insert(i, i % 3);
    // Compares weights alone, so the 700 items fall into three groups of equals, and a sort that
    // is not stable would differ from the vector in Check.
    const auto less = [](const std::unique_ptr<TItem>& a, const std::unique_ptr<TItem>& b) {
        return a->Weight < b->Weight;
    };
    pair.List.StableSort(less);
    std::stable_sort(pair.Mirror.begin(), pair.Mirror.end(), [](TItem* a, TItem* b) { return a->Weight < b->Weight; });
    pair.Check("sorted");
    // Needs a list already sorted by weight. Weights 0 and 1 come first, 234 and 233 items, so the
    // point is 467.
    const int point = pair.List.PartitionPoint([](const TItem& item) { return item.Weight < 2; });
    EXPECT_EQ(point, static_cast<int>(std::count_if(pair.Mirror.begin(), pair.Mirror.end(),
                                                    [](TItem* item) { return item->Weight < 2; })));
    EXPECT_EQ(pair.List.PartitionPoint([](const TItem&) { return true; }), 700);
    EXPECT_EQ(pair.List.PartitionPoint([](const TItem&) { return false; }), 0);
}
