// The reader thread's cutter: turns received stream bytes or text into
// complete top-level fragments (the stream header, then one stanza each) for
// the tag parser. It decodes UTF-8 straight into its buffer, carrying a
// character cut by the end of a read over to the next one, and hands out the
// fragments as views of that buffer, so nothing is copied twice. It scans
// incrementally, so each character is looked at once (runs of plain text and
// attribute values eight at a time); it
// knows quoted attribute values, comments, CDATA sections and processing
// instructions, so ">" or "/>" inside them cut nothing; it sees the end tag
// of the stream wherever it falls between stanzas; and it holds at most one
// stanza of a bounded size. While it cuts it records the tags, attributes
// and text of every fragment it keeps (TMarkupSpan), from which the tag parser
// builds the fragment's tree without scanning it again. A stanza past that size or nested past a depth
// (any server may forward one) is read past without being kept and handed on
// as a note of its name, id, sender and type; only one past a hard bound no
// server forwards ends the stream. It also refuses what an XMPP stream may not
// carry: document type and other declarations, references other than the
// predefined entities and character references, characters XML forbids, and
// start tags the tag parser would read otherwise (no name, a "/" not right
// before ">", an attribute that does not start with a name character or has
// no quoted value).
#pragma once

#include "REZAVoz/oxel/xml/MarkupSpans.h"
#include "platform/com/Errors.h"
#include "platform/text/WideString.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vx {

// The stream errors the reader answers broken input with.
inline constexpr const char* kNotWellFormed = "not-well-formed";
inline constexpr const char* kRestrictedXml = "restricted-xml";
inline constexpr const char* kPolicyViolation = "policy-violation";

// Text the stream cannot be (characters outside any element, a stray end
// tag, a forbidden character or reference, a declaration, a stanza past the
// size bound), with the stream error condition that answers it.
class EXMLStream : public Exception {
public:
    EXMLStream(std::string condition, std::string message)
        : Exception(std::move(message)), condition_(std::move(condition)) {}
    const std::string& Condition() const noexcept { return condition_; }

private:
    std::string condition_;
};

class TStreamCutter {
public:
    // Past these a stanza is dropped alone: 1 MiB, and the tag parser's depth.
    static constexpr std::size_t kDefaultMaxStanza = 1024 * 1024;
    static constexpr std::size_t kDefaultMaxDepth = 256;
    // Past these the stream ends (policy-violation): no server forwards a
    // stanza this large or deep, so only a broken or hostile server sends one.
    static constexpr std::size_t kDefaultHardMaxStanza = 64 * 1024 * 1024;
    static constexpr std::size_t kDefaultHardMaxDepth = 10000;

    struct Limits {
        std::size_t maxStanza = kDefaultMaxStanza;
        std::size_t maxDepth = kDefaultMaxDepth;
        std::size_t hardMaxStanza = kDefaultHardMaxStanza;
        std::size_t hardMaxDepth = kDefaultHardMaxDepth;
    };

    // maxStanza: the size past which a stanza is dropped; the other bounds
    // are the defaults (the hard size at least maxStanza).
    explicit TStreamCutter(WideString rootName = u"stream:stream", std::size_t maxStanza = kDefaultMaxStanza);
    TStreamCutter(WideString rootName, const Limits& limits);

    // A stanza read past without being kept: its top element's name and the
    // attributes an answer needs (empty when its start tag alone was past
    // the bound), after how many of the push's fragments it came, and why
    // ("size" or "depth").
    struct Dropped {
        std::size_t after = 0;
        WideString name;
        WideString id;
        WideString from;
        WideString type;
        std::string why;
        // Of a stream error only: the name of its first child other than
        // "text" (its condition; a name of 256 characters or more counts as
        // none), and the start of its "text" child's
        // character data as it stands in the stream (references whole, at
        // most kErrorTextUnits).
        WideString condition = {};
        WideString text = {};
        // The top element's xml:lang (an answer is written in it).
        WideString lang = {};
        // Of a request (an IQ get or set) past the depth bound alone: its text
        // as it came, for an answer that echoes it; empty when it was past
        // the size bound too or holds a name that is no XML name.
        WideString source = {};
        bool operator==(const Dropped&) const = default;
    };
    // What a stream error read past keeps of its text, in characters of the stream.
    static constexpr std::size_t kErrorTextUnits = 4096;

