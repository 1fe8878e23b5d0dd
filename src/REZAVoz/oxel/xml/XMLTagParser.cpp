#include "REZAVoz/oxel/xml/XMLTagParser.h"

#include "REZAVoz/oxel/xml/CompactText.h"
#include "REZAVoz/oxel/xml/XmlChars.h"

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vx {

namespace {

// The first `c` in [p, end), or `end`; eight units at a time where SSE2 is there.
const char16_t* FindUnit(const char16_t* p, const char16_t* end, char16_t c) noexcept
{
#if defined(__SSE2__)
    const __m128i vc = _mm_set1_epi16(static_cast<short>(c));
    for (; end - p >= 8; p += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        if (const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi16(v, vc))))
            return p + (__builtin_ctz(mask) >> 1);
    }
#endif
    for (; p < end; ++p)
        if (*p == c)
            return p;
    return end;
}

// Replaces the references in text the stream cutter let through: the
// predefined entities and character references (decimal, or hexadecimal
// after "x") to characters XML allows, each ended by ";". No reference is
// shorter than what it stands for, so the text never grows.
void AppendDecoded(WideStringView raw, WideString& out)
{
    const std::size_t start = out.size();
    out.resize(start + raw.size());
    char16_t* o = out.data() + start;
    const char16_t* p = raw.data();
    const char16_t* const end = p + raw.size();
    const auto copy = [&](const char16_t* from, const char16_t* to) {
        if (to > from) {
            std::memcpy(o, from, static_cast<std::size_t>(to - from) * sizeof(char16_t));
            o += to - from;
        }
    };
    while (p < end) {
        const char16_t* const amp = FindUnit(p, end, u'&');
        copy(p, amp);
        if (amp == end)
            break;
        const char16_t* const semi = FindUnit(amp, end, u';');
        if (semi == end) {
            copy(amp, end);
            break;
        }
        const WideStringView name(amp + 1, static_cast<std::size_t>(semi - amp - 1));
        p = semi + 1;
        if (name == u"lt")
            *o++ = u'<';
        else if (name == u"gt")
            *o++ = u'>';
        else if (name == u"amp")
            *o++ = u'&';
        else if (name == u"apos")
            *o++ = u'\'';
        else if (name == u"quot")
            *o++ = u'"';
        else if (name.size() > 1 && name[0] == u'#') {
            const bool hex = name[1] == u'x';
            std::uint32_t v = 0;
            for (const char16_t d : name.substr(hex ? 2 : 1))
                v = v * (hex ? 16 : 10) +
                    static_cast<std::uint32_t>(d <= u'9' ? d - u'0' : d >= u'a' ? d - u'a' + 10 : d - u'A' + 10);
            if (v < 0x10000) {
                *o++ = static_cast<char16_t>(v);
            } else {
                v -= 0x10000;
                *o++ = static_cast<char16_t>(0xD800 + (v >> 10));
                *o++ = static_cast<char16_t>(0xDC00 + (v & 0x3FF));
            }
        } else {
            // Not one the cutter lets through: kept as written.
            copy(amp, p);
        }
    }
    out.resize(static_cast<std::size_t>(o - out.data()));
}

} // namespace

void TXMLTagParser::TextRun::Add(WideStringView piece, bool stable, bool plain)
{
    plain_ = plain_ && plain;
    if (empty_) {
        empty_ = false;
        owned_ = !stable;
        if (stable)
            view_ = piece;
        else
            own_.assign(piece);
        return;
    }
    if (!owned_) {
        own_.assign(view_);
        owned_ = true;
    }
    own_.append(piece);
}

void TXMLTagParser::OpenFrame(WideStringView xmlns)
{
    const unsigned char parent = frames_.empty() ? 0 : frames_.back();
    const bool xhtml = xmlns.empty() ? (parent & kXhtml) != 0 : xmlns == u"http://www.w3.org/1999/xhtml";
    frames_.push_back(xhtml ? kXhtml : 0);
}

void TXMLTagParser::FlushRun(TXMLTag& tag, TTreeArena& arena)
{
    if (run_.Empty())
        return;
    const WideStringView content = run_.Get();
    const bool blank = TrimBlank(content).empty();
    unsigned char& frame = frames_.back();
    if (!blank || (frame & (kXhtml | kHasText))) {
        if (!blank)
            frame |= kHasText;
        // Text without "<" holds no CDATA marker, so it is stored as given
        // (and in the node's own allocation), as AddCData would.
        if (run_.Plain() || content.find(u'<') == WideStringView::npos)
            tag.AppendChild(TXMLCData::MakeRaw(arena, content));
        else
            tag.AddCData(content);
    }
    run_.Clear();
}

TXMLTagParser::TXMLTagParser() = default;
TXMLTagParser::~TXMLTagParser() = default;

