/*
 * Checks a text in one forward pass and cuts it into its top-level elements. Cut skips the blanks
 * between elements and calls Element, which reads tags, text, references and CDATA until the stack
 * of open names is empty again. All methods share the position pos_, and each leaves it just past
 * what it has read. The first fault throws, so a caller gets either the full list or nothing.
 */
#include "REZAVoz/session/RawStanzas.h"

#include "REZAVoz/oxel/xml/XmlChars.h"
#include "platform/com/Errors.h"

#include <algorithm>
#include <string>

namespace vx {

namespace {

// Holds views only and copies no text; one scanner serves one pass, since pos_ is not set back.
class TRawScanner {
public:
    explicit TRawScanner(WideStringView text) : s_(text) {}

    // For example, " <a/><b>x</b>" gives the two views "<a/>" and "<b>x</b>", without the leading
    // blank. Empty or blank text gives an empty list, not a fault.
    std::vector<WideStringView> Cut()
    {
        std::vector<WideStringView> stanzas;
        for (;;) {
            while (pos_ < s_.size() && IsXmlSpace(s_[pos_]))
                ++pos_;
            if (pos_ == s_.size())
                return stanzas;
            if (s_[pos_] != u'<')
                Fault("text outside an element");
            const std::size_t start = pos_;
            Element();
            stanzas.push_back(s_.substr(start, pos_ - start));
        }
    }

private:
    // Reports pos_ as it stands, a zero-based count of UTF-16 units, so callers must leave it at
    // the place to be named.
    [[noreturn]] void Fault(const char* what) const
    {
        throw EOleSysError("The text to send is not well-formed XML: " + std::string(what) + " at character " +
                               std::to_string(pos_),
                           E_INVALIDARG);
    }
    // Doubles as the end-of-text check: inside an element, running out of characters means
    // something was left open.
    char16_t Peek() const
    {
        if (pos_ >= s_.size())
            Fault("an element that is not closed");
        return s_[pos_];
    }
    // Near the end substr returns a shorter view, which simply compares unequal. It needs pos_ to
    // be no greater than the size.
    bool At(WideStringView what) const { return s_.substr(pos_, what.size()) == what; }
    // One character of text or of an attribute value: allowed by XML, and a
    // surrogate only in its pair.
    void Char()
    {
        // Does no bounds check of its own: callers have already made sure that a character is
        // there.
        const char16_t c = s_[pos_];
        if (IsForbiddenXmlChar(c))
            Fault("a character XML does not allow");
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (pos_ + 1 >= s_.size() || s_[pos_ + 1] < 0xDC00 || s_[pos_ + 1] > 0xDFFF)
                Fault("a surrogate out of its pair");
            ++pos_;
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            Fault("a surrogate out of its pair");
        }
        ++pos_;
    }
    // At a "&": a predefined entity or a character reference of an allowed character.
    void Reference()
    {
        // For "&#x41;" at 0 the semicolon is at 5, the name is "#x41" and pos_ ends at 6. A
        // semicolon more than 32 units away is a fault, so a long search happens at most once per
        // text.
        const std::size_t semi = s_.find(u';', pos_);
        if (semi == WideStringView::npos || semi - pos_ > 32)
            Fault("'&' that starts no reference");
        const WideStringView name = s_.substr(pos_ + 1, semi - pos_ - 1);
        if (name == u"lt" || name == u"gt" || name == u"amp" || name == u"apos" || name == u"quot") {
            pos_ = semi + 1;
            return;
        }
        if (name.empty() || name[0] != u'#')
            Fault(IsXmlName(name) ? "an entity reference other than the predefined ones" : "'&' that starts no reference");
        if (!IsAllowedCharReference(name))
            Fault("a character reference to a character XML does not allow");
        pos_ = semi + 1;
    }
    // A name up to a blank, "/", ">", "=" or the end; it must be an XML name.
    WideStringView Name(const char* what)
    {
        const std::size_t start = pos_;
        while (pos_ < s_.size() && !IsXmlSpace(s_[pos_]) && s_[pos_] != u'/' && s_[pos_] != u'>' &&
               s_[pos_] != u'=' && s_[pos_] != u'<')
            ++pos_;
        const WideStringView name = s_.substr(start, pos_ - start);
        if (!IsXmlName(name)) {
            // Goes back so that the fault names where the bad name starts, not where it ends.
            pos_ = start;
            Fault(what);
        }
        return name;
    }
    void Blanks()
    {
        while (pos_ < s_.size() && IsXmlSpace(s_[pos_]))
            ++pos_;
    }
    // At the "<" of a start tag: reads it; true when it was empty ("/>").
    bool StartTag(std::vector<WideStringView>& attributes)
    {
        ++pos_;
        open_.push_back(Name("a start tag without an element name"));
        // Checked after the push, so 256 open elements pass and the 257th fails.
        if (open_.size() > kRawStanzaMaxDepth)
            Fault("elements nested too deep");
        attributes.clear();
        for (;;) {
            // Remembered to tell whether a blank came before the next attribute. In <a b="1"c="2">
            // nothing is skipped before c, which is a fault, while ">" and "/" are tested first
            // and need no blank.
            const std::size_t before = pos_;
            Blanks();
            const char16_t c = Peek();
            if (c == u'>') {
                ++pos_;
                return false;
            }
            if (c == u'/') {
                ++pos_;
                if (Peek() != u'>')
                    Fault("'/' in a start tag not right before '>'");
                ++pos_;
                // An empty element has no end tag to remove its name, so it is removed here.
                open_.pop_back();
                return true;
            }
            if (pos_ == before)
                Fault("an attribute not set apart by a blank");
            const WideStringView name = Name("an attribute without a name");
            if (std::find(attributes.begin(), attributes.end(), name) != attributes.end())
                Fault("an attribute given twice");
            attributes.push_back(name);
            Blanks();
            if (Peek() != u'=')
                Fault("an attribute without a value");
            ++pos_;
            Blanks();
            const char16_t quote = Peek();
            if (quote != u'"' && quote != u'\'')
                Fault("an attribute value without quotes");
            ++pos_;
            // Peek faults at the end of the text, so an unclosed quote cannot run past it. The
            // other kind of quote and ">" are ordinary characters here.
            while (Peek() != quote) {
                if (s_[pos_] == u'<')
                    Fault("'<' in an attribute value");
                if (s_[pos_] == u'&')
                    Reference();
                else
                    Char();
            }
            ++pos_;
        }
    }
    // At the "<" of a top-level element: reads it whole.
    void Element()
    {
        std::vector<WideStringView> attributes;
        if (At(u"<!") || At(u"<?"))
            Fault(At(u"<!--") ? "a comment" : At(u"<?") ? "a processing instruction" : "a declaration");
        if (At(u"</"))
            Fault("an end tag outside an element");
        if (StartTag(attributes))
            return;
        // The order of the tests matters: "</" and CDATA must be tried before the general "<!" and
        // the start tag, which would otherwise take them.
        while (!open_.empty()) {
            const char16_t c = Peek();
            if (c == u'&') {
                Reference();
            } else if (c == u']' && At(u"]]>")) {
                Fault("']]>' in text");
            } else if (c != u'<') {
                Char();
            } else if (At(u"</")) {
                pos_ += 2;
                const WideStringView name = Name("an end tag without an element name");
                if (name != open_.back())
                    Fault("an end tag that does not match its start tag");
                Blanks();
                if (Peek() != u'>')
                    Fault("an end tag not closed by '>'");
                ++pos_;
                open_.pop_back();
            } else if (At(u"<![CDATA[")) {
                // The opening mark is 9 units long. For "<![CDATA[ab]]>" at 0, end is 11, Char
                // reads 9 and 10, and pos_ becomes 14. "&" and "<" are plain characters inside.
                const std::size_t end = s_.find(u"]]>", pos_ + 9);
                if (end == WideStringView::npos)
                    Fault("a CDATA section that is not closed");
                for (pos_ += 9; pos_ < end;)
                    Char();
                pos_ = end + 3;
            } else if (At(u"<!--")) {
                Fault("a comment");
            } else if (At(u"<?")) {
                Fault("a processing instruction");
            } else if (At(u"<!")) {
                Fault("a declaration");
            } else {
                (void)StartTag(attributes);
            }
        }
    }

    WideStringView s_;
    std::size_t pos_ = 0;
    // Empty before and after each top-level element; the last entry is the name the next end tag
    // must match.
    std::vector<WideStringView> open_; // the names of the open elements
};

} // namespace

// The views point into the caller's text, which must outlive them.
std::vector<WideStringView> CutRawStanzas(WideStringView text) { return TRawScanner(text).Cut(); }

} // namespace vx
