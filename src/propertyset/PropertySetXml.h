// The property-set XML document: the writer (short vocabulary) and the reader
// (short and long vocabulary, nested sets inline and by reference).
#pragma once

#include "propertyset/SharboxInterfaces.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace sharbox {

class PropertySet;

// The document of a set as UTF-8 text. Nested sets kept in their own files
// are written as reference texts and saved.
vx::HRESULT WritePropertySetXml(IPropertySet* set, std::string& document);

struct XmlLoadOptions {
    bool fullLoad = true;
    // Nested sets by reference may name only files inside this folder; none
    // refuses every reference.
    std::optional<std::filesystem::path> referenceFolder;
};

// Fills the set from document text. Nothing changes unless the whole
// document is read: a failure leaves the set as it was.
vx::HRESULT LoadPropertySetXml(PropertySet& set, std::string_view document, const XmlLoadOptions& options);

// Deepest nesting of sets inside one document.
inline constexpr int kMaxSetDepth = 32;

} // namespace sharbox
