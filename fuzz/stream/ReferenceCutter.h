// The framing rules of the stream cutter as a plain machine that looks at one
// character at a time: the model the reader's cutter (which passes runs of
// characters at once) must agree with, fragment for fragment, on the end of
// the stream and on the first fault (its condition and text), and on the
// notes of stanzas past the soft bounds (read past, not kept). All of the
// text at once; single thread.
#pragma once

#include "REZAVoz/oxel/stream/StreamCutter.h"
#include "REZAVoz/oxel/stream/Utf8Tail.h"
#include "REZAVoz/oxel/xml/OXELXmlParser.h"
#include "REZAVoz/oxel/xml/XmlChars.h"
#include "platform/text/WideString.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace vxfuzz {

// Turns the bytes of an XML stream into its top-level fragments, the notes of dropped ones and at
// most one fault. Run decodes the valid UTF-8 prefix into t_ and Cut walks it state by state, with
// pos_ as the only cursor and frag_ marking where the current fragment began. EndStartTag and the
// end-tag state keep depth_, and Emit closes a fragment when that depth is back at zero. Drop
// turns the current fragment into a note, while Fail throws out of the walk to Run, which keeps
// what was gathered before. Nothing is reset between runs, so an object serves for one Run.
struct ReferenceOutcome {
    std::vector<vx::WideString> fragments;
    // Counted from the start of the text.
    std::vector<vx::TStreamCutter::Dropped> dropped;
    // Set only by the root's end tag. Input that merely runs out leaves this false and condition
    // empty, which means the stream is still open.
    bool ended = false;
    std::string condition;
    std::string error;

    friend bool operator==(const ReferenceOutcome&, const ReferenceOutcome&) = default;
};

class ReferenceCutter {
public:
    // The hard bounds are raised to at least the soft ones. With a soft size of 4096 and a hard
    // one of 1024, both become 4096, and a stanza past that is a fault and not a note, since the
    // hard bound is tested first.
    ReferenceCutter(vx::WideString root, const vx::TStreamCutter::Limits& limits)
        : root_(std::move(root)), max_(limits.maxStanza), hardMax_(std::max(limits.hardMaxStanza, limits.maxStanza)),
          maxDepth_(limits.maxDepth), hardMaxDepth_(std::max(limits.hardMaxDepth, limits.maxDepth))
    {
    }

    // The whole received bytes: a character cut by their end waits (is not
    // an error); bytes that are not UTF-8 end the stream after what came before.
    ReferenceOutcome Run(std::string_view bytes)
    {
        bytes.remove_suffix(vx::IncompleteUtf8Tail(bytes));
        // Only the valid prefix is cut, so that fragments before the bad byte still come out and a
        // markup fault in them is reported in place of the encoding fault.
        const std::size_t valid = vx::ValidUtf8Length(bytes);
        t_ = vx::Utf8ToWide(bytes.substr(0, valid));
        try {
            Cut();
        } catch (const vx::EXMLStream& e) {
            out_.condition = e.Condition();
            out_.error = e.what();
            return out_;
        }
        // A stream that has already ended is not faulted for bytes after its end tag.
        if (valid < bytes.size() && !out_.ended) {
            out_.condition = vx::kNotWellFormed;
            out_.error = "Received bytes are not UTF-8";
        }
        return out_;
    }

private:
    enum class S { Top, Open, Name, Attrs, Value, Text, Ref, EndTag, Comment, CData, PI };
    // Where the walk stands between the parts of a start tag. Gap is both the state after the
    // element's name and the one after a closing quote, so another attribute, "/" or ">" may
    // follow either.
    enum class A { Gap, Name, AfterName, AfterEquals, Slash };