    // Received text. It grows without first clearing the room a decode
    // writes over.
    class Buffer {
    public:
        Buffer() = default;
        // A buffer moved from is empty and holds no room.
        Buffer(Buffer&& other) noexcept { swap(other); }
        Buffer& operator=(Buffer&& other) noexcept
        {
            Buffer taken(std::move(other));
            swap(taken);
            return *this;
        }
        void swap(Buffer& other) noexcept
        {
            data_.swap(other.data_);
            std::swap(size_, other.size_);
            std::swap(capacity_, other.capacity_);
        }
        std::size_t size() const noexcept { return size_; }
        const char16_t* data() const noexcept { return data_.get(); }
        char16_t operator[](std::size_t i) const noexcept { return data_[i]; }
        WideStringView View() const noexcept { return {data_.get(), size_}; }
        // Room for `extra` more units after the end; the size stays.
        char16_t* Grow(std::size_t extra);
        void SetSize(std::size_t size) noexcept { size_ = size; }
        void Append(WideStringView text);
        void EraseFront(std::size_t count) noexcept;
        void Clear() noexcept { size_ = 0; }
        std::size_t capacity() const noexcept { return capacity_; }

    private:
        std::unique_ptr<char16_t[]> data_;
        std::size_t size_ = 0;
        std::size_t capacity_ = 0;
    };

    // What one push cut. The fragments are views of the cutter's buffer and
    // stay valid until the next push or Reset; a cut handed over (Handover)
    // holds the text they view itself, and they stay valid as long as it.
    struct Cut {
        std::vector<WideStringView> fragments;
        std::vector<Dropped> dropped;
        bool streamEnded = false;
        std::string error;
        std::string condition;
        // The markup of fragment i: spans[spanEnds[i - 1] (0 for the first), spanEnds[i]).
        TMarkupSpanList spans;
        std::vector<std::size_t> spanEnds;
        // A fragment holds an element whose name is not an XML name: only the
        // tag parser's own test (which refuses it) may build it.
        bool badNames = false;
        // The text the fragments view, once the cut is handed over.
        Buffer text;
        std::span<const TMarkupSpan> Spans(std::size_t i) const noexcept
        {
            const std::size_t from = i == 0 ? 0 : spanEnds[i - 1];
            return spans.View().subspan(from, spanEnds[i] - from);
        }
    };
    // Received bytes. A character cut by the end of the bytes waits for the
    // rest; bytes that are not UTF-8 end the stream (not-well-formed) after
    // the fragments of the text before them.
    const Cut& PushUtf8(std::string_view bytes);
    // Appends received text (as Push, without copying the fragments).
    const Cut& PushText(WideStringView text);
    // Moves the last push's cut into `out`, with the text its fragments view,
    // so that it outlives later pushes (another thread may build its trees
    // meanwhile); the cutter keeps only what it has not cut yet, and takes
    // over the room `out` held before (an earlier cut handed over), so that
    // handing cuts back and forth allocates nothing once grown.
    void Handover(Cut& out);

    // Asked (with the note a drop would give) about a stanza past the soft
    // size bound whose top start tag is whole: true keeps it up to the hard
    // bound (an answer to one of our own requests). Reader thread.
    using KeepLarge = std::function<bool(const Dropped& start)>;
    void SetKeepLarge(KeepLarge keep) { keepLarge_ = std::move(keep); }

    struct Result {
        // Complete fragments in order; XML declarations, comments, document
        // type declarations and processing instructions are left out.
        std::vector<WideString> fragments;
        // Stanzas past the bounds, read past (see Dropped).
        std::vector<Dropped> dropped;
        // The stream's end tag arrived; nothing after it is looked at.
        bool streamEnded = false;
        // Text the stream cannot be (see EXMLStream) came after the fragments
        // above, which are still good; empty when there was none.
        std::string error;
        // The stream error condition for `error`.
        std::string condition;
    };
    // Appends received text. After an error or the end of the stream, Reset
    // before pushing again.
    Result Push(WideStringView text);
    // Forgets everything pending (a new stream on the same connection).
    void Reset();
    // Characters held for an incomplete fragment.
    std::size_t Pending() const noexcept { return _rbuff.size() - fragStart_; }
    // Bytes of a character cut by the end of the last read.
    std::size_t CarriedBytes() const noexcept { return carry_.size(); }
    std::size_t MaxStanza() const noexcept { return limits_.maxStanza; }
    const Limits& Bounds() const noexcept { return limits_; }

private:
    enum class State { Top, Open, Name, Attrs, Value, Text, Ref, EndTag, Comment, CData, PI, Ended };
    // Where a start tag's attribute list is: between attributes, in a name,
    // after a name, after "=", or after a "/" that must end the tag.
    enum class AttrStep { Gap, Name, AfterName, AfterEquals, Slash };

