// TXMLTagList: the elements a query found; it does not own them and must not
// outlive the tree they belong to.
#pragma once

#include <cstddef>
#include <vector>

namespace vx {

class TXMLTag;

class TXMLTagList {
public:
    int Count() const noexcept { return static_cast<int>(items_.size()); }
    bool Empty() const noexcept { return items_.empty(); }
    // The element at the index, or none outside 0 .. Count-1.
    TXMLTag* GetTag(int index) const noexcept
    {
        return index >= 0 && index < Count() ? items_[static_cast<std::size_t>(index)] : nullptr;
    }
    TXMLTag* Tags(int index) const noexcept { return GetTag(index); }

    void Add(TXMLTag* tag) { items_.push_back(tag); }
    void Append(const TXMLTagList& other) { items_.insert(items_.end(), other.items_.begin(), other.items_.end()); }

    auto begin() const noexcept { return items_.begin(); }
    auto end() const noexcept { return items_.end(); }

private:
    std::vector<TXMLTag*> items_;
};

} // namespace vx
