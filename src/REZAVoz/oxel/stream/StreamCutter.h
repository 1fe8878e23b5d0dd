// The reader thread's cutter: turns received stream text into complete
// top-level fragments (the stream header, then one stanza each) for the tag
// parser. It scans incrementally, so each character is looked at once; it
// knows quoted attribute values, comments, CDATA sections and processing
// instructions, so ">" or "/>" inside them cut nothing; it sees the end tag
// of the stream wherever it falls between stanzas; and it holds at most one
// stanza of a bounded size.
#pragma once

#include "platform/com/Errors.h"
#include "platform/text/WideString.h"

#include <cstddef>
#include <string>
#include <vector>

namespace vx {

// Text the stream cannot be: characters outside any element, a stray end
// tag, or a stanza past the size bound.
class EXMLStream : public Exception {
public:
    using Exception::Exception;
};

class TStreamCutter {
public:
    static constexpr std::size_t kDefaultMaxStanza = 1024 * 1024;

    explicit TStreamCutter(WideString rootName = u"stream:stream", std::size_t maxStanza = kDefaultMaxStanza);

    struct Result {
        // Complete fragments in order; XML declarations, comments, document
        // type declarations and processing instructions are left out.
        std::vector<WideString> fragments;
        // The stream's end tag arrived; nothing after it is looked at.
        bool streamEnded = false;
        // Text the stream cannot be (see EXMLStream) came after the fragments
        // above, which are still good; empty when there was none.
        std::string error;
    };
    // Appends received text. After an error or the end of the stream, Reset
    // before pushing again.
    Result Push(WideStringView text);
    // Forgets everything pending (a new stream on the same connection).
    void Reset();
    // Characters held for an incomplete fragment.
    std::size_t Pending() const noexcept { return _rbuff.size() - fragStart_; }
    std::size_t MaxStanza() const noexcept { return maxStanza_; }

private:
    enum class State { Top, Open, Name, Attrs, Value, Text, EndTag, Comment, CData, PI, Decl, Ended };

    // Ends a comment, CDATA section, declaration or processing instruction;
    // at the top level the fragment is dropped.
    void EndConstruct();
    // Raises EXMLStream, leaving the fragments cut so far in `result`.
    void Cut(Result& result);
    void Emit(std::size_t end, Result& result);

    WideString _root_tag;
    std::size_t maxStanza_;
    WideString _rbuff;
    std::size_t pos_ = 0;
    std::size_t fragStart_ = 0;
    std::size_t nameStart_ = 0;
    std::size_t depth_ = 0;
    char16_t quote_ = 0;
    bool header_ = false;
    bool slash_ = false;
    int declNesting_ = 0;
    State state_ = State::Top;
};

} // namespace vx
