/*
 * Stores a node's text, in its own CompactText or in room directly behind the node, and writes it
 * out escaped or as a CDATA section. Set_Text looks for a marker and so decides which form
 * AppendXML uses; the raw constructors skip that search.
 */
#include "REZAVoz/oxel/xml/XMLCData.h"

#include "REZAVoz/oxel/xml/XmlChars.h"
#include "REZAVoz/oxel/xml/XmlEscape.h"

namespace vx {

namespace {

constexpr WideStringView kOpenMarker = u"<![CDATA[";
constexpr WideStringView kCloseMarker = u"]]>";

size_t FindOpenMarker(WideStringView text) noexcept
{
    for (size_t i = text.find(u'<'); i != WideStringView::npos; i = text.find(u'<', i + 1))
        if (StartsTextAsciiWide(text.substr(i), kOpenMarker))
            return i;
    return WideStringView::npos;
}

} // namespace

TXMLCData::TXMLCData() : TXMLNode(xml_CDATA) {}

TXMLCData::TXMLCData(WideStringView text) : TXMLCData()
{
    Set_Text(text);
}

TXMLCData::TXMLCData(Raw, WideStringView text) : TXMLCData()
{
    fName = CompactText(text);
}

std::unique_ptr<TXMLCData> TXMLCData::MakeRaw(TTreeArena& arena, WideStringView text)
{
    static_assert(alignof(TXMLCData) <= nodestore::kAlign);
    // The node and its text share one arena allocation: the extra bytes are requested through the
    // placement operator new, and the text starts sizeof(TXMLCData) after the node. `fName` only
    // borrows that room, so the text lives as long as the arena.
    const size_t units = CompactText::BlockUnits(text);
    std::unique_ptr<TXMLCData> node(new (units * sizeof(char16_t), arena) TXMLCData());
    auto* storage = reinterpret_cast<char16_t*>(reinterpret_cast<char*>(node.get()) + sizeof(TXMLCData));
    node->fName = CompactText::Borrow(storage, text);
    node->inline_ = true;
    return node;
}

size_t TXMLCData::Bytes() const noexcept
{
    return sizeof(TXMLCData) + (inline_ ? CompactText::BlockUnits(Get_Text()) * sizeof(char16_t) : 0) +
           fName.HeapBytes();
}

bool TXMLCData::IsCDataSection() const noexcept
{
    return cdataSection_;
}

void TXMLCData::Set_Text(WideStringView text)
{
    const size_t open = FindOpenMarker(text);
    if (open == WideStringView::npos) {
        fName = CompactText(text);
        // The new text is no longer in the room behind the node, so Bytes must stop counting it
        // there.
        inline_ = false;
        return;
    }
    // Works on a copy because both markers are cut out: "a<![CDATA[b]]>c" is stored as "abc".
    WideString t(text);
    t.erase(open, kOpenMarker.size());
    const size_t close = t.find(kCloseMarker);
    if (close != WideString::npos)
        t.erase(close, kCloseMarker.size());
    fName = CompactText(t);
    inline_ = false;
    cdataSection_ = true;
}

void TXMLCData::AppendXML(WideString& out) const
{
    if (!IsCDataSection()) {
        AppendXMLEscaped(out, Get_Text(), false, false);
        return;
    }
    // The blank inside each marker is added on output only and is not part of the stored text.
    out += u"<![CDATA[ ";
    AppendCDataText(out, Get_Text());
    out += u" ]]>";
}

} // namespace vx
