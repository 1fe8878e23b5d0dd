// TXMLTag: an element with sorted attributes and owned children; the unit in
// which stanzas are built, received, stored and queried.
#pragma once

#include "REZAVoz/oxel/xml/AttrList.h"
#include "REZAVoz/oxel/xml/NodeStorage.h"
#include "REZAVoz/oxel/xml/XMLCData.h"
#include "REZAVoz/oxel/xml/XMLNode.h"
#include "REZAVoz/oxel/xml/XMLNodeList.h"
#include "REZAVoz/oxel/xml/XMLTagList.h"

#include <memory>
#include <span>

namespace vx {

class TXPLite;

class TXMLTag : public TXMLNode {
public:
    // Names given here and to AddTag/setAttribute must be XML names (an empty
    // element name is allowed); any other raises vx::Exception.
    TXMLTag();
    explicit TXMLTag(WideStringView name);
    TXMLTag(WideStringView name, WideStringView text);
    // Deep copy (AssignTag into an empty element).
    TXMLTag(const TXMLTag& tag);
    TXMLTag& operator=(const TXMLTag&) = delete;
    ~TXMLTag() override;

    // Building.
    TXMLTag* AddTag(WideStringView name);
    TXMLTag* AddTag(std::unique_ptr<TXMLTag> tag);
    TXMLTag* AddTagNS(WideStringView name, WideStringView ns);
    TXMLTag* AddBasicTag(WideStringView name, WideStringView text);
    TXMLCData* AddCData(WideStringView text);
    // Raw XML written verbatim after the children. Internal use only: never
    // pass text that came from outside.
    void addInsertedXML(WideStringView text);
    void setAttribute(WideStringView name, WideStringView value);
    void removeAttribute(WideStringView name);
    // Copies the other element's name, children and attributes into this one.
    virtual void AssignTag(const TXMLTag& other);

    // Removing.
    void ClearTags();
    void ClearCData();
    void RemoveTag(const TXMLNode* tag);
    void ClearAll();

    // Reading.
    WideString GetAttribute(WideStringView name) const;
    // The value without a copy; valid until the attributes change.
    WideStringView AttributeView(WideStringView name) const noexcept;
    const TAttrList& Attributes() const noexcept { return _AttrList; }
    TXMLNodeList Nodes() const noexcept { return {_first.get(), int(_count)}; }
    int ChildCount() const noexcept { return int(_count); }
    TXMLTagList ChildTags() const;
    TXMLTagList QueryTags(WideStringView name) const;
    TXMLTag* GetFirstTag(WideStringView name) const noexcept;
    bool TagExists(WideStringView name) const noexcept { return GetFirstTag(name) != nullptr; }
    WideString GetBasicText(WideStringView name) const;
    // The first text child, trimmed; empty without one.
    WideString Data() const;
    WideStringView DataView() const noexcept;
    // The namespace: own "xmlns" (unless children) or the first child's; kept once found.
    WideString Namespace(bool children = false);
    TXMLTagList QueryRecursiveTags(WideStringView name, bool first) const;
    WideStringView InsertedXML() const noexcept;
    // The parent set by AddTag(name) and AddBasicTag, or none.
    TXMLTag* pTag() const noexcept { return _pTag; }

    // Path queries.
    TXMLTagList QueryXPTags(WideStringView path) const;
    TXMLTag* QueryXPTag(const TXPLite& path) const;
    TXMLTag* QueryXPTag(WideStringView path) const;
    WideString QueryXPData(WideStringView path) const;

    void AppendXML(WideString& out) const override;

    // Bytes of this tree held on the heap (objects, names, attributes, text).
    size_t TreeBytes() const noexcept;

    // Elements made by the tag parser keep their attributes in their own
    // allocation, and share the blocks of their tree (see NodeStorage.h).
    static void* operator new(size_t size) { return nodestore::Allocate(size); }
    static void operator delete(void* p) noexcept { nodestore::Free(p); }

private:
    friend class TXMLTagParser;
    struct Trusted {};
    // Name already checked (the tag parser).
    TXMLTag(Trusted, WideStringView name);
    TXMLTag* AddTrustedTag(WideStringView name);
    // A checked name and sorted attributes placed after the element, in the
    // arena. `sharedName`: the name's common-name index when looked up
    // already (-1: none), else TAttrList::kSharedUnknown.
    static std::unique_ptr<TXMLTag> MakeParsed(TTreeArena& arena, WideStringView name,
                                               std::span<const TAttrList::Pair> sorted,
                                               int sharedName = TAttrList::kSharedUnknown);
    TXMLTag* AddParsedTag(TTreeArena& arena, WideStringView name, std::span<const TAttrList::Pair> sorted,
                          int sharedName = TAttrList::kSharedUnknown);
    static void* operator new(size_t size, size_t extraBytes, TTreeArena& arena)
    {
        return nodestore::AllocateIn(arena, size + extraBytes);
    }
    static void operator delete(void* p, size_t, TTreeArena&) noexcept { nodestore::Abandon(p); }
    void AppendChild(std::unique_ptr<TXMLNode> node) noexcept;
    void CollectRecursive(WideStringView name, bool first, TXMLTagList& out) const;
    TXMLTag* FirstRecursive(WideStringView name) const noexcept;

    struct Extras {
        WideString ns;
        WideString xmlBuff;
    };

    std::uint32_t _count = 0; // packs into the base's tail padding
    TAttrList _AttrList;
    std::unique_ptr<TXMLNode> _first; // children, each owning the next
    TXMLNode* _last = nullptr;
    TXMLTag* _pTag = nullptr;
    std::unique_ptr<Extras> _extras; // _ns and _xml_buff, rarely used
};

// Parses the text and returns its first complete top-level element, or none.
std::unique_ptr<TXMLTag> CreateTagFromXML(WideStringView text);

} // namespace vx