std::unique_ptr<TXMLTag> TXMLTagParser::popTag()
{
    if (_dom_list.empty())
        return nullptr;
    std::unique_ptr<TXMLTag> tag = std::move(_dom_list.front());
    _dom_list.pop_front();
    return tag;
}

void TXMLTagParser::ParseString(WideStringView text, WideStringView rootName)
{
    Parse(text, rootName, useDeclarations_);
}

std::unique_ptr<TXMLTag> TXMLTagParser::BuildCut(WideStringView fragment, std::span<const TMarkupSpan> spans,
                                                 WideStringView rootName)
{
    rejected_ = 0;
    const char16_t* const base = fragment.data();
    std::unique_ptr<TXMLTag> root;
    TTreeArena* arena = nullptr; // root's nodes' blocks, which it owns
    TXMLTag* cur = nullptr;
    int depth = 0;
    bool done = false;
    WideString text; // a text with references, decoded
    run_.Clear();
    frames_.clear();
    const auto finish = [&] {
        FlushRun(*cur, *arena);
        frames_.pop_back();
        if (TXMLTag* parent = cur->_pTag) {
            cur = parent;
            --depth;
        } else {
            cur = nullptr;
            depth = 0;
            done = true;
        }
    };
    for (std::size_t i = 0; i < spans.size(); ++i) {
        const TMarkupSpan& span = spans[i];
        switch (span.kind) {
        case TMarkupSpan::kStartTag: {
            const WideStringView raw(base + span.at, span.length);
            const WideStringView name = TrimBlank(raw);
            if (done)
                return nullptr; // a second element
            // A common name is an XML name already; it is looked up once
            // (by the cutter, or here), for the check and for the tree.
            const int sharedName = span.valueAt >= TMarkupSpan::kCommonName
                                       ? static_cast<int>(span.valueAt - TMarkupSpan::kCommonName)
                                   : span.valueAt == TMarkupSpan::kXmlName ? -1
                                                                           : CompactText::SharedXmlNameIndex(name);
            if (depth >= maxDepth_ || (sharedName < 0 && span.valueAt != TMarkupSpan::kXmlName && !IsXmlName(name))) {
                ++rejected_;
                return nullptr;
            }
            pairs_.clear();
            std::size_t decoded = 0;
            WideStringView xmlns; // the last one, as the tag scanner's reading has it
            for (; i + 1 < spans.size() && spans[i + 1].kind == TMarkupSpan::kAttribute; ++i) {
                const TMarkupSpan& attr = spans[i + 1];
                const WideStringView attrName(base + attr.at, attr.length);
                const int sharedAttr = CompactText::SharedXmlNameIndex(attrName);
                if (sharedAttr < 0 && !IsXmlName(attrName))
                    continue; // left out, as the tag scanner's reading leaves it
                WideStringView value(base + attr.valueAt, attr.valueLength);
                if (attr.flag) {
                    if (decoded == values_.size())
                        values_.emplace_back();
                    WideString& slot = values_[decoded++];
                    slot.clear();
                    AppendDecoded(value, slot);
                    value = slot;
                }
                if (sharedAttr == xmlnsIndex_)
                    xmlns = value;
                pairs_.push_back({attrName, value, sharedAttr});
            }
            const std::span<TAttrList::Pair> all(pairs_);
            const auto sorted = all.first(all.size() <= 1 ? all.size() : TAttrList::SortScanned(all));
            TXMLTag* tag;
            if (cur) {
                FlushRun(*cur, *arena);
                tag = cur->AddParsedTag(*arena, name, sorted, sharedName);
            } else {
                std::unique_ptr<TTreeArena, void (*)(TTreeArena*)> blocks(TTreeArena::Create(fragment.size()),
                                                                          TTreeArena::Destroy);
                root = TXMLTag::MakeParsed(*blocks, name, sorted, sharedName);
                arena = blocks.release();
                nodestore::Adopt(root.get(), arena);
                tag = root.get();
            }
            cur = tag;
            ++depth;
            OpenFrame(xmlns);
            if (span.flag || (depth == 1 && !rootName.empty() && raw == rootName))
                finish();
            break;
        }
        case TMarkupSpan::kAttribute:
            break; // read with its start tag
        case TMarkupSpan::kEndTag:
            if (cur)
                finish(); // any end tag closes the innermost open element
            break;
        case TMarkupSpan::kText:
        case TMarkupSpan::kCData: {
            if (!cur)
                break;
            WideStringView content(base + span.at, span.length);
            const bool decode = span.kind == TMarkupSpan::kText && span.flag;
            if (decode) {
                text.clear();
                AppendDecoded(content, text);
                content = text;
            }
            // Raw text between tags holds no "<"; decoded text or a CDATA section may.
            run_.Add(content, !decode, span.kind == TMarkupSpan::kText && !decode);
            break;
        }
        }
    }
    // An element still open is not one element.
    return done ? std::move(root) : nullptr;
}

