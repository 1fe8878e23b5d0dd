// The writer of the property-set document: short vocabulary, no whitespace
// between elements, values written so that they read back exactly.
#include "propertyset/FileCipher.h"
#include "propertyset/NumberText.h"
#include "propertyset/OleDateText.h"
#include "propertyset/PropertySet.h"
#include "propertyset/PropertySetAccess.h"
#include "propertyset/PropertySetXml.h"
#include "propertyset/XmlTypeNames.h"

#include <pugixml.hpp>

#include <cstdio>

namespace sharbox {

namespace {

// Goes out as the xmlns of the root element; the reader does not compare it.
constexpr const char* kNamespace = "{1F6CC9D8-57B4-4eb1-BF96-35831D9B2842}";

// pugixml delivers its output in pieces, so each call appends; the target string must be emptied
// beforehand and outlive the writer.
class StringWriter final : public pugi::xml_writer {
public:
    explicit StringWriter(std::string& out) : out_(out) {}
    void write(const void* data, size_t size) override { out_.append(static_cast<const char*>(data), size); }

private:
    std::string& out_;
};

void SetText(pugi::xml_node node, std::string_view text)
{
    // An empty text adds no text node; the reader gets the same empty text from a node without
    // one.
    if (!text.empty())
        node.text().set(text.data(), text.size());
}

pugi::xml_node AddTyped(pugi::xml_node parent, const char* name, const char* t, std::string_view text = {})
{
    pugi::xml_node node = parent.append_child(name);
    // The reader looks at this type only on V; on the other elements it plays no part in loading.
    node.append_attribute("t") = t;
    SetText(node, text);
    return node;
}

const char* BooleanText(bool value)
{
    return value ? "True" : "False";
}

std::string_view SaveFormatText(TSaveFormat format)
{
    switch (format) {
    case sfXMLFile: return "sfXMLFile";
    case sfRegister: return "sfRegister";
    case sfINIFile: return "sfINIFile";
    // A set of format sfReject does not get here, since WriteSetElement returns before it writes
    // the format.
    default: return "sfDynamic";
    }
}

// Text of a plain value by its VARIANT type; empty for types without one.
std::string ValueText(const Variant& value)
{
    switch (value.Type()) {
    case vx::VT_I1:
    case vx::VT_I2:
    case vx::VT_I4:
    case vx::VT_I8:
        return std::to_string(value.RawInt());
    case vx::VT_UI1:
    case vx::VT_UI2:
    case vx::VT_UI4:
        return std::to_string(static_cast<std::uint64_t>(value.RawInt()));
    case vx::VT_UI8:
        // The raw integer is taken as unsigned, so the largest value, held as -1, is written as
        // 18446744073709551615.
        return std::to_string(static_cast<std::uint64_t>(value.RawInt()));
    case vx::VT_R4:
        // Narrowed back to float, so the text is made from the float itself and not from its
        // widened form.
        return FormatRoundTrip(static_cast<float>(value.ToDouble()));
    case vx::VT_R8:
        return FormatRoundTrip(value.ToDouble());
    case vx::VT_CY:
        return std::to_string(value.RawInt()); // the count of ten-thousandths
    case vx::VT_ERROR: {
        char text[16];
        std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(value.RawInt()));
        return text;
    }
    case vx::VT_DATE:
        return OleDateToText(value.ToDouble());
    case vx::VT_BSTR:
        return vx::WideToUtf8(value.RawString());
    case vx::VT_BOOL:
        return BooleanText(value.RawInt() != 0);
    default:
        if (const vx::VariantArray* array = value.Array()) {
            static constexpr char kHex[] = "0123456789ABCDEF";
            std::string text;
            text.reserve(array->data.size() * 2);
            // Two digits per byte, high half first: 175 is 10 * 16 + 15 and becomes AF. Only the
            // element bytes are written, not the bounds.
            for (const std::uint8_t byte : array->data) {
                text += kHex[byte >> 4];
                text += kHex[byte & 15];
            }
            return text;
        }
        return {}; // DECIMAL and the types without a text
    }
}

std::string ReferenceText(IPropertySet* set)
{
    WideString location;
    // The full location includes the password, which a later load needs to open the nested file.
    // For a foreign set only the location its interface gives is at hand.
    if (const auto* own = PropertySet::From(set))
        location = own->FullLocation();
    else
        set->Get_SaveLocation(&location);
    // These marks are stored as text, so pugixml escapes them on saving and the reader gets them
    // back as one string, in which ReadReference searches for exactly these names.
    return "<SaveFormat>sfXMLFile</SaveFormat><SaveLocation>" + EncryptLocation(vx::WideToAnsi(location)) +
           "</SaveLocation>";
}

// Appends the set's PS to the container. `asReference` is set when the set
// was written as a reference text or as nothing instead.
vx::HRESULT WriteSetElement(IPropertySet* set, pugi::xml_node container, bool nested, int depth, bool& asReference)
{
    asReference = false;
    if (depth > kMaxSetDepth)
        return vx::E_FAIL; // a set that holds itself
    TSaveFormat format = sfDynamic;
    set->Get_SaveFormat(&format);
    // Only a nested set becomes a reference. The outermost one is the content of the file being
    // written, so it goes out in full even with format sfXMLFile.
    if (format == sfReject || (format == sfXMLFile && nested)) {
        while (container.first_child())
            container.remove_child(container.first_child());
        if (format == sfXMLFile)
            SetText(container, ReferenceText(set));
        asReference = true;
        return vx::S_OK;
    }

    const auto properties = PropertiesOf(set);
    WideString name, explain, path;
    set->Get_Name(&name);
    set->Get_Explain(&explain);
    set->Get_SaveLocation(&path);

    pugi::xml_node ps = container.append_child("PS");
    // Count and elements come from the same list, so they agree even where a foreign set had
    // unreadable slots. The reader stops at this count, and a smaller one would lose properties.
    AddTyped(ps, "C", "l", std::to_string(properties.size()));
    AddTyped(ps, "N", "s", vx::WideToUtf8(name));
    AddTyped(ps, "E", "s", vx::WideToUtf8(explain));
    AddTyped(ps, "SF", "TSF", SaveFormatText(format));
    AddTyped(ps, "SL", "s", vx::WideToUtf8(path));

    for (const auto& property : properties) {
        IProperty* p = property.Get();
        pugi::xml_node element = ps.append_child("P");
        AddTyped(element, "N", "s", vx::WideToUtf8(PropertyNameOf(p)));
        AddTyped(element, "E", "s", vx::WideToUtf8(PropertyExplainOf(p)));

        const Variant value = PropertyValueOf(p);
        // V carries the type the value really has, and VT further down the declared one; the two
        // can differ, and the reader uses both.
        pugi::xml_node v = AddTyped(element, "V", VariantTypeName(value.Type()).data());
        if (const auto nestedSet = NestedSetOf(p)) {
            bool reference = false;
            if (const vx::HRESULT hr = WriteSetElement(nestedSet.Get(), v, true, depth + 1, reference); vx::Failed(hr))
                return hr;
            // Together with the declared type in VT this tells the reader to treat the text as a
            // reference. A rejected set has no text here, so its property is dropped on loading.
            if (reference)
                v.attribute("t") = "VT_BSTR";
        } else {
            SetText(v, ValueText(value));
        }

        WordBool changed = vx::VARIANT_FALSE;
        p->Get_Changed(&changed);
        AddTyped(element, "CR", "b", BooleanText(PropertyCanReadOf(p)));
        AddTyped(element, "CW", "b", BooleanText(PropertyCanWriteOf(p)));
        AddTyped(element, "CG", "b", BooleanText(changed != vx::VARIANT_FALSE));
        pugi::xml_node o = AddTyped(element, "O", "PS");
        // The reference flag is not needed for O: the reader takes a PS child as an inline set,
        // other text as a reference and an empty element as no set.
        if (const auto optional = PropertyOptionalOf(p)) {
            bool reference = false;
            if (const vx::HRESULT hr = WriteSetElement(optional.Get(), o, true, depth + 1, reference); vx::Failed(hr))
                return hr;
        }
        AddTyped(element, "VT", "TVT", ValueTypeName(PropertyTypeOf(p)));
        AddTyped(element, "VMS", "l", std::to_string(PropertyMaxSizeOf(p)));
    }
    return vx::S_OK;
}

} // namespace

// Builds the whole document in memory and turns it into text only at the end, so a failure leaves
// the caller's string as it was.
vx::HRESULT WritePropertySetXml(IPropertySet* set, std::string& document)
{
    if (!set)
        return vx::E_POINTER;
    pugi::xml_document doc;
    pugi::xml_node declaration = doc.append_child(pugi::node_declaration);
    declaration.append_attribute("version") = "1.0";
    pugi::xml_node root = doc.append_child("XMLConfig");
    root.append_attribute("xmlns") = kNamespace;
    bool reference = false;
    if (const vx::HRESULT hr = WriteSetElement(set, root, false, 0, reference); vx::Failed(hr))
        return hr;
    document.clear();
    StringWriter writer(document);
    // The raw format adds no whitespace between elements. The declaration node appended above is
    // still written; the flag only keeps pugixml from adding one of its own.
    doc.save(writer, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
    return vx::S_OK;
}

} // namespace sharbox
