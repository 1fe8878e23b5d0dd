/*
 * Builds, copies, edits, searches and serialises an element tree. The children form a chain:
 * _first owns the first child, next_ owns the following one, and _last is a plain pointer that
 * lets AppendChild add at the end without a walk. AppendChild keeps _first, _last and _count in
 * step, so code that detaches the chain resets the three before appending again. Names from
 * callers pass CheckName, while the parser and deep copies bring names already checked. Query
 * results and views point into the tree and end with the nodes they refer to.
 */
#include "REZAVoz/oxel/xml/XMLTag.h"

#include "REZAVoz/oxel/xml/XMLTagParser.h"
#include "REZAVoz/oxel/xml/XPLite.h"
#include "REZAVoz/oxel/xml/XmlChars.h"
#include "REZAVoz/oxel/xml/XmlEscape.h"
#include "platform/com/Errors.h"

#include <vector>


namespace vx {

namespace {

// AppendXML writes names without escaping them, so a name that is not an XML name has to be
// stopped here, before it reaches the tree.
void CheckName(WideStringView name, const char* what)
{
    if (!IsXmlName(name))
        throw Exception(std::string("Invalid XML ") + what + " name: \"" + WideToUtf8(name) + "\"");
}

} // namespace

TXMLTag::TXMLTag() : TXMLNode(xml_Tag) {}

TXMLTag::TXMLTag(WideStringView name) : TXMLNode(xml_Tag)
{
    if (!name.empty())
        CheckName(name, "element");
    fName = CompactText(name);
}

// Skips CheckName: AddTag has checked the name by then, and AssignTag takes it from an existing
// element, where it may also be empty.
TXMLTag::TXMLTag(Trusted, WideStringView name) : TXMLNode(xml_Tag)
{
    fName = CompactText(name);
}

TXMLTag::TXMLTag(WideStringView name, WideStringView text) : TXMLTag(name)
{
    AddCData(text);
}

// Delegating to the default constructor completes the object first, so if AssignTag throws halfway
// the destructor still runs and frees the children copied so far. The copy has no parent.
TXMLTag::TXMLTag(const TXMLTag& tag) : TXMLTag()
{
    AssignTag(tag);
}

TXMLTag::~TXMLTag()
{
    // Flatten the subtree into one chain while freeing it, so that neither a
    // long sibling list nor a deep tree recurses on the stack. A parsed tree
    // added as a child frees its own subtree: its nodes live in its blocks,
    // which go with it.
    std::unique_ptr<TXMLNode> chain = std::move(_first);
    _last = nullptr;
    while (chain) {
        std::unique_ptr<TXMLNode> next = std::move(chain->next_);
        bool holdsNothing = !chain->fName.OwnsBlock();
        if (chain->IsTag()) {
            auto* t = static_cast<TXMLTag*>(chain.get());
            // Splices the children in ahead of the remaining siblings: for a chain a, d where a
            // holds b and c, the chain goes on as b, c, d and a is freed childless.
            if (t->_first && !nodestore::OwnsArena(t)) {
                t->_last->next_ = std::move(next);
                next = std::move(t->_first);
                t->_last = nullptr;
                t->_count = 0;
            }
            // Tested after the splice, so an element just emptied can count as holding nothing.
            // One that owns its blocks still has _first set here and gets its destructor run.
            holdsNothing = holdsNothing && !t->_first && !t->_extras && !t->_AttrList.OwnsBlock();
        }
        // A node in the blocks of a parsed tree that holds nothing of its own
        // needs no destructor: its room goes with the blocks.
        if (holdsNothing && nodestore::ForgetInside(chain.get()))
            (void)chain.release();
        chain = std::move(next);
    }
}

// Takes a non-null node whose own next_ is empty; a node with a tail would leave _last and _count
// wrong. The raw pointer is read first because the move empties `node`.
void TXMLTag::AppendChild(std::unique_ptr<TXMLNode> node) noexcept
{
    TXMLNode* raw = node.get();
    if (_last)
        _last->next_ = std::move(node);
    else
        _first = std::move(node);
    _last = raw;
    ++_count;
}

TXMLTag* TXMLTag::AddTrustedTag(WideStringView name)
{
    auto child = std::unique_ptr<TXMLTag>(new TXMLTag(Trusted{}, name));
    child->_pTag = this;
    TXMLTag* raw = child.get();
    AppendChild(std::move(child));
    return raw;
}

// Makes one allocation laid out as element, name text, attribute block. A common name is shared
// instead of stored, and its part of the layout is then empty.
std::unique_ptr<TXMLTag> TXMLTag::MakeParsed(TTreeArena& arena, WideStringView name,
                                            std::span<const TAttrList::Pair> sorted, int sharedName)
{
    static_assert(alignof(TXMLTag) <= nodestore::kAlign);
    // A name that is not a common one is placed after the element too.
    CompactText shared = sharedName == TAttrList::kSharedUnknown ? CompactText::Shared(name)
                         : sharedName >= 0                        ? CompactText::SharedAt(sharedName)
                                                                  : CompactText();
    const size_t nameUnits = shared.Empty() && !name.empty() ? CompactText::BlockUnits(name) : 0;
    // The common names are looked up once for sizing and building (the
    // reader's pairs come with theirs).
    int local[16];
    std::vector<int> many;
    int* sharedAttrs = local;
    if (!sorted.empty() && sorted[0].Shared != TAttrList::kSharedUnknown) {
        sharedAttrs = nullptr; // each pair knows its own (one that does not is looked up)
    } else if (sorted.size() > std::size(local)) {
        many.resize(sorted.size());
        sharedAttrs = many.data();
    }
    const size_t attrUnits = sorted.empty() ? 0 : TAttrList::BlockUnits(sorted, sharedAttrs);
    // Both sizes are in char16_t units: 6 for the name and 20 for the attributes ask for 52 extra
    // bytes, and the attributes then start at storage + 6.
    std::unique_ptr<TXMLTag> tag(new ((attrUnits + nameUnits) * sizeof(char16_t), arena) TXMLTag());
    auto* storage = reinterpret_cast<char16_t*>(reinterpret_cast<char*>(tag.get()) + sizeof(TXMLTag));
    // The name first: its text wants 4-byte alignment, as after the element.
    tag->fName = nameUnits > 0 ? CompactText::Borrow(storage, name) : std::move(shared);
    if (attrUnits > 0)
        tag->_AttrList.BuildBorrowed(storage + nameUnits, sorted, sharedAttrs);
    return tag;
}

TXMLTag* TXMLTag::AddParsedTag(TTreeArena& arena, WideStringView name, std::span<const TAttrList::Pair> sorted,
                               int sharedName)
{
    std::unique_ptr<TXMLTag> child = MakeParsed(arena, name, sorted, sharedName);
    // The parser climbs back through _pTag at an end tag; an element without it is taken for the
    // top-level one.
    child->_pTag = this;
    TXMLTag* raw = child.get();
    AppendChild(std::move(child));
    return raw;
}

// The check comes before anything is built, so a refused name leaves the children as they were.
TXMLTag* TXMLTag::AddTag(WideStringView name)
{
    CheckName(name, "element");
    return AddTrustedTag(name);
}

// Takes ownership and returns the same pointer; null adds nothing and returns null. Unlike AddTag
// by name, it leaves the element's _pTag as it was.
TXMLTag* TXMLTag::AddTag(std::unique_ptr<TXMLTag> tag)
{
    TXMLTag* raw = tag.get();
    if (raw)
        AppendChild(std::move(tag));
    return raw;
}

TXMLTag* TXMLTag::AddTagNS(WideStringView name, WideStringView ns)
{
    TXMLTag* child = AddTag(name);
    child->setAttribute(u"xmlns", ns);
    return child;
}

TXMLTag* TXMLTag::AddBasicTag(WideStringView name, WideStringView text)
{
    TXMLTag* child = AddTag(name);
    child->AddCData(text);
    return child;
}

// Appends a node even for an empty text, and with that child present AppendXML writes separate
// start and end tags instead of "/>".
TXMLCData* TXMLTag::AddCData(WideStringView text)
{
    auto node = std::make_unique<TXMLCData>(text);
    TXMLCData* raw = node.get();
    AppendChild(std::move(node));
    return raw;
}

void TXMLTag::addInsertedXML(WideStringView text)
{
    // Few elements need Extras, so it is allocated on first use. Further calls append to the text
    // already there.
    if (!_extras)
        _extras = std::make_unique<Extras>();
    _extras->xmlBuff.append(text);
}

void TXMLTag::setAttribute(WideStringView name, WideStringView value)
{
    CheckName(name, "attribute");
    _AttrList.Set(name, value);
}

void TXMLTag::removeAttribute(WideStringView name)
{
    _AttrList.Remove(name);
}

// Adds to what is here: the copied children go after the present ones, and the attributes are set
// one by one. The cached namespace and the inserted XML are not copied. It recurses once per level
// of nesting.
void TXMLTag::AssignTag(const TXMLTag& other)
{
    // Walking the own list while appending to it would never reach its end, so the source is
    // copied first. The copy is another object, so the second call goes past this test.
    if (&other == this) {
        const TXMLTag copy(other);
        AssignTag(copy);
        return;
    }
    fName = other.fName;
    for (TXMLNode* n = other._first.get(); n; n = n->NextSibling()) {
        if (n->IsTag()) {
            const auto* src = static_cast<const TXMLTag*>(n);
            AddTrustedTag(src->Name())->AssignTag(*src);
        } else if (n->NodeType() == xml_CDATA) {
            AppendChild(std::unique_ptr<TXMLNode>(
                new TXMLCData(TXMLCData::Raw{}, static_cast<const TXMLCData*>(n)->Get_Text())));
        }
    }
    for (const auto& a : other._AttrList)
        _AttrList.Set(a.Name, a.Value);
}

// Detaches the whole chain and appends the text nodes again, which rebuilds _last and _count:
// text, element, text ends as two text nodes in the same order.
void TXMLTag::ClearTags()
{
    std::unique_ptr<TXMLNode> chain = std::move(_first);
    _last = nullptr;
    _count = 0;
    while (chain) {
        // The rest of the chain is taken off first, so a dropped element frees only itself and its
        // subtree, and a kept one reaches AppendChild without a tail.
        std::unique_ptr<TXMLNode> next = std::move(chain->next_);
        if (!chain->IsTag())
            AppendChild(std::move(chain));
        chain = std::move(next);
    }
}

void TXMLTag::ClearCData()
{
    std::unique_ptr<TXMLNode> chain = std::move(_first);
    _last = nullptr;
    _count = 0;
    while (chain) {
        std::unique_ptr<TXMLNode> next = std::move(chain->next_);
        if (chain->IsTag())
            AppendChild(std::move(chain));
        chain = std::move(next);
    }
}

// Matches by address among the direct children only; null or a node from elsewhere changes
// nothing. The removed node is freed, so the caller's pointer is dead afterwards.
void TXMLTag::RemoveTag(const TXMLNode* tag)
{
    if (!tag)
        return;
    TXMLNode* prev = nullptr;
    for (TXMLNode* n = _first.get(); n; prev = n, n = n->NextSibling()) {
        if (n != tag)
            continue;
        // `link` is whichever pointer owns the node, so the first child needs no separate case.
        // Relinking takes next_ out of `doomed`; otherwise the later siblings would be freed with
        // it.
        std::unique_ptr<TXMLNode>& link = prev ? prev->next_ : _first;
        std::unique_ptr<TXMLNode> doomed = std::move(link);
        link = std::move(doomed->next_);
        // Removing the only child sets _last to null, which AppendChild reads as an empty list.
        if (_last == n)
            _last = prev;
        --_count;
        return;
    }
}

void TXMLTag::ClearAll()
{
    // The local element takes over the children, so its destructor frees them without recursing
    // through the tree. The name and _extras stay.
    TXMLTag doomed;
    doomed._first = std::move(_first);
    _last = nullptr;
    _count = 0;
    _AttrList.Clear();
}

WideString TXMLTag::GetAttribute(WideStringView name) const
{
    return WideString(AttributeView(name));
}

// Find's own result is not passed on, so a caller cannot tell a missing attribute from an empty
// one.
WideStringView TXMLTag::AttributeView(WideStringView name) const noexcept
{
    WideStringView v;
    _AttrList.Find(name, v);
    return v;
}

TXMLTagList TXMLTag::ChildTags() const
{
    TXMLTagList list;
    for (TXMLNode* n = _first.get(); n; n = n->NextSibling())
        if (n->IsTag())
            list.Add(static_cast<TXMLTag*>(n));
    return list;
}

TXMLTagList TXMLTag::QueryTags(WideStringView name) const
{
    name = TrimBlank(name);
    TXMLTagList list;
    for (TXMLNode* n = _first.get(); n; n = n->NextSibling())
        if (n->IsTag() && n->Name() == name)
            list.Add(static_cast<TXMLTag*>(n));
    return list;
}

// Looks at direct children only. Blanks around the wanted name are ignored; the rest must match
// exactly, prefix included.
TXMLTag* TXMLTag::GetFirstTag(WideStringView name) const noexcept
{
    name = TrimBlank(name);
    for (TXMLNode* n = _first.get(); n; n = n->NextSibling())
        if (n->IsTag() && n->Name() == name)
            return static_cast<TXMLTag*>(n);
    return nullptr;
}

WideString TXMLTag::GetBasicText(WideStringView name) const
{
    const TXMLTag* t = GetFirstTag(name);
    return t ? t->Data() : WideString();
}

// The first text child decides, even if it is blank and a later one is not. The view points into
// that node and ends with it.
WideStringView TXMLTag::DataView() const noexcept
{
    for (TXMLNode* n = _first.get(); n; n = n->NextSibling())
        if (n->NodeType() == xml_CDATA)
            return TrimBlank(static_cast<const TXMLCData*>(n)->Get_Text());
    return {};
}

WideString TXMLTag::Data() const
{
    return WideString(DataView());
}

WideString TXMLTag::Namespace(bool children)
{
    // The cache is read before `children` is looked at, so the first namespace found answers later
    // calls with either value. A search that finds nothing is not kept and runs again next time.
    if (_extras && !_extras->ns.empty())
        return _extras->ns;
    WideStringView ns;
    if (!children)
        ns = AttributeView(u"xmlns");
    if (ns.empty()) {
        for (TXMLNode* n = _first.get(); n && ns.empty(); n = n->NextSibling())
            if (n->IsTag())
                ns = static_cast<const TXMLTag*>(n)->AttributeView(u"xmlns");
    }
    if (ns.empty())
        return {};
    if (!_extras)
        _extras = std::make_unique<Extras>();
    _extras->ns = WideString(ns);
    return _extras->ns;
}

WideStringView TXMLTag::InsertedXML() const noexcept
{
    return _extras ? WideStringView(_extras->xmlBuff) : WideStringView();
}

// A direct child wins over a deeper element that comes earlier: with b holding an x, followed by a
// sibling x, the sibling is returned.
TXMLTag* TXMLTag::FirstRecursive(WideStringView name) const noexcept
{
    // The first result of the first-match search: a matching child, else the
    // first result below the non-matching children in order.
    for (TXMLNode* n = _first.get(); n; n = n->NextSibling())
        if (n->IsTag() && n->Name() == name)
            return static_cast<TXMLTag*>(n);
    for (TXMLNode* n = _first.get(); n; n = n->NextSibling())
        if (n->IsTag())
            if (TXMLTag* t = static_cast<const TXMLTag*>(n)->FirstRecursive(name))
                return t;
    return nullptr;
}

// Adds this level's matches, then goes below the children that do not match; nothing inside a
// match is searched. With `first`, a level with matches ends the search, else each child gives at
// most one result: if b holds two x and c holds one, `first` yields two elements, otherwise three.
void TXMLTag::CollectRecursive(WideStringView name, bool first, TXMLTagList& out) const
{
    // `out` is shared by the recursion and may already hold results, so only growth from here on
    // counts as a match on this level.
    const int before = out.Count();
    for (TXMLNode* n = _first.get(); n; n = n->NextSibling())
        if (n->IsTag() && n->Name() == name)
            out.Add(static_cast<TXMLTag*>(n));
    if (first && out.Count() > before)
        return;
    for (TXMLNode* n = _first.get(); n; n = n->NextSibling()) {
        if (!n->IsTag() || n->Name() == name)
            continue;
        const auto* child = static_cast<const TXMLTag*>(n);
        if (first) {
            if (TXMLTag* t = child->FirstRecursive(name))
                out.Add(t);
        } else {
            child->CollectRecursive(name, false, out);
        }
    }
}

TXMLTagList TXMLTag::QueryRecursiveTags(WideStringView name, bool first) const
{
    TXMLTagList list;
    CollectRecursive(TrimBlank(name), first, list);
    return list;
}

TXMLTagList TXMLTag::QueryXPTags(WideStringView path) const
{
    const TXPLite xp(path);
    return xp.GetTags(*this, false);
}

TXMLTag* TXMLTag::QueryXPTag(const TXPLite& path) const
{
    // GetTag(0) turns an empty result into null.
    return path.GetTags(*this, true).GetTag(0);
}

TXMLTag* TXMLTag::QueryXPTag(WideStringView path) const
{
    const TXPLite xp(path);
    return QueryXPTag(xp);
}

WideString TXMLTag::QueryXPData(WideStringView path) const
{
    // Finds the last "@" or "/". For "/iq/query@node" the scan stops at i = 10: the element path
    // is the first 9 units, the attribute name starts at 10, and only the first element found is
    // read.
    size_t i = path.size();
    while (i > 0 && path[i - 1] != u'@' && path[i - 1] != u'/')
        --i;
    if (i > 0 && path[i - 1] == u'@') {
        const TXMLTag* t = QueryXPTag(path.substr(0, i - 1));
        return t ? t->GetAttribute(path.substr(i)) : WideString();
    }
    // Without an attribute part, the trimmed first texts of the matching elements are joined with
    // nothing between them.
    WideString result;
    for (TXMLTag* t : QueryXPTags(path))
        result.append(t->DataView());
    return result;
}

void TXMLTag::AppendXML(WideString& out) const
{
    const WideStringView name = Name();
    out += u'<';
    out.append(name);
    for (const auto& a : _AttrList) {
        out += u' ';
        out.append(a.Name);
        out += u"=\"";
        AppendXMLEscaped(out, a.Value, true, true);
        out += u'"';
    }
    const WideStringView inserted = InsertedXML();
    // Inserted XML counts as content: an element without children but with inserted text still
    // needs an end tag to hold it.
    if (!_first && inserted.empty()) {
        out += u"/>";
        return;
    }
    out += u'>';
    for (TXMLNode* n = _first.get(); n; n = n->NextSibling())
        n->AppendXML(out);
    out.append(inserted);
    out += u"</";
    out.append(name);
    out += u'>';
}

size_t TXMLTag::TreeBytes() const noexcept
{
    size_t bytes = sizeof(TXMLTag) + fName.HeapBytes() + _AttrList.HeapBytes();
    // Attributes that report no heap bytes of their own lie in the element's allocation, which
    // sizeof does not cover, so their block size is worked out again from the pairs.
    if (_AttrList.Count() > 0 && _AttrList.HeapBytes() == 0) {
        std::vector<TAttrList::Pair> pairs(_AttrList.begin(), _AttrList.end());
        bytes += TAttrList::BlockUnits(pairs) * sizeof(char16_t); // in the element's allocation
    }
    if (_extras)
        bytes += sizeof(Extras) + _extras->ns.capacity() * 2 + _extras->xmlBuff.capacity() * 2;
    for (TXMLNode* n = _first.get(); n; n = n->NextSibling()) {
        if (n->IsTag())
            bytes += static_cast<const TXMLTag*>(n)->TreeBytes();
        else if (n->NodeType() == xml_CDATA)
            bytes += static_cast<const TXMLCData*>(n)->Bytes();
    }
    return bytes;
}

// With no root name given, an element is finished only by its end tag or as an empty tag. Further
// top-level elements are freed with the parser.
std::unique_ptr<TXMLTag> CreateTagFromXML(WideStringView text)
{
    TXMLTagParser parser;
    parser.ParseString(text, {});
    return parser.popTag();
}

} // namespace vx
