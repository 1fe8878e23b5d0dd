// Namespace-aware look-ups over pugixml's prefix-blind tree.
#include "REZAVoz/jingle2/net/UPnPXml.h"

#include "REZAVoz/jingle2/net/UPnPHttp.h"

#include <charconv>
#include <cstring>

namespace vx {

// Parses gateway XML with pugixml and finds elements by namespace and local name, which pugixml
// itself does not resolve. IsElement combines LocalName and NamespaceOf, and ChildElement builds
// on it, while ChildText goes through ChildByLocalName and ignores the namespace. Missing elements
// travel as null nodes, so look-ups can be chained and end in an empty text.
bool ParseUPnPXml(pugi::xml_document& doc, const std::string& text)
{
    if (text.size() > kUPnPMaxAnswer)
        return false;
    // pugixml skips a DOCTYPE silently by default. The option turns it into a node, so that the
    // loop below can find it and refuse the document.
    const unsigned options = pugi::parse_default | pugi::parse_declaration | pugi::parse_doctype;
    const pugi::xml_parse_result result = doc.load_buffer(text.data(), text.size(), options, pugi::encoding_utf8);
    if (!result)
        return false;
    for (auto node = doc.first_child(); node; node = node.next_sibling())
        if (node.type() == pugi::node_doctype)
            return false;
    return true;
}

std::string LocalName(const pugi::xml_node& node)
{
    const char* name = node.name();
    const char* colon = std::strchr(name, ':');
    return colon ? colon + 1 : name;
}

std::string NamespaceOf(const pugi::xml_node& node)
{
    const std::string name = node.name();
    const std::size_t colon = name.find(':');
    // For "u:service" the attribute sought is "xmlns:u", for "service" it is "xmlns".
    const std::string attr = colon == std::string::npos ? "xmlns" : "xmlns:" + name.substr(0, colon);
    // The walk starts at the element itself, so the nearest declaration wins over an outer one.
    for (auto n = node; n && n.type() == pugi::node_element; n = n.parent())
        if (auto a = n.attribute(attr.c_str()))
            return a.value();
    return {};
}

bool IsElement(const pugi::xml_node& node, const char* ns, const char* local)
{
    return node && node.type() == pugi::node_element && LocalName(node) == local && NamespaceOf(node) == ns;
}

pugi::xml_node ChildElement(const pugi::xml_node& node, const char* ns, const char* local)
{
    for (auto child : node.children())
        if (IsElement(child, ns, local))
            return child;
    return {};
}

pugi::xml_node ChildByLocalName(const pugi::xml_node& node, const char* local)
{
    for (auto child : node.children())
        if (child.type() == pugi::node_element && LocalName(child) == local)
            return child;
    return {};
}

std::string ChildText(const pugi::xml_node& node, const char* local)
{
    return ChildByLocalName(node, local).text().get();
}

std::int32_t ToInt(const std::string& text)
{
    std::int32_t value = 0;
    std::size_t start = 0;
    // from_chars does not skip white space, so " 714" would give 0 without this loop.
    while (start < text.size() && (text[start] == ' ' || text[start] == '\t' || text[start] == '\n' || text[start] == '\r'))
        ++start;
    const auto r = std::from_chars(text.data() + start, text.data() + text.size(), value);
    // Digits before other text count, so "42x" gives 42. A number outside 32 bits gives 0.
    return r.ec == std::errc() ? value : 0;
}

} // namespace vx
