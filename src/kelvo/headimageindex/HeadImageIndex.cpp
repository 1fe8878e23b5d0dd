// Index files through pugixml: no DTD, predefined entities only.
#include "kelvo/headimageindex/HeadImageIndex.h"

#include <pugixml.hpp>

#include <sstream>

namespace vx::host {

// Converts between index text and a list of name and description pairs. Reading passes each file
// name through ReduceHeadImageName and drops entries left without one; writing stores names as
// given. On both platforms' separators "a/b\c.png" becomes "c.png", and "pics/" becomes empty.
std::string ReduceHeadImageName(std::string_view name)
{
    const std::size_t cut = name.find_last_of("/\\");
    std::string plain(cut == std::string_view::npos ? name : name.substr(cut + 1));
    if (plain == "." || plain == ".." || plain.find('\0') != std::string::npos)
        return {};
    return plain;
}

// Unparsable text and an index without entries both give an empty list; IsHeadImageIndex tells
// them apart.
std::vector<THeadImageIndexEntry> ParseHeadImageIndex(std::string_view text)
{
    std::vector<THeadImageIndexEntry> entries;
    pugi::xml_document document;
    if (!document.load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_utf8))
        return entries;
    for (const pugi::xpath_node& node : document.select_nodes("headimages/image")) {
        const pugi::xml_attribute fileName = node.node().attribute("filename");
        const pugi::xml_attribute description = node.node().attribute("description");
        // Tests presence, not content: an empty description is kept, a missing one drops the
        // entry.
        if (!fileName || !description)
            continue;
        std::string name = ReduceHeadImageName(fileName.value());
        if (name.empty())
            continue;
        entries.emplace_back(std::move(name), Utf8ToWide(description.value()));
    }
    return entries;
}

bool IsHeadImageIndex(std::string_view text)
{
    pugi::xml_document document;
    return document.load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_utf8) &&
           document.document_element().name() == std::string_view("headimages");
}

std::string HeadImageIndexText(const std::vector<THeadImageIndexEntry>& entries)
{
    pugi::xml_document document;
    // parse_default drops the declaration, so parse_declaration is added; without it the saved
    // text would not name its encoding.
    document.load_string("<?xml version=\"1.0\" encoding=\"utf-8\"?><headimages/>",
                         pugi::parse_default | pugi::parse_declaration);
    pugi::xml_node root = document.child("headimages");
    for (const auto& [name, description] : entries) {
        pugi::xml_node image = root.append_child("image");
        image.append_attribute("filename") = name.c_str();
        // The attribute copies the characters, so the temporary UTF-8 string may end with this
        // statement.
        image.append_attribute("description") = WideToUtf8(description).c_str();
    }
    std::ostringstream text;
    document.save(text, "  ", pugi::format_default, pugi::encoding_utf8);
    return text.str();
}

} // namespace vx::host
