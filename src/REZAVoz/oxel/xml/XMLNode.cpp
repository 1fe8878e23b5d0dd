/*
 * Serialises a node into a fresh string through the virtual AppendXML.
 */
#include "REZAVoz/oxel/xml/XMLNode.h"

namespace vx {

WideString TXMLNode::XML() const
{
    WideString out;
    AppendXML(out);
    return out;
}

void TXMLNode::AppendXML(WideString&) const {}

} // namespace vx