    static bool Blank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }
    // Needs i no greater than the text's length, or substr throws. A tail shorter than s simply
    // compares unequal.
    bool At(std::size_t i, vx::WideStringView s) const { return vx::WideStringView(t_).substr(i, s.size()) == s; }
    [[noreturn]] static void Fail(const char* condition, const char* why) { throw vx::EXMLStream(condition, why); }

    // Runs with pos_ on the ";" and refStart_ on the "&", so the name lies strictly between them.
    // For "&#x41;" at 0 the ";" is at 5, the name is "#x41", and the digits give 4 * 16 + 1 = 65,
    // which is allowed.
    void CheckReference() const
    {
        const vx::WideStringView name = vx::WideStringView(t_).substr(refStart_ + 1, pos_ - refStart_ - 1);
        if (name == u"lt" || name == u"gt" || name == u"amp" || name == u"apos" || name == u"quot")
            return;
        if (!name.empty() && name[0] == u'#') {
            // Only a small "x" marks hexadecimal: in "&#X41;" the "X" is taken as a decimal digit
            // and refused.
            const bool hex = name.size() > 1 && name[1] == u'x';
            const vx::WideStringView digits = name.substr(hex ? 2 : 1);
            std::uint64_t v = 0;
            bool ok = !digits.empty();
            for (const char16_t d : digits) {
                const int value = d >= u'0' && d <= u'9'            ? d - u'0'
                                  : hex && d >= u'a' && d <= u'f' ? d - u'a' + 10
                                  : hex && d >= u'A' && d <= u'F' ? d - u'A' + 10
                                                                   : -1;
                // Testing v before it grows keeps the sum from overflowing however many digits
                // follow, while leading zeros do no harm.
                if (value < 0 || v > 0x10FFFF) {
                    ok = false;
                    break;
                }
                v = v * (hex ? 16 : 10) + static_cast<std::uint64_t>(value);
            }
            // An empty digit list, zero, surrogates such as 0xD800, and 0xFFFE and 0xFFFF all fail
            // here.
            ok = ok && (v == 0x9 || v == 0xA || v == 0xD || (v >= 0x20 && v <= 0xD7FF) ||
                        (v >= 0xE000 && v <= 0xFFFD) || (v >= 0x10000 && v <= 0x10FFFF));
            if (!ok)
                Fail(vx::kNotWellFormed, "Character reference to a character XML does not allow");
            return;
        }
        if (vx::IsXmlName(name))
            Fail(vx::kRestrictedXml, "Entity reference");
        Fail(vx::kNotWellFormed, "'&' that starts no reference");
    }

    // From here on the fragment is read past: its note is what the tag
    // scanner reads of its whole top start tag, or else the start of its name.
    void Drop(const char* why)
    {
        // A header cannot be read past like a stanza, so crossing the soft size bound inside it
        // ends the stream.
        if (header_)
            Fail(vx::kPolicyViolation, "Stream header too large");
        drop_ = {};
        drop_.why = why;
        if (topEnd_ > 0) {
            vx::TOXELXmlParser scanner;
            scanner.SetUseDeclarations(false);
            if (scanner.LoadFromBuffer(vx::WideStringView(t_).substr(frag_, topEnd_ - frag_))) {
                scanner.StartScan();
                if (scanner.Scan() && scanner.CurPartType() == vx::ptStartTag) {
                    drop_.name = vx::TrimBlank(scanner.CurName());
                    for (const auto& attr : scanner.CurAttrPairs()) {
                        // The first value that is not empty wins, so a repeated attribute does not
                        // replace it.
                        if (attr.Name == u"id" && drop_.id.empty())
                            drop_.id = attr.Value;
                        if (attr.Name == u"from" && drop_.from.empty())
                            drop_.from = attr.Value;
                        if (attr.Name == u"type" && drop_.type.empty())
                            drop_.type = attr.Value;
                    }
                }
            }
        } else {
            // The start tag is still unfinished, so the name comes from the characters already
            // passed, at most 256 of them. For "<message id='..." it is "message".
            for (std::size_t i = frag_ + 1; i < pos_ && i <= frag_ + 256; ++i) {
                if (Blank(t_[i]) || t_[i] == u'/' || t_[i] == u'>')
                    break;
                drop_.name += t_[i];
            }
        }
        dropping_ = true;
    }

    // At the start tag's ">" (pos_).
    void EndStartTag()
    {
        if (!header_) {
            // The element counts as a level even when it closes itself. With a soft bound of 24
            // and a hard one of 48, a tag opened inside 24 elements is level 25 and drops the
            // fragment, and level 49 ends the stream.
            const std::size_t level = depth_ + 1;
            if (level > hardMaxDepth_)
                Fail(vx::kPolicyViolation, "Elements nested too deep");
            if (level > maxDepth_ && !dropping_) {
                ++pos_; // the note is taken after the ">"
                Drop("depth");
                --pos_;
            }
        }
        // The header is emitted at its own ">" and does not raise depth_, so the stanzas inside
        // the root are top-level fragments too.
        if (slash_ || header_) {
            if (depth_ == 0)
                Emit(pos_ + 1);
            else
                s_ = S::Text;
            // Cleared at once, or a later fragment that passes the size bound before its name is
            // complete would be refused as a header.
            header_ = false;
        } else {
            if (depth_ == 0)
                topEnd_ = pos_ + 1;
            ++depth_;
            s_ = S::Text;
        }
    }

    void Emit(std::size_t end)
    {
        if (dropping_) {
            // The note is stored only when its fragment ends, so an unfinished one leaves none. It
            // records how many fragments were kept before it: 2 puts it after the second.
            drop_.after = out_.fragments.size();
            out_.dropped.push_back(drop_);
        } else {
            out_.fragments.push_back(t_.substr(frag_, end - frag_));
        }
        s_ = S::Top;
    }

    void Cut()
    {
        const std::size_t size = t_.size();
        while (pos_ < size) {
            const char16_t c = t_[pos_];
            // Holds in every state, also while a fragment is being dropped: dropping relaxes none
            // of the markup rules.
            if (vx::IsForbiddenXmlChar(c))
                Fail(vx::kNotWellFormed, "Character XML does not allow");
            // Every character from a fragment's "<" through its last counts
            // towards the bound, however it ends.
            const bool inside = s_ != S::Top;
            switch (s_) {
            case S::Top:
                if (Blank(c)) {
                    ++pos_;
                    break;
                }
                if (c != u'<')
                    Fail(vx::kNotWellFormed, "Text outside an element");
                // Only a top-level "<" moves frag_. Nested tags leave it alone, so Emit can copy
                // the whole stanza from it.
                frag_ = pos_++;
                dropping_ = false;
                topEnd_ = 0;
                s_ = S::Open;
                break;
            case S::Open:
                if (c == u'?') {
                    s_ = S::PI;
                    ++pos_;
                } else if (c == u'/') {
                    s_ = S::EndTag;
                    name_ = ++pos_;
                } else if (c == u'!') {
                    // Three characters are needed to tell "!--" and eight to tell "![CDATA[".
                    // Running out before that is no fault, and it also makes the read of the next
                    // character below stay within the text.
                    if (size - pos_ < 3 || (At(pos_, u"![") && size - pos_ < 8))
                        return; // waits for more
                    if (At(pos_, u"!--")) {
                        s_ = S::Comment;
                        // The opening is skipped whole, so its hyphens cannot serve as part of the
                        // closing "-->": "<!-->" leaves the comment open.
                        pos_ += 3;
                    } else if (At(pos_, u"![CDATA[")) {
                        if (depth_ == 0)
                            Fail(vx::kNotWellFormed, "Text outside an element");
                        s_ = S::CData;
                        pos_ += 8;
                    } else {
                        const char16_t next = t_[pos_ + 1];
                        if ((next >= u'A' && next <= u'Z') || (next >= u'a' && next <= u'z'))
                            Fail(vx::kRestrictedXml, "Declaration in the stream");
                        Fail(vx::kNotWellFormed, "Broken markup");
                    }
                } else {
                    // The character is not consumed, so that the name state sees it and refuses
                    // "<>" or a blank after "<".
                    s_ = S::Name;
                    name_ = pos_;
                }
                break;
            case S::Name:
                if (Blank(c) || c == u'/' || c == u'>') {
                    if (pos_ == name_)
                        Fail(vx::kNotWellFormed, "Start tag without a name");
                    // Compared only at depth zero, so an element of the root's name inside a
                    // stanza is an ordinary one.
                    header_ = depth_ == 0 && !dropping_ && vx::WideStringView(t_).substr(name_, pos_ - name_) == root_;
                    slash_ = false;
                    attr_ = A::Gap;
                    s_ = S::Attrs;
                } else {
                    ++pos_;
                }
                break;
            case S::Attrs:
                // Attributes: a name, blanks, "=", blanks and a quoted value,
                // each after blanks or a value; "/" only right before ">".
                if (attr_ == A::Slash) {
                    if (c != u'>')
                        Fail(vx::kNotWellFormed, "'/' in a start tag not right before '>'");
                    slash_ = true;
                    EndStartTag();
                } else if (attr_ == A::Name) {
                    if (Blank(c))
                        attr_ = A::AfterName;
                    else if (c == u'=')
                        attr_ = A::AfterEquals;
                    else if (c == u'/' || c == u'>' || c == u'"' || c == u'\'')
                        Fail(vx::kNotWellFormed, "Attribute without a value");
                } else if (Blank(c)) {
                } else if (attr_ == A::AfterName) {
                    if (c != u'=')
                        Fail(vx::kNotWellFormed, "Attribute without a value");
                    attr_ = A::AfterEquals;
                } else if (attr_ == A::AfterEquals) {
                    if (c != u'"' && c != u'\'')
                        Fail(vx::kNotWellFormed, "Attribute value without quotes");
                    quote_ = c;
                    attr_ = A::Gap;
                    s_ = S::Value;
                } else if (c == u'>') {
                    EndStartTag();
                } else if (c == u'/') {
                    attr_ = A::Slash;
                } else if (vx::StartsAttrName(c)) {
                    attr_ = A::Name;
                } else {
                    Fail(vx::kNotWellFormed, "Start tag with a character that cannot start an attribute");
                }
                ++pos_;
                break;
            case S::Value:
                if (c == quote_) {
                    s_ = S::Attrs;
                } else if (c == u'&') {
                    refStart_ = pos_;
                    refReturn_ = S::Value;
                    s_ = S::Ref;
                } else if (c == u'<') {
                    Fail(vx::kNotWellFormed, "'<' in an attribute value");
                }
                ++pos_;
                break;
            case S::Text:
                if (c == u'<') {
                    s_ = S::Open;
                } else if (c == u'&') {
                    refStart_ = pos_;
                    refReturn_ = S::Text;
                    s_ = S::Ref;
                }
                ++pos_;
                break;
            case S::Ref:
                if (c == u';') {
                    CheckReference();
                    s_ = refReturn_;
                } else if (Blank(c) || c == u'<' || c == u'&' || c == u'>' || c == u'"' || c == u'\'') {
                    // A quote stops the reference too, so an unfinished one in an attribute value
                    // cannot run past the value's end.
                    Fail(vx::kNotWellFormed, "'&' that starts no reference");
                } else if (pos_ - refStart_ > 64) {
                    if (vx::IsXmlName(vx::WideStringView(t_).substr(refStart_ + 1, pos_ - refStart_ - 1)))
                        Fail(vx::kRestrictedXml, "Entity reference");
                    Fail(vx::kNotWellFormed, "'&' that starts no reference");
                }
                ++pos_;
                break;
            case S::EndTag:
                if (depth_ == 0) {
                    // Between stanzas: the root's name, then blanks only;
                    // wrong as soon as a character says so.
                    const std::size_t seen = pos_ - name_;
                    if (c == u'>') {
                        // With a root of "ab", "</ab >" ends the stream, but "</a>" reaches ">"
                        // after one character of two and fails.
                        if (seen < root_.size())
                            Fail(vx::kNotWellFormed, "End tag outside an element");
                        out_.ended = true;
                        return;
                    }
                    if (seen < root_.size() ? c != root_[seen] : !Blank(c))
                        Fail(vx::kNotWellFormed, "End tag outside an element");
                    ++pos_;
                    break;
                }
                if (c != u'>') {
                    ++pos_;
                    break;
                }
                ++pos_;
                // The branch above has taken depth zero, so this cannot wrap. The tag's name is
                // not compared here; end tags are only counted.
                if (--depth_ == 0)
                    Emit(pos_);
                else
                    s_ = S::Text;
                break;
            case S::Comment:
            case S::CData:
            case S::PI: {
                const vx::WideStringView close = s_ == S::Comment ? u"-->" : s_ == S::CData ? u"]]>" : u"?>";
                if (size - pos_ < close.size())
                    return; // waits for more
                if (At(pos_, close)) {
                    pos_ += close.size();
                    // A comment or instruction between stanzas goes back to Top without Emit, so
                    // it yields no fragment; inside a stanza it stays part of the text.
                    s_ = depth_ == 0 ? S::Top : S::Text;
                } else {
                    ++pos_;
                }
                break;
            }
            }
            // pos_ is already past the consumed character, so the difference is the fragment's
            // length so far in UTF-16 units, not bytes.
            if (inside && pos_ - frag_ > hardMax_)
                Fail(vx::kPolicyViolation, "Stanza too large");
            if (inside && pos_ - frag_ > max_ && !dropping_)
                Drop("size");
        }
    }

    vx::WideString root_;
    std::size_t max_;
    std::size_t hardMax_;
    std::size_t maxDepth_;
    std::size_t hardMaxDepth_;
    // Set by Drop and cleared at the next top-level "<", so each fragment gets at most one note,
    // with the first reason met.
    bool dropping_ = false;
    std::size_t topEnd_ = 0; // past the top start tag's ">"; 0 while it goes on
    vx::TStreamCutter::Dropped drop_;
    vx::WideString t_;
    ReferenceOutcome out_;
    std::size_t pos_ = 0;
    std::size_t frag_ = 0;
    std::size_t name_ = 0;
    // Elements open inside the current fragment; the root is not counted.
    std::size_t depth_ = 0;
    std::size_t refStart_ = 0;
    char16_t quote_ = 0;
    bool header_ = false;
    bool slash_ = false;
    A attr_ = A::Gap;
    // Where to go on after ";", since references occur both in text and in attribute values.
    S refReturn_ = S::Text;
    S s_ = S::Top;
};

} // namespace vxfuzz
