// TXMLNodeList: the children of an element in document order (a view; the
// element owns them).
#pragma once

#include "REZAVoz/oxel/xml/XMLNode.h"

namespace vx {

class TXMLNodeList {
public:
    class Iterator {
    public:
        explicit Iterator(TXMLNode* node) noexcept : node_(node) {}
        TXMLNode* operator*() const noexcept { return node_; }
        Iterator& operator++() noexcept
        {
            node_ = node_->NextSibling();
            return *this;
        }
        bool operator==(const Iterator& o) const noexcept { return node_ == o.node_; }

    private:
        TXMLNode* node_;
    };

    TXMLNodeList(TXMLNode* first, int count) noexcept : first_(first), count_(count) {}
    int Count() const noexcept { return count_; }
    // The child at the index (walks the list), or none.
    TXMLNode* Item(int index) const noexcept
    {
        if (index < 0 || index >= count_)
            return nullptr;
        TXMLNode* n = first_;
        while (index-- > 0)
            n = n->NextSibling();
        return n;
    }
    Iterator begin() const noexcept { return Iterator(first_); }
    Iterator end() const noexcept { return Iterator(nullptr); }

private:
    TXMLNode* first_;
    int count_;
};

} // namespace vx
