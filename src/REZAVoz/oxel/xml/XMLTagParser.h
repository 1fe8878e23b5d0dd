// TXMLTagParser: turns XML text into element trees and queues every finished
// top-level element for its caller, or builds the element of a fragment the
// stream cutter cut from the spans it recorded. Used on one thread at a time.
#pragma once

#include "REZAVoz/oxel/xml/CompactText.h"
#include "REZAVoz/oxel/xml/MarkupSpans.h"
#include "REZAVoz/oxel/xml/OXELXmlParser.h"
#include "REZAVoz/oxel/xml/XMLTag.h"

#include <deque>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace vx {

class TXMLTagParser {
public:
    // Elements nested deeper than this are not built (see Rejected).
    static constexpr int kDefaultMaxDepth = 256;

    TXMLTagParser();
    ~TXMLTagParser();
    TXMLTagParser(const TXMLTagParser&) = delete;
    TXMLTagParser& operator=(const TXMLTagParser&) = delete;

    // Parses the whole text; finished top-level elements join the queue. A
    // top-level element whose start tag's name equals rootName is finished at
    // once (the stream header). An element still open at the end is dropped.
    void ParseString(WideStringView text, WideStringView rootName);
    // The one element of a fragment the stream cutter cut, built from the
    // spans it recorded while cutting (the text is not scanned again): the
    // tree ParseString builds of the fragment. None when the element is
    // rejected (counted in Rejected, as by ParseString) or the spans are not
    // exactly one element. An element whose name equals rootName is finished
    // at its start tag (the stream header).
    std::unique_ptr<TXMLTag> BuildCut(WideStringView fragment, std::span<const TMarkupSpan> spans,
                                      WideStringView rootName);
    // Reads a UTF-8 file and parses it; nothing happens when it does not exist.
    void ParseFile(const std::string& fileName);
    // The same for a file's bytes read already (a local file of our own).
    void ParseFileText(std::string text);
    // The oldest queued element (the caller owns it), or none.
    std::unique_ptr<TXMLTag> popTag();
    int Count() const noexcept { return static_cast<int>(_dom_list.size()); }

    int MaxDepth() const noexcept { return maxDepth_; }
    void SetMaxDepth(int depth) noexcept { maxDepth_ = depth < 1 ? 1 : depth; }
    // Top-level elements the last ParseString or BuildCut dropped because they nested too
    // deep, held an element name that is not an XML name or a start tag that
    // is not well-formed (see TOXELXmlParser::CurTagWellFormed). Attributes whose
    // names are not XML names are left out without dropping the element.
    int Rejected() const noexcept { return rejected_; }
    // Whether a document type declaration in the text may declare entities and
    // attribute defaults. Off by default: the text may come from the network.
    void SetUseDeclarations(bool on) noexcept { useDeclarations_ = on; }

private:
    // The character data of the element being built, gathered until markup
    // other than text or a CDATA section ends the run: one text node then
    // holds all of it.
    class TextRun {
    public:
        // `stable`: the piece stays where it is until the run is flushed.
        // `plain`: it is raw text of the stream, which holds no "<".
        void Add(WideStringView piece, bool stable, bool plain = false);
        bool Empty() const noexcept { return empty_; }
        WideStringView Get() const noexcept { return owned_ ? WideStringView(own_) : view_; }
        // Every piece was plain: the run holds no "<".
        bool Plain() const noexcept { return plain_; }
        void Clear() noexcept
        {
            empty_ = true;
            owned_ = false;
            plain_ = true;
            own_.clear();
        }

    private:
        WideStringView view_;
        WideString own_;
        bool owned_ = false;
        bool empty_ = true;
        bool plain_ = true;
    };
    // What an open element's text keeps: blank runs are content in mixed
    // content (an XHTML element, or one that already holds text), else left out.
    enum Frame : unsigned char { kXhtml = 1, kHasText = 2 };
    // Opens a frame for an element with that "xmlns" (empty: none) inside the current one.
    void OpenFrame(WideStringView xmlns);
    // The run goes into `tag` as one text node (a blank one only in mixed content).
    void FlushRun(TXMLTag& tag, TTreeArena& arena);
    void Parse(WideStringView text, WideStringView rootName, bool useDeclarations);

    TextRun run_;
    std::vector<unsigned char> frames_;
    // The common-name index of "xmlns".
    const int xmlnsIndex_ = CompactText::SharedIndex(u"xmlns");

    TOXELXmlParser _parser;
    // BuildCut's attributes of one start tag, and the values it decoded.
    std::vector<TAttrList::Pair> pairs_;
    std::deque<WideString> values_; // grows without moving what it holds
    std::deque<std::unique_ptr<TXMLTag>> _dom_list;
    int maxDepth_ = kDefaultMaxDepth;
    int rejected_ = 0;
    bool useDeclarations_ = false;
};

} // namespace vx
