// Scanner and tag parser on arbitrary input: no crash, no sanitizer report,
// every tree they build serialises to text that parses back to the same
// elements and attributes (no value can change the structure), and the
// scanner, name check and attribute sort agree with their plain models in
// ReferenceScanner.h (whose tags follow the framing the stream cutter shares,
// not the former scanner's looser reading). A parsed tree may become a child
// of another tree.
#include "ReferenceScanner.h"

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

// Where p lies in the scanner's text: its offset, or -1 outside it (in a
// replacement text), -2 for none.
long Offset(const char16_t* p, const char16_t* text, std::size_t size)
{
    if (!p)
        return -2;
    const auto a = reinterpret_cast<std::uintptr_t>(p);
    const auto b = reinterpret_cast<std::uintptr_t>(text);
    if (a < b || a > b + 2 * (size + 1))
        return -1;
    return static_cast<long>((a - b) / 2);
}

void Check(bool ok)
{
    if (!ok)
        std::abort();
}

// The scanner in use and its model read the same parts; the tree builder's
// name check and attribute sort give what their models give.
void SameAsReference(const vx::WideString& text, bool declarations, bool normalize)
{
    vx::TOXELXmlParser now;
    vxfuzz::TReferenceScanner ref;
    now.SetUseDeclarations(declarations);
    ref.SetUseDeclarations(declarations);
    Check(now.LoadFromBuffer(text) == ref.LoadFromBuffer(text));
    now.StartScan();
    ref.StartScan();
    now.SetNormalize(normalize);
    ref.SetNormalize(normalize);
    const std::size_t n = text.size();
    std::vector<vx::TAttrList::Pair> x, y;
    for (;;) {
        const bool a = now.Scan();
        Check(a == ref.Scan());
        if (!a)
            break;
        Check(now.CurPartType() == ref.CurPartType());
        Check(now.CurName() == ref.CurName());
        Check(now.CurContent() == ref.CurContent());
        Check(now.CurContentIsPlain() == ref.CurContentIsPlain());
        Check(now.CurTagComplete() == ref.CurTagComplete());
        if (now.CurPartType() == vx::ptStartTag || now.CurPartType() == vx::ptEmptyTag)
            Check(now.CurTagWellFormed() == ref.CurTagWellFormed());
        Check(Offset(now.CurStart(), now.Text(), n) == Offset(ref.CurStart(), ref.Text(), n));
        Check(Offset(now.CurFinal(), now.Text(), n) == Offset(ref.CurFinal(), ref.Text(), n));
        Check(Offset(now.CurName().data(), now.Text(), n) == Offset(ref.CurName().data(), ref.Text(), n));
        const auto pairs = now.CurAttrPairs();
        const auto refPairs = ref.CurAttrPairs();
        Check(pairs.size() == refPairs.size());
        for (std::size_t i = 0; i < pairs.size(); ++i) {
            Check(pairs[i].Name == refPairs[i].Name && pairs[i].Value == refPairs[i].Value);
            Check(Offset(pairs[i].Name.data(), now.Text(), n) == Offset(refPairs[i].Name.data(), ref.Text(), n));
            Check(vx::IsXmlName(pairs[i].Name) == vxfuzz::ReferenceIsXmlName(pairs[i].Name));
        }
        Check(vx::IsXmlName(vx::TrimBlank(now.CurName())) == vxfuzz::ReferenceIsXmlName(vx::TrimBlank(now.CurName())));
        if (pairs.empty())
            continue;
        x.assign(pairs.begin(), pairs.end());
        y = x;
        const std::size_t kx = vx::TAttrList::SortScanned(x);
        Check(kx == vxfuzz::ReferenceSortScanned(y));
        for (std::size_t i = 0; i < kx; ++i)
            Check(x[i].Name.data() == y[i].Name.data() && x[i].Value.data() == y[i].Value.data() &&
                  x[i].Name.size() == y[i].Name.size() && x[i].Value.size() == y[i].Value.size());
        const vx::TAttrList& sorted = now.CurAttr();
        const vx::TAttrList& refSorted = ref.CurAttr();
        auto it = refSorted.begin();
        for (const auto& attr : sorted) {
            Check(it != refSorted.end() && attr.Name == (*it).Name && attr.Value == (*it).Value);
            ++it;
        }
        Check(it == refSorted.end());
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    // The first byte picks the reading of the rest: UTF-8, or raw UTF-16 units
    // (and whether declarations are used, and whether the model comparison
    // normalises text).
    const bool wide = data[0] & 1;
    const bool declarations = data[0] & 2;
    vx::WideString text;
    if (wide) {
        for (std::size_t i = 1; i + 1 < size; i += 2)
            text += static_cast<char16_t>(data[i] | (data[i + 1] << 8));
    } else {
        text = vx::Utf8ToWide(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
    }

    SameAsReference(text, declarations, (data[0] & 4) == 0);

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
        // A parsed tree goes on as a child of a parsed tree and of a built
        // one, and goes with them.
        back->AddTag(std::move(tag));
        copy.AddTag(std::move(back));
    }
    return 0;
}
