/*
 * Holds a piece of text in a node whose name decides how it is written. The public text
 * constructor passes through Set_Text, which looks for a CDATA marker and renames the node when it
 * finds one; the Raw constructor skips that search. AppendXML later goes by the name alone.
 */
#include "REZAVoz/oxel/XMLCData.h"

#include "REZAVoz/oxel/XmlEscape.h"
#include "REZAVoz/oxel/XmlChars.h"

namespace vx {

namespace {

constexpr WideStringView kText = u"#TEXT";
constexpr WideStringView kCData = u"#CDATA";
constexpr WideStringView kOpenMarker = u"<![CDATA[";
constexpr WideStringView kCloseMarker = u"]]>";

size_t FindOpenMarker(WideStringView text) noexcept
{
    // A "<" that does not begin the marker just moves the search on by one character.
    for (size_t i = text.find(u'<'); i != WideStringView::npos; i = text.find(u'<', i + 1))
        if (StartsTextAsciiWide(text.substr(i), kOpenMarker))
            return i;
    return WideStringView::npos;
}

} // namespace

TXMLCData::TXMLCData() : TXMLNode(xml_CDATA)
{
    static const CompactText textName(kText);
    fName = textName;
}

TXMLCData::TXMLCData(WideStringView text) : TXMLCData()
{
    Set_Text(text);
}

TXMLCData::TXMLCData(Raw, WideStringView text) : TXMLCData()
{
    fData = CompactText(text);
}

bool TXMLCData::IsCDataSection() const noexcept
{
    return Name() == kCData;
}

void TXMLCData::Set_Text(WideStringView text)
{
    const size_t open = FindOpenMarker(text);
    if (open == WideStringView::npos) {
        fData = CompactText(text);
        return;
    }
    // Text around the section is kept and joined: "a<![CDATA[b]]>c" is stored as "abc". A missing
    // end marker is accepted.
    WideString t(text);
    t.erase(open, kOpenMarker.size());
    const size_t close = t.find(kCloseMarker);
    if (close != WideString::npos)
        t.erase(close, kCloseMarker.size());
    fData = CompactText(t);
    static const CompactText cdataName(kCData);
    fName = cdataName;
}

void TXMLCData::AppendXML(WideString& out) const
{
    if (!IsCDataSection()) {
        AppendXMLEscaped(out, Get_Text(), false, false);
        return;
    }
    out += u"<![CDATA[ ";
    AppendCDataText(out, Get_Text());
    out += u" ]]>";
}

} // namespace vx
