// TJabberAddressList: the extended addresses of a stanza (XEP-0033
// "addresses"), each keyed by its JID, in document order.
#pragma once

#include "REZAVoz/oxel/session/JabberAddress.h"

#include <memory>
#include <utility>
#include <vector>

namespace vx {

class TJabberAddressList {
public:
    TJabberAddressList() = default;
    // One address per child element; keeps a copy of the element.
    explicit TJabberAddressList(const TXMLTag& tag);

    // A copy of the element it came from, else a new "addresses" with the
    // element of each entry in order.
    std::unique_ptr<TXMLTag> GetTag() const;

    void Add(std::unique_ptr<TJabberAddress> address);
    int Count() const noexcept { return int(items_.size()); }
    const WideString& Key(int index) const { return items_.at(size_t(index)).first; }
    TJabberAddress& Item(int index) const { return *items_.at(size_t(index)).second; }

private:
    std::vector<std::pair<WideString, std::unique_ptr<TJabberAddress>>> items_;
    std::unique_ptr<TXMLTag> _tag;
};

} // namespace vx
