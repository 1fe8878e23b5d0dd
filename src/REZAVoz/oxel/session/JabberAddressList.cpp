/*
 * Keeps addresses in the order added, each paired with its JID; parsing goes through the same Add
 * as building by hand.
 */
#include "REZAVoz/oxel/session/JabberAddressList.h"

namespace vx {

TJabberAddressList::TJabberAddressList(const TXMLTag& tag) : _tag(std::make_unique<TXMLTag>(tag))
{
    for (const TXMLTag* child : tag.ChildTags())
        Add(std::make_unique<TJabberAddress>(*child));
}

void TJabberAddressList::Add(std::unique_ptr<TJabberAddress> address)
{
    // Copied before the pointer is moved away; later changes to the address's ToJID leave this key
    // as it was.
    WideString key = address->ToJID;
    items_.emplace_back(std::move(key), std::move(address));
}

std::unique_ptr<TXMLTag> TJabberAddressList::GetTag() const
{
    if (_tag)
        return std::make_unique<TXMLTag>(*_tag);
    auto tag = std::make_unique<TXMLTag>(u"addresses");
    for (const auto& entry : items_)
        tag->AddTag(entry.second->GetTag());
    return tag;
}

} // namespace vx
