// XML helpers of the gateway talk over pugixml: safe parsing with bounds, and
// elements found by namespace and local name. Any thread.
#pragma once

#include <pugixml.hpp>

#include <cstdint>
#include <string>

namespace vx {

inline constexpr int kUPnPMaxDepth = 8;

// Parses without DTD processing (only the predefined entities and character
// references); false for malformed text, text over 64 KiB or a DTD.
bool ParseUPnPXml(pugi::xml_document& doc, const std::string& text);
std::string LocalName(const pugi::xml_node& node);
// The namespace of the element's prefix (or of the default), from the xmlns
// attributes in scope.
std::string NamespaceOf(const pugi::xml_node& node);
bool IsElement(const pugi::xml_node& node, const char* ns, const char* local);
pugi::xml_node ChildElement(const pugi::xml_node& node, const char* ns, const char* local);
pugi::xml_node ChildByLocalName(const pugi::xml_node& node, const char* local);
// The text of the first child of that local name, empty when there is none.
std::string ChildText(const pugi::xml_node& node, const char* local);
// A decimal number; 0 when the text is none.
std::int32_t ToInt(const std::string& text);

} // namespace vx
