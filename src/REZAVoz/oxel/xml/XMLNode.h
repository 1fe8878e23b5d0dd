// TXMLNode: the base of the element-tree nodes (elements and text).
#pragma once

#include "REZAVoz/oxel/xml/CompactText.h"
#include "platform/text/WideString.h"

#include <cstdint>
#include <memory>

namespace vx {

enum XMLNodeType : std::uint8_t {
    xml_Node = 0,      // bare node, never a live node
    xml_Tag = 1,       // element
    xml_Attribute = 2, // no node has this kind
    xml_CDATA = 3,     // text node
};

class TXMLNode {
public:
    TXMLNode() noexcept = default;
    virtual ~TXMLNode() = default;
    TXMLNode(const TXMLNode&) = delete;
    TXMLNode& operator=(const TXMLNode&) = delete;

    // The name as written ("stream:stream" is one name); "#TEXT" or "#CDATA" for text.
    WideStringView Name() const noexcept
    {
        if (ftype == xml_CDATA)
            return cdataSection_ ? WideStringView(u"#CDATA") : WideStringView(u"#TEXT");
        return fName.View();
    }
    XMLNodeType NodeType() const noexcept { return ftype; }
    bool IsTag() const noexcept { return ftype == xml_Tag; }

    // The node serialised as one line; the base node writes nothing.
    WideString XML() const;
    // Appends the serialised node; derived nodes override this.
    virtual void AppendXML(WideString& out) const;

    // The next node under the same parent, or none.
    TXMLNode* NextSibling() const noexcept { return next_.get(); }

protected:
    explicit TXMLNode(XMLNodeType type) noexcept : ftype(type) {}

    // The element's name; a text node keeps its text here instead (its name
    // follows from cdataSection_).
    CompactText fName;

private:
    friend class TXMLTag;
    std::unique_ptr<TXMLNode> next_; // siblings own each other in document order

protected:
    XMLNodeType ftype = xml_Node; // last, so that a derived class packs after it
    bool cdataSection_ = false;
};

} // namespace vx