    // Drops what was cut before; no view handed out earlier is used again.
    void Compact();
    // Where the text still to be looked at begins (Compact keeps it from there).
    std::size_t KeptFrom() const noexcept;
    // The buffer now begins at `keep` (see KeptFrom): the positions follow.
    void Rebase(std::size_t keep) noexcept;
    // Clears what a cut tells of the fragments cut (not its rooms).
    static void ClearCut(Cut& cut) noexcept;
    // Cuts what was appended; a fault ends the stream with its condition.
    void CutAppended();
    // Raises EXMLStream, leaving the fragments cut so far in cut_.
    void CutBuffer();
    // The reference ending at `end` (its ";"); raises when the stream may not carry it.
    void CheckReference(std::size_t end) const;
    // The fragment being cut (up to `pos`) is past a soft bound: notes what
    // an answer needs of it, and from here on reads past it without keeping it.
    void StartDropping(std::size_t pos, const char* why);
    // What a note of the fragment being cut (up to `pos`) holds of its top start tag.
    Dropped StartTagNote(std::size_t pos) const;
    // The bound test's rare part: the fragment is past the soft bound.
    void PastBound(std::size_t pos);
    // A child of a stream error begins with that name (see Dropped).
    void NoteErrorChild(WideStringView name);
    // Characters of the stream error's text, [from, to) of the buffer;
    // `whole`: all or nothing (a reference).
    void TakeErrorText(std::size_t from, std::size_t to, bool whole);
    void ForgetErrorNote() noexcept;

    WideString _root_tag;
    Limits limits_;
    Buffer _rbuff;
    Cut cut_;
    std::string carry_;
    std::string joined_;
    std::size_t pos_ = 0;
    std::size_t fragStart_ = 0;
    std::size_t nameStart_ = 0;
    std::size_t depth_ = 0;
    // Characters of an end tag between stanzas read so far.
    std::size_t rootEndSeen_ = 0;
    char16_t quote_ = 0;
    bool header_ = false;
    bool slash_ = false;
    AttrStep attr_ = AttrStep::Gap;
    // The fragment is read past without being kept: how much of it is gone
    // from the buffer, where its top start tag ended (from its start; 0 while
    // it goes on), and the note handed out at its end.
    bool dropping_ = false;
    // The fragment passed the soft size bound and is kept (see SetKeepLarge).
    bool large_ = false;
    // A request past the depth bound, kept whole while within the size
    // bound: it goes out as a note with its text (Dropped::source), never as
    // a fragment for the tree builder.
    bool deep_ = false;
    KeepLarge keepLarge_;
    std::size_t skipped_ = 0;
    std::size_t topEnd_ = 0;
    Dropped drop_;
    std::size_t refStart_ = 0;
    State refReturn_ = State::Text;
    // The markup of the fragment being cut (offsets from its "<", so they
    // survive Compact): where its spans begin in cut_.spans, its open start
    // tag's span (from fragSpans_), and the attribute, text or CDATA section begun.
    std::size_t fragSpans_ = 0;
    std::size_t openSpan_ = 0;
    std::size_t attrAt_ = 0;
    std::size_t attrLength_ = 0;
    std::size_t valueAt_ = 0;
    bool valueRef_ = false;
    std::size_t textAt_ = 0;
    bool textRef_ = false;
    std::size_t cdataAt_ = 0;
    // The fragment holds an element whose name is not an XML name.
    bool fragBadName_ = false;
    // The fragment is a stream error: what a note of it keeps, taken as it
    // is cut (it may be read past), whether the next start tag's ">" opens
    // its text, and whether its text is open.
    bool errorNote_ = false;
    // Where the start tag's name being read begins in the fragment (counting
    // what was read past), and how long a child's name may be to count.
    std::size_t errorNameAt_ = 0;
    static constexpr std::size_t kErrorNameUnits = 256;
    bool errorTextNext_ = false;
    bool errorTextOpen_ = false;
    WideString errorCondition_;
    WideString errorText_;
    State state_ = State::Top;
};

} // namespace vx
