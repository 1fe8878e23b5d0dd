// TJabberAddress: one extended address of a stanza (XEP-0033 "address").
#pragma once

#include "REZAVoz/oxel/xml/XMLTag.h"

#include <memory>

namespace vx {

class TJabberAddress {
public:
    TJabberAddress() = default;
    // Reads "jid", "type", "uri", "node", "desc" and "delivered"; keeps a copy.
    explicit TJabberAddress(const TXMLTag& tag);

    // A copy of the element it came from, else a new "address". A new one
    // needs a type and exactly one of JID and URI; anything else raises.
    std::unique_ptr<TXMLTag> GetTag() const;

    WideString ToJID;
    WideString URI;
    WideString Node;
    WideString Description;
    WideString AddrType;
    bool WasDelivered = false;

private:
    std::unique_ptr<TXMLTag> _tag;
};

} // namespace vx
