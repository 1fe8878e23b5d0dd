/*
 * Turns an address element into fields and back: the constructor reads the fields and keeps a copy
 * of the element, which GetTag prefers over the fields.
 */
#include "REZAVoz/oxel/session/JabberAddress.h"

#include "platform/com/Errors.h"

namespace vx {

TJabberAddress::TJabberAddress(const TXMLTag& tag)
    : ToJID(tag.GetAttribute(u"jid")), URI(tag.GetAttribute(u"uri")), Node(tag.GetAttribute(u"node")),
      Description(tag.GetAttribute(u"desc")), AddrType(tag.GetAttribute(u"type")),
      WasDelivered(WideSameText(tag.AttributeView(u"delivered"), u"true")), _tag(std::make_unique<TXMLTag>(tag))
{
}

std::unique_ptr<TXMLTag> TJabberAddress::GetTag() const
{
    if (_tag)
        return std::make_unique<TXMLTag>(*_tag);
    // The two empty() results are equal when both fields are filled or both are blank, so either
    // case raises.
    if (AddrType.empty() || ToJID.empty() == URI.empty())
        throw Exception("Assertion failed: an address needs a type and exactly one of JID and URI");
    auto tag = std::make_unique<TXMLTag>(u"address");
    tag->setAttribute(u"type", AddrType);
    if (!ToJID.empty()) {
        tag->setAttribute(u"jid", ToJID);
        // The node goes out only beside a JID; with a URI it is dropped.
        if (!Node.empty())
            tag->setAttribute(u"node", Node);
    } else {
        tag->setAttribute(u"uri", URI);
    }
    if (!Description.empty())
        tag->setAttribute(u"desc", Description);
    return tag;
}

} // namespace vx