void TXMLTagParser::ParseFile(const std::string& fileName)
{
    std::error_code ec;
    if (!std::filesystem::is_regular_file(fileName, ec))
        return;
    std::ifstream in(fileName, std::ios::binary);
    ParseFileText(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
}

void TXMLTagParser::ParseFileText(std::string bytes)
{
    std::string text;
    text.reserve(bytes.size() + 1);
    std::size_t at = 0;
    while (at < bytes.size()) {
        std::size_t end = bytes.find('\n', at);
        std::string_view line(bytes.data() + at, (end == std::string::npos ? bytes.size() : end) - at);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        text += line;
        text += '\n';
        at = end == std::string::npos ? bytes.size() : end + 1;
    }
    if (text.size() >= 3 && text.compare(0, 3, "\xEF\xBB\xBF") == 0)
        text.erase(0, 3);
    // A local file of our own: its declarations may be used.
    Parse(Utf8ToWide(text), {}, true);
}

void TXMLTagParser::Parse(WideStringView text, WideStringView rootName, bool useDeclarations)
{
    rejected_ = 0;
    _parser.SetUseDeclarations(useDeclarations);
    if (!_parser.LoadFromBuffer(text))
        return;
    _parser.StartScan();
    _parser.SetNormalize(false);

    std::unique_ptr<TXMLTag> root; // the top-level element being built
    TTreeArena* arena = nullptr;   // its nodes' blocks, which it owns
    TXMLTag* cur = nullptr;
    int depth = 0;     // open elements of root
    int skipping = 0;  // open elements of a dropped top-level element
    run_.Clear();
    frames_.clear();

    const auto finish = [&] {
        FlushRun(*cur, *arena);
        frames_.pop_back();
        if (TXMLTag* parent = cur->_pTag) {
            cur = parent;
            --depth;
        } else {
            _dom_list.push_back(std::move(root));
            cur = nullptr;
            depth = 0;
        }
    };

    while (_parser.Scan()) {
        const TPartType type = _parser.CurPartType();
        switch (type) {
        case ptStartTag:
        case ptEmptyTag: {
            if (!_parser.CurTagComplete())
                break; // the text ended inside the tag
            if (skipping) {
                if (type == ptStartTag)
                    ++skipping;
                break;
            }
            const WideStringView raw = _parser.CurName();
            const WideStringView name = TrimBlank(raw);
            if (depth >= maxDepth_ || !IsXmlName(name) || !_parser.CurTagWellFormed()) {
                // The whole top-level element goes; skip to its end.
                ++rejected_;
                skipping = depth + (type == ptStartTag ? 1 : 0);
                root.reset();
                cur = nullptr;
                depth = 0;
                run_.Clear();
                frames_.clear();
                break;
            }
            auto pairs = _parser.CurAttrPairs();
            size_t kept = 0;
            WideStringView xmlns;
            for (const auto& p : pairs)
                if (IsXmlName(p.Name)) {
                    if (p.Name == u"xmlns")
                        xmlns = p.Value;
                    pairs[kept++] = p;
                }
            const auto sorted = pairs.first(kept <= 1 ? kept : TAttrList::SortScanned(pairs.first(kept)));
            TXMLTag* tag;
            if (cur) {
                FlushRun(*cur, *arena);
                tag = cur->AddParsedTag(*arena, name, sorted);
            } else {
                // A new tree: blocks sized by the text left, owned by its root.
                // (A tag in a declared entity's text sizes them by the whole text.)
                const char16_t* at = _parser.CurStart();
                const char16_t* const begin = _parser.Text();
                const size_t left = at >= begin && at <= begin + text.size() ? text.size() - size_t(at - begin)
                                                                             : text.size();
                std::unique_ptr<TTreeArena, void (*)(TTreeArena*)> blocks(TTreeArena::Create(left),
                                                                          TTreeArena::Destroy);
                root = TXMLTag::MakeParsed(*blocks, name, sorted);
                arena = blocks.release();
                nodestore::Adopt(root.get(), arena);
                tag = root.get();
            }
            cur = tag;
            ++depth;
            OpenFrame(xmlns);
            // The stream header stands alone at the top; an element of that
            // name inside a stanza is an element like any other (the stream
            // cutter reads it so).
            if (type == ptEmptyTag || (depth == 1 && !rootName.empty() && raw == rootName))
                finish();
            break;
        }
        case ptEndTag:
            if (skipping)
                --skipping;
            else if (cur)
                finish(); // any end tag closes the innermost open element
            break;
        case ptContent:
        case ptCData: {
            if (!cur || skipping)
                break;
            // The scanner may reuse the room of what it hands out: copied.
            run_.Add(_parser.CurContent(), false);
            break;
        }
        default:
            break;
        }
    }
    // An element still open is dropped with `root`.
}

} // namespace vx
