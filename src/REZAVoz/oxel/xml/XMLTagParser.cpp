#include "REZAVoz/oxel/xml/XMLTagParser.h"

#include "REZAVoz/oxel/xml/XmlChars.h"

#include <filesystem>
#include <fstream>

namespace vx {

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

void TXMLTagParser::ParseFile(const std::string& fileName)
{
    std::error_code ec;
    if (!std::filesystem::is_regular_file(fileName, ec))
        return;
    std::ifstream in(fileName, std::ios::binary);
    std::string text;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        text += line;
        text += '\n';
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

    const auto finish = [&] {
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
                break;
            }
            auto pairs = _parser.CurAttrPairs();
            size_t kept = 0;
            for (const auto& p : pairs)
                if (IsXmlName(p.Name))
                    pairs[kept++] = p;
            const auto sorted = pairs.first(kept <= 1 ? kept : TAttrList::SortScanned(pairs.first(kept)));
            TXMLTag* tag;
            if (cur) {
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
            const WideStringView content = _parser.CurContent();
            if (TrimBlank(content).empty())
                break;
            // Text without "<" holds no CDATA marker, so it is stored as
            // given (and in the node's own allocation), as AddCData would.
            if ((type == ptContent && _parser.CurContentIsPlain()) || content.find(u'<') == WideStringView::npos)
                cur->AppendChild(TXMLCData::MakeRaw(*arena, content));
            else
                cur->AddCData(content);
            break;
        }
        default:
            break;
        }
    }
    // An element still open is dropped with `root`.
}

} // namespace vx
