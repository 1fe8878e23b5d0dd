// The reader's stream cutter as it was before it recorded the markup of the
// fragments it cuts (the tag parser then scanned each fragment again): the
// two-pass road the one-pass road must agree with, kept for the differential
// fuzz target alone. Errors and bounds are the reader's own. Single thread.
#pragma once

#include "REZAVoz/oxel/stream/StreamCutter.h"
#include "platform/com/Errors.h"
#include "platform/text/WideString.h"

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vxfuzz {

using namespace vx;

class TTwoPassCutter {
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
    explicit TTwoPassCutter(WideString rootName = u"stream:stream", std::size_t maxStanza = kDefaultMaxStanza);
    TTwoPassCutter(WideString rootName, const Limits& limits);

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
        bool operator==(const Dropped&) const = default;
    };

    // What one push cut. The fragments are views of the cutter's buffer and
    // stay valid until the next push or Reset.
    struct Cut {
        std::vector<WideStringView> fragments;
        std::vector<Dropped> dropped;
        bool streamEnded = false;
        std::string error;
        std::string condition;
    };
    // Received bytes. A character cut by the end of the bytes waits for the
    // rest; bytes that are not UTF-8 end the stream (not-well-formed) after
    // the fragments of the text before them.
    const Cut& PushUtf8(std::string_view bytes);
    // Appends received text (as Push, without copying the fragments).
    const Cut& PushText(WideStringView text);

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
    // Cuts what was appended; a fault ends the stream with its condition.
    void CutAppended();
    // Raises EXMLStream, leaving the fragments cut so far in cut_.
    void CutBuffer();
    // The reference ending at `end` (its ";"); raises when the stream may not carry it.
    void CheckReference(std::size_t end) const;
    // The fragment being cut (up to `pos`) is past a soft bound: notes what
    // an answer needs of it, and from here on reads past it without keeping it.
    void StartDropping(std::size_t pos, const char* why);

    // The received text. It grows without first clearing the room a decode
    // writes over.
    class Buffer {
    public:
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

    private:
        std::unique_ptr<char16_t[]> data_;
        std::size_t size_ = 0;
        std::size_t capacity_ = 0;
    };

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
    std::size_t rootEndSeen_ = 0;
    char16_t quote_ = 0;
    bool header_ = false;
    bool slash_ = false;
    AttrStep attr_ = AttrStep::Gap;
    // The fragment is read past without being kept: how much of it is gone
    // from the buffer, where its top start tag ended (from its start; 0 while
    // it goes on), and the note handed out at its end.
    bool dropping_ = false;
    std::size_t skipped_ = 0;
    std::size_t topEnd_ = 0;
    Dropped drop_;
    std::size_t refStart_ = 0;
    State refReturn_ = State::Text;
    State state_ = State::Top;
};

} // namespace vxfuzz
