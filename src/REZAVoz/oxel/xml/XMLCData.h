// TXMLCData: a text node, written escaped ("#TEXT") or as a CDATA section ("#CDATA").
#pragma once

#include "REZAVoz/oxel/xml/NodeStorage.h"
#include "REZAVoz/oxel/xml/XMLNode.h"

#include <memory>

namespace vx {

class TXMLCData : public TXMLNode {
public:
    TXMLCData();
    explicit TXMLCData(WideStringView text);

    // The stored text.
    WideStringView Get_Text() const noexcept { return fName.View(); }
    WideStringView Data() const noexcept { return fName.View(); }
    // Stores the text; a text holding the marker "<![CDATA[" (any case) loses
    // that marker and the first "]]>" after it, and the node becomes "#CDATA".
    void Set_Text(WideStringView text);
    bool IsCDataSection() const noexcept;

    void AppendXML(WideString& out) const override;
    // Bytes of the node and its text.
    size_t Bytes() const noexcept;

    // Text nodes made by the tag parser keep their text in their own
    // allocation, in the blocks of their tree (see NodeStorage.h).
    static void* operator new(size_t size) { return nodestore::Allocate(size); }
    static void operator delete(void* p) noexcept { nodestore::Free(p); }

private:
    friend class TXMLTag;
    friend class TXMLTagParser;
    struct Raw {};
    // Text stored as given, named "#TEXT" (copies and parsed text without markers).
    TXMLCData(Raw, WideStringView text);
    // As above, the text placed right after the node, in the arena.
    static std::unique_ptr<TXMLCData> MakeRaw(TTreeArena& arena, WideStringView text);
    static void* operator new(size_t size, size_t extraBytes, TTreeArena& arena)
    {
        return nodestore::AllocateIn(arena, size + extraBytes);
    }
    static void operator delete(void* p, size_t, TTreeArena&) noexcept { nodestore::Abandon(p); }

    bool inline_ = false; // the text is in the storage after the node
};

} // namespace vx
