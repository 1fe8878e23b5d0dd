// TXMLCData: a text node, written escaped ("#TEXT") or as a CDATA section ("#CDATA").
#pragma once

#include "REZAVoz/oxel/XMLNode.h"

namespace vx {

class TXMLCData : public TXMLNode {
public:
    TXMLCData();
    explicit TXMLCData(WideStringView text);

    // The stored text.
    WideStringView Get_Text() const noexcept { return fData.View(); }
    WideStringView Data() const noexcept { return fData.View(); }
    // Stores the text; a text holding the marker "<![CDATA[" (any case) loses
    // that marker and the first "]]>" after it, and the node becomes "#CDATA".
    void Set_Text(WideStringView text);
    bool IsCDataSection() const noexcept;

    void AppendXML(WideString& out) const override;

private:
    friend class TXMLTag;
    friend class TXMLTagParser;
    struct Raw {};
    // Text stored as given, named "#TEXT" (copies and parsed text without markers).
    TXMLCData(Raw, WideStringView text);

    CompactText fData;
};

} // namespace vx
