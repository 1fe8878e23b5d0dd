// Scanner and tag parser on arbitrary input: no crash, no sanitizer report,
// and every tree they build serialises to text that parses back to the same
// elements and attributes: no value can change the structure.
#include "REZAVoz/oxel/xml/OXELXmlParser.h"
#include "REZAVoz/oxel/xml/XMLTagParser.h"
#include "REZAVoz/oxel/xml/XmlChars.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

// Element names and attributes in document order: the structure of a tree.
void Shape(const vx::TXMLTag& t, std::vector<vx::WideString>& out)
{
    out.emplace_back(t.Name());
    for (const auto& a : t.Attributes()) {
        out.emplace_back(a.Name);
        // Characters XML forbids are not written, so they do not come back.
        vx::WideString v;
        for (char16_t c : a.Value)
            if (!vx::IsForbiddenXmlChar(c))
                v += c;
        out.push_back(std::move(v));
    }
    for (vx::TXMLNode* n : t.Nodes())
        if (n->IsTag())
            Shape(*static_cast<vx::TXMLTag*>(n), out);
    out.emplace_back(u"/");
}

std::unique_ptr<vx::TXMLTag> ParseOne(const vx::WideString& xml)
{
    vx::TXMLTagParser p;
    p.ParseString(xml, {});
    auto t = p.popTag();
    if (!t || p.Count() != 0)
        std::abort();
    return t;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    // The first byte picks the reading of the rest: UTF-8, or raw UTF-16 units.
    const bool wide = data[0] & 1;
    const bool declarations = data[0] & 2;
    vx::WideString text;
    if (wide) {
        for (std::size_t i = 1; i + 1 < size; i += 2)
            text += static_cast<char16_t>(data[i] | (data[i + 1] << 8));
    } else {
        text = vx::Utf8ToWide(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
    }

    // The scanner alone, normalising, with its declarations.
    vx::TOXELXmlParser scanner;
    scanner.SetUseDeclarations(declarations);
    scanner.LoadFromBuffer(text);
    scanner.StartScan();
    std::size_t parts = 0;
    while (scanner.Scan()) {
        scanner.CurAttr();
        // Every part consumes at least one character of the text or of a
        // replacement text, and replacement is bounded.
        if (++parts > text.size() + vx::TOXELXmlParser::kMaxEntityExpansion + 1)
            std::abort();
    }

    vx::TXMLTagParser parser;
    parser.SetUseDeclarations(declarations);
    parser.ParseString(text, u"stream:stream");
    while (auto tag = parser.popTag()) {
        const vx::WideString xml = tag->XML();
        // What we write must read back as the same elements and attributes.
        auto back = ParseOne(xml);
        std::vector<vx::WideString> a, b;
        Shape(*tag, a);
        Shape(*back, b);
        if (a != b)
            std::abort();
        vx::TXMLTag copy(*tag);
        std::vector<vx::WideString> c;
        Shape(copy, c);
        if (c != a)
            std::abort();
    }
    return 0;
}
