// TNvpList: an owning list of name/value nodes kept sorted by name (ordinal
// order of UTF-16 code units), for the scanner's declaration lists.
#pragma once

#include "platform/text/WideString.h"

#include <memory>
#include <vector>

namespace vx {

struct TNvpNode {
    TNvpNode() = default;
    TNvpNode(WideStringView name, WideStringView value) : Name(name), Value(value) {}
    virtual ~TNvpNode() = default;

    WideString Name;
    WideString Value;
};

template <class Node>
class TNvpList {
public:
    // Inserts right after the last node whose name is smaller (an equal name
    // goes before the nodes already there). Returns the node.
    Node* Add(std::unique_ptr<Node> node)
    {
        size_t pos = nodes_.size();
        while (pos > 0 && WideStringView(nodes_[pos - 1]->Name).compare(node->Name) >= 0)
            --pos;
        Node* raw = node.get();
        nodes_.insert(nodes_.begin() + static_cast<std::ptrdiff_t>(pos), std::move(node));
        return raw;
    }

    // Binary search: one node of that name, or none.
    Node* Find(WideStringView name) const noexcept
    {
        size_t lo = 0;
        size_t hi = nodes_.size();
        while (lo < hi) {
            const size_t mid = lo + (hi - lo) / 2;
            const int c = WideStringView(nodes_[mid]->Name).compare(name);
            if (c == 0)
                return nodes_[mid].get();
            if (c < 0)
                lo = mid + 1;
            else
                hi = mid;
        }
        return nullptr;
    }

    int Count() const noexcept { return static_cast<int>(nodes_.size()); }
    Node* Item(int index) const noexcept
    {
        return index >= 0 && index < Count() ? nodes_[size_t(index)].get() : nullptr;
    }
    void Clear() noexcept { nodes_.clear(); }

private:
    std::vector<std::unique_ptr<Node>> nodes_;
};

} // namespace vx
