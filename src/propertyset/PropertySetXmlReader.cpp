// The reader of the property-set document. It reads into fresh objects and
// hands them to the set only when the whole document was read, so a failed
// load leaves the set as it was.
#include "propertyset/FileCipher.h"
#include "propertyset/NumberText.h"
#include "propertyset/OleDateText.h"
#include "propertyset/PropertySet.h"
#include "propertyset/PropertySetAccess.h"
#include "propertyset/PropertySetXml.h"
#include "propertyset/ReportError.h"
#include "propertyset/ResultCodes.h"
#include "propertyset/SaveLocation.h"
#include "propertyset/XmlTypeNames.h"
#include "platform/log/DebugLog.h"

#include <pugixml.hpp>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>

namespace sharbox {

namespace fs = std::filesystem;
using vx::ComPtr;

namespace {

vx::HRESULT Refuse()
{
    return ReportError(CLSID_PropertySet, SHRB_E_XML_LOAD_FAILED);
}

// A child by its short name, else by its long name.
pugi::xml_node Child(pugi::xml_node node, const char* shortName, const char* longName)
{
    const pugi::xml_node found = node.child(shortName);
    return found ? found : node.child(longName);
}

// The view points into the parsed document and lasts only as long as it does. A missing node gives
// an empty text, not an error.
std::string_view Text(pugi::xml_node node)
{
    return node.text().get();
}

WideString WideText(pugi::xml_node node)
{
    return vx::Utf8ToWide(Text(node));
}

// Only a to z change, so the comparison of names does not depend on the locale.
std::string Upper(std::string_view text)
{
    std::string s(text);
    for (char& c : s)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return s;
}

std::optional<TSaveFormat> SaveFormatOf(std::string_view text)
{
    const std::string upper = Upper(text.substr(0, 63));
    if (upper == "SFXMLFILE")
        return sfXMLFile;
    if (upper == "SFDYNAMIC")
        return sfDynamic;
    // The writer also writes these.
    if (upper == "SFREGISTER")
        return sfRegister;
    if (upper == "SFINIFILE")
        return sfINIFile;
    return std::nullopt;
}

// The text between the first open mark and the next close mark after it, or nothing when either is
// missing. With the marks [ and ], x[ab] has its open mark at 1, so from is 2, end is 4 and the
// result is ab.
std::string_view Between(std::string_view text, std::string_view open, std::string_view close)
{
    const auto start = text.find(open);
    if (start == std::string_view::npos)
        return {};
    const auto from = start + open.size();
    const auto end = text.find(close, from);
    return end == std::string_view::npos ? std::string_view() : text.substr(from, end - from);
}

// Compares whole path components, not characters: for the folder /data/sets, the file
// /data/sets/a.xml is inside, while /data/sets2/a.xml fails at sets2, which a plain prefix test
// would accept. The folder itself is not inside, because no component is left after the loop. Both
// paths must already be resolved, since a .. part is compared like any other name.
bool Inside(const fs::path& folder, const fs::path& file)
{
    auto f = folder.begin();
    auto p = file.begin();
    for (; f != folder.end(); ++f, ++p) {
        if (f->empty())
            continue; // the trailing separator of a folder
        if (p == file.end() || *f != *p)
            return false;
    }
    return p != file.end();
}

// A currency's count of ten-thousandths; a text out of range is cut to it.
std::int64_t ParseCurrencyCount(std::string_view text)
{
    // The text is already the scaled count, so 1.5 stands as 15000. The two tests are negated so
    // that a NaN also ends in the first branch, and the upper one is strict because 2 to the 63rd
    // has no std::int64_t value. The cast below is defined only within these bounds.
    const double count = std::nearbyint(ParseCDouble(text));
    if (!(count > -9223372036854775808.0))
        return std::numeric_limits<std::int64_t>::min();
    if (!(count < 9223372036854775808.0))
        return std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(count);
}

// An array written as hex bytes: one dimension from 0, as many whole
// elements as the digits hold. Nothing for an element type without a size
// or a text that is not hex digits.
std::optional<vx::VariantArray> ReadHexArray(std::string_view text, std::uint16_t elementType)
{
    // A size of 0 must leave here, because the element count below divides by it.
    const std::size_t size = vx::ArrayElementSize(elementType);
    if (size == 0)
        return std::nullopt;
    const auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        return -1;
    };
    vx::VariantArray array;
    array.elementType = static_cast<vx::VarType>(elementType);
    // The division drops an incomplete last element: 20 digits with 4-byte elements give 20 / 8 =
    // 2 elements, and the last 4 digits are neither stored nor checked. An empty text gives an
    // array of no elements.
    const std::size_t elements = text.size() / (2 * size);
    array.data.reserve(elements * size);
    for (std::size_t i = 0; i < elements * size; ++i) {
        const int high = digit(text[2 * i]);
        const int low = digit(text[2 * i + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        array.data.push_back(static_cast<std::uint8_t>(high * 16 + low));
    }
    array.bounds.push_back({static_cast<std::uint32_t>(elements), 0});
    return array;
}

// A value as read from V, or what happened instead.
struct ReadValue {
    // The outcome starts as Drop, so a path through ReadValueOf that returns S_OK without calling
    // keep leaves the property out of the set. A failed result, by contrast, ends the whole load.
    enum Outcome { Value, Drop } outcome = Drop;
    Variant value;
    ComPtr<IPropertySet> nested; // a set read with the value
};

// Walks the document recursively: ReadSet reads the head and the properties of one set,
// ReadValueOf turns a V into a Variant, and ReadNestedSet comes back to ReadSet for a set written
// inline. ReadReference instead starts a separate Load on a new set for a nested file. The options
// are held by reference and must outlive the reader.
class Reader {
public:
    explicit Reader(const XmlLoadOptions& options) : options_(options) {}

    vx::HRESULT ReadSet(pugi::xml_node element, SetContents& out, bool needPath, bool fullLoad, int depth);

private:
    vx::HRESULT ReadNestedSet(pugi::xml_node element, bool fullLoad, int depth, ComPtr<IPropertySet>& set);
    void ReadReference(std::string_view text, ComPtr<IPropertySet>& set);
    static void Skip(const std::string& file, const std::string& why)
    {
        vx::DebugLogWrite("Nested property-set file " + file + " left empty: " + why, 2);
    }
    vx::HRESULT ReadValueOf(pugi::xml_node v, std::uint16_t vt, TValueType declared, bool fullLoad, int depth,
                            ReadValue& read);

    const XmlLoadOptions& options_;
};

vx::HRESULT Reader::ReadNestedSet(pugi::xml_node element, bool fullLoad, int depth, ComPtr<IPropertySet>& set)
{
    // The contents are gathered apart and the set is created only after they were read, so a
    // failure hands no half-filled set to the caller. The location is required here because a new
    // set has none of its own.
    SetContents contents;
    if (const vx::HRESULT hr = ReadSet(element, contents, true, fullLoad, depth); vx::Failed(hr))
        return hr;
    set = PropertySet::New();
    PropertySet* impl = PropertySet::From(set.Get());
    impl->Adopt(std::move(contents));
    // A new set starts with its changed mark on; left so, a freshly loaded set would report itself
    // as changed.
    impl->SetOwnChanged(false);
    return vx::S_OK;
}

// A nested set kept in its own file. It may name only a file inside the
// folder of the document that refers to it. A reference that cannot be
// followed (outside the folder, missing, damaged, locked, another password,
// a cycle) leaves the value empty and the rest of the document loads: one
// bad nested file must not cost the whole store.
void Reader::ReadReference(std::string_view text, ComPtr<IPropertySet>& set)
{
    // The reference is plain text that merely looks like elements, so it is searched as a string
    // and not through the parser. Another format, or a location that cannot be deciphered, leaves
    // the set null without a log entry.
    if (Upper(Between(text, "<SaveFormat>", "</SaveFormat>")) != "SFXMLFILE")
        return;
    const auto location = DecryptLocation(Between(text, "<SaveLocation>", "</SaveLocation>"));
    if (!location || location->empty())
        return;
    const WideString wide = vx::Utf8ToWide(*location);
    const LocationText parts = SplitLocation(wide);
    // The log messages use the path part alone, which keeps the password out of them.
    const std::string named = vx::WideToUtf8(parts.path);
    if (!options_.referenceFolder) {
        Skip(named, "nested files are not followed here");
        return;
    }
    std::error_code ec;
    const fs::path folder = fs::weakly_canonical(*options_.referenceFolder, ec);
    fs::path file = fs::path(named);
    // A relative name counts from the folder of the referring document, not from the working
    // directory of the process.
    if (file.is_relative())
        file = *options_.referenceFolder / file;
    // Resolving follows symbolic links and .. parts before the comparison, so a name such as
    // sub/../../x.xml is judged by where it leads. The weak form accepts a file that does not
    // exist, which then gets its own message below.
    file = fs::weakly_canonical(file, ec);
    if (ec || parts.path.empty() || !Inside(folder, file)) {
        Skip(named, "outside the folder of the referring file");
        return;
    }
    if (!fs::is_regular_file(file, ec)) {
        Skip(named, "no such file");
        return;
    }

    WideString resolved = vx::Utf8ToWide(file.string());
    // SplitLocation took the password off; it goes back behind the question mark so that the
    // nested set can open its file with it.
    if (!parts.password.empty())
        resolved += u"?" + parts.password;
    ComPtr<IPropertySet> nested = PropertySet::New();
    // Load takes no path of its own, so format and location must be in place before it. Each step
    // runs only if the one before succeeded.
    vx::HRESULT hr = nested->Set_SaveFormat(sfXMLFile);
    if (vx::Succeeded(hr))
        hr = nested->Set_SaveLocation(resolved);
    if (vx::Succeeded(hr))
        hr = nested->Load(vx::VARIANT_TRUE);
    if (vx::Failed(hr)) {
        char code[16];
        std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hr));
        Skip(file.string(), std::string("could not be loaded (") + code + ")");
        return;
    }
    set = std::move(nested);
}

vx::HRESULT Reader::ReadValueOf(pugi::xml_node v, std::uint16_t vt, TValueType declared, bool fullLoad, int depth,
                                ReadValue& read)
{
    const std::string_view text = Text(v);
    // Marks the value as read and returns S_OK, so that each case below is a single return.
    // Whatever does not go through here is dropped.
    const auto keep = [&](Variant value) {
        read.outcome = ReadValue::Value;
        read.value = std::move(value);
        return vx::S_OK;
    };
    const bool isObject = vt == vx::VT_DISPATCH || vt == vx::VT_UNKNOWN;
    if (isObject) {
        if (const pugi::xml_node ps = Child(v, "PS", "PropertySet")) {
            if (const vx::HRESULT hr = ReadNestedSet(ps, fullLoad, depth + 1, read.nested); vx::Failed(hr))
                return hr;
            // The Variant holds the set as its value, while read.nested keeps a typed pointer with
            // which ReadSet later links the set back to its property.
            return keep(Variant(static_cast<vx::IDispatch*>(read.nested.Get())));
        }
    }
    // The writer marks a reference by the type VT_BSTR on V while VT still declares a property
    // set. The declared type is therefore what tells a reference from an ordinary string, which
    // goes on to the switch.
    if (isObject || (vt == vx::VT_BSTR && declared == vtIPropertySet)) {
        if (!fullLoad)
            return vx::S_OK; // dropped: nested files are read only by a full load
        ReadReference(text, read.nested);
        if (read.nested)
            return keep(Variant(static_cast<vx::IDispatch*>(read.nested.Get())));
        // No set came back, so the outcome stays Drop and the property itself is left out.
        return vx::S_OK;
    }
    // Integers are parsed first and then cast to the width of their type, so a number out of range
    // wraps and is not refused: 300 as VT_UI1 becomes 44.
    switch (vt) {
    case vx::VT_EMPTY: return keep(Variant());
    case vx::VT_NULL: return keep(Variant::Null());
    case vx::VT_I1: return keep(Variant(static_cast<std::int8_t>(ParseCInteger(text))));
    case vx::VT_I2: return keep(Variant(static_cast<std::int16_t>(ParseCInteger(text))));
    case vx::VT_I4:
    case vtINT: return keep(Variant(static_cast<std::int32_t>(ParseCInteger(text))));
    case vx::VT_I8: return keep(Variant(static_cast<std::int64_t>(ParseCInteger(text))));
    case vx::VT_UI1: return keep(Variant(static_cast<std::uint8_t>(ParseCUnsigned(text))));
    case vx::VT_UI2: return keep(Variant(static_cast<std::uint16_t>(ParseCUnsigned(text))));
    case vx::VT_UI4:
    case vtUINT: return keep(Variant(static_cast<std::uint32_t>(ParseCUnsigned(text))));
    case vx::VT_UI8: return keep(Variant(static_cast<std::uint64_t>(ParseCUnsigned(text))));
    case vx::VT_R4: return keep(Variant(static_cast<float>(ParseCDouble(text))));
    case vx::VT_R8: return keep(Variant(ParseCDouble(text)));
    // Currency is written as its count of ten-thousandths and read the same way.
    case vtCY: return keep(Variant::FromCurrency(ParseCurrencyCount(text)));
    case vx::VT_DATE:
        // At most the first 31 characters are looked at.
        if (const auto date = OleDateFromText(text.substr(0, 31)))
            return keep(Variant::FromDate(*date));
        return vx::S_OK; // an unreadable date drops the property, not the file
    case vx::VT_BSTR: return keep(Variant(vx::Utf8ToWide(text)));
    case vx::VT_BOOL: return keep(Variant(ParseBooleanValue(text)));
    // Written as "%08X".
    case vtERROR:
        // The text is copied because strtoul needs a terminating null, which a view does not
        // promise. The text 80004005 is read as 0x80004005 and stored as -2147467259; a text
        // without hex digits gives 0.
        return keep(Variant::FromError(static_cast<std::int32_t>(std::strtoul(std::string(text).c_str(), nullptr, 16))));
    default:
        // With the array flag taken off, the rest of the type is the element type.
        if ((vt & kVtArrayFlag) != 0) {
            if (auto array = ReadHexArray(text, static_cast<std::uint16_t>(vt & ~kVtArrayFlag)))
                return keep(Variant::FromArray(std::move(*array)));
        }
        return vx::S_OK; // VARIANT, DECIMAL, RECORD, BYREF and unreadable arrays are dropped
    }
}

vx::HRESULT Reader::ReadSet(pugi::xml_node element, SetContents& out, bool needPath, bool fullLoad, int depth)
{
    // The outermost set has depth 0, so 33 levels are read and the next is refused. The writer
    // stops at the same depth.
    if (depth > kMaxSetDepth)
        return Refuse();
    const pugi::xml_node count = Child(element, "C", "Count");
    const pugi::xml_node name = Child(element, "N", "Name");
    const pugi::xml_node explain = Child(element, "E", "Explain");
    const pugi::xml_node format = Child(element, "SF", "SaveFormat");
    // These four are required in every set, nested ones included; one missing refuses the whole
    // document, unlike a property with missing parts, which only ends the list.
    if (!count || !name || !explain || !format)
        return Refuse();
    const auto saveFormat = SaveFormatOf(Text(format));
    if (!saveFormat)
        return Refuse();
    out.name = WideText(name);
    out.explain = WideText(explain);
    out.format = *saveFormat;
    // When no location is asked for, out.path stays unset, even if the document has one.
    if (needPath) {
        const pugi::xml_node location = Child(element, "SL", "SaveLocation");
        if (!location)
            return Refuse();
        out.path = WideText(location);
    }

    // One P decides the vocabulary for the whole list: Property elements beside it are then passed
    // over. The children of each property may still use either name.
    const char* propertyName = element.child("P") ? "P" : "Property";
    const std::int64_t declared = ParseCInteger(Text(count));
    std::int64_t index = 0;
    // The index counts elements, not stored properties, because continue also runs the increment.
    // With a count of 3 and five elements the first three are looked at, and a dropped one among
    // them is not made up for by the fourth.
    for (pugi::xml_node p = element.child(propertyName); p && index < declared;
         p = p.next_sibling(propertyName), ++index) {
        const pugi::xml_node n = Child(p, "N", "Name");
        const pugi::xml_node e = Child(p, "E", "Explain");
        const pugi::xml_node cr = Child(p, "CR", "CanRead");
        const pugi::xml_node cw = Child(p, "CW", "CanWrite");
        const pugi::xml_node vt = Child(p, "VT", "ValueType");
        const pugi::xml_node vms = Child(p, "VMS", "ValueMaxSize");
        if (!n || !e || !cr || !cw || !vt || !vms)
            break; // the properties read so far make the set
        const TValueType declaredType = ParseValueTypeName(Text(vt));

        ComPtr<IPropertySet> optional;
        if (const pugi::xml_node o = Child(p, "O", "Optional")) {
            if (const pugi::xml_node ps = Child(o, "PS", "PropertySet")) {
                // An inline optional set is read as a full load, whatever the caller asked for; a
                // reference text below is followed only when the caller wants a full load.
                if (const vx::HRESULT hr = ReadNestedSet(ps, true, depth + 1, optional); vx::Failed(hr))
                    return hr;
            } else if (fullLoad && !Text(o).empty()) {
                ReadReference(Text(o), optional);
            }
        }

        const pugi::xml_node v = Child(p, "V", "Value");
        // A missing V refuses the document, while a V without a type attribute ends the list and
        // keeps what was read so far.
        if (!v)
            return Refuse();
        pugi::xml_attribute t = v.attribute("t");
        if (!t)
            t = v.attribute("type");
        if (!t)
            break;
        const auto valueType = FindVariantTypeName(t.value());
        if (!valueType)
            continue; // an unknown type name drops the property
        ReadValue read;
        if (const vx::HRESULT hr = ReadValueOf(v, *valueType, declaredType, fullLoad, depth, read); vx::Failed(hr))
            return hr;
        if (read.outcome == ReadValue::Drop)
            continue;

        // Tested after the drops, so only properties that are really stored count: 256 fit, and
        // the 257th refuses the document.
        if (out.properties.size() >= static_cast<std::size_t>(PropertySet::kMaxProperties))
            return Refuse(); // more properties than a set can hold
        ComPtr<IProperty> property;
        vx::OleCheck(Property::CreateInstance(IProperty::iid, property.VoidAddress()));
        Property* impl = Property::From(property.Get());
        impl->SetName(WideText(n));
        impl->SetExplain(WideText(e));
        impl->SetCanRead(ParseBooleanText(Text(cr)));
        impl->SetCanWrite(ParseBooleanText(Text(cw)));
        impl->SetValueType(declaredType);
        impl->SetValueMaxSize(static_cast<std::int32_t>(ParseCInteger(Text(vms))));
        impl->SetRawValue(std::move(read.value));
        impl->SetOptional(optional);
        // Comes after the setters, so that the loaded property starts unchanged. The CG flag in
        // the document is not read.
        impl->SetOwnChanged(false);
        // Property and nested set now refer to each other. If the load fails later, the destructor
        // of SetContents breaks this link; otherwise the two would keep each other alive.
        if (auto* nested = PropertySet::From(read.nested.Get()))
            nested->SetParentProperty(property);
        out.properties.push_back(std::move(property));
    }
    return vx::S_OK;
}

} // namespace

// Parses the text, reads the set into separate contents and adopts them as the last step, which is
// the only one that alters the set. The document object must live until then, because the reader
// works on views into it.
vx::HRESULT LoadPropertySetXml(PropertySet& set, std::string_view document, const XmlLoadOptions& options)
{
    pugi::xml_document doc;
    // Text is kept exactly as written (no line-end folding, whitespace-only
    // values kept). No DTD is read and no entity but the predefined ones.
    constexpr unsigned kParse = (pugi::parse_default | pugi::parse_ws_pcdata_single) & ~pugi::parse_eol;
    if (!doc.load_buffer(document.data(), document.size(), kParse, pugi::encoding_auto))
        return Refuse();
    // The name of the root element is not checked; only its PS or PropertySet child matters.
    const pugi::xml_node ps = Child(doc.document_element(), "PS", "PropertySet");
    if (!ps)
        return Refuse();
    SetContents contents;
    Reader reader(options);
    // A set that already has a path keeps it, and its document may then lack a location.
    if (const vx::HRESULT hr = reader.ReadSet(ps, contents, set.Path().empty(), options.fullLoad, 0); vx::Failed(hr))
        return hr;
    set.Adopt(std::move(contents));
    return vx::S_OK;
}

} // namespace sharbox
