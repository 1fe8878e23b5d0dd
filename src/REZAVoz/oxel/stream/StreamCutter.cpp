#include "REZAVoz/oxel/stream/StreamCutter.h"

#include "REZAVoz/oxel/xml/XmlChars.h"

#include <cstdint>

namespace vx {

namespace {

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

} // namespace

TStreamCutter::TStreamCutter(WideString rootName, std::size_t maxStanza)
    : _root_tag(std::move(rootName)), maxStanza_(maxStanza)
{
}

void TStreamCutter::Reset()
{
    _rbuff.clear();
    pos_ = fragStart_ = nameStart_ = depth_ = refStart_ = 0;
    quote_ = 0;
    header_ = slash_ = false;
    refReturn_ = State::Text;
    state_ = State::Top;
}

void TStreamCutter::Emit(std::size_t end, Result& result)
{
    result.fragments.emplace_back(_rbuff, fragStart_, end - fragStart_);
    state_ = State::Top;
}

void TStreamCutter::EndConstruct()
{
    state_ = depth_ == 0 ? State::Top : State::Text;
}

TStreamCutter::Result TStreamCutter::Push(WideStringView text)
{
    Result result;
    if (state_ == State::Ended)
        return result;
    _rbuff.append(text);
    try {
        Cut(result);
    } catch (const EXMLStream& e) {
        // Fragments cut before the fault are good stanzas: they are kept.
        result.error = e.what();
        result.condition = e.Condition();
        state_ = State::Ended;
    }
    return result;
}

void TStreamCutter::CheckReference() const
{
    const WideStringView name = WideStringView(_rbuff).substr(refStart_ + 1, pos_ - refStart_ - 1);
    if (name == u"lt" || name == u"gt" || name == u"amp" || name == u"apos" || name == u"quot")
        return;
    if (!name.empty() && name[0] == u'#') {
        // Decimal, or hexadecimal after a lower-case "x"; the character must
        // be one a document may hold.
        const bool hex = name.size() > 1 && name[1] == u'x';
        const WideStringView digits = name.substr(hex ? 2 : 1);
        std::uint32_t v = 0;
        bool ok = !digits.empty();
        for (const char16_t d : digits) {
            const int value = d >= u'0' && d <= u'9'            ? d - u'0'
                              : hex && d >= u'a' && d <= u'f' ? d - u'a' + 10
                              : hex && d >= u'A' && d <= u'F' ? d - u'A' + 10
                                                               : -1;
            if (value < 0 || v > 0x10FFFF) {
                ok = false;
                break;
            }
            v = v * (hex ? 16 : 10) + static_cast<std::uint32_t>(value);
        }
        ok = ok && (v == 0x9 || v == 0xA || v == 0xD || (v >= 0x20 && v <= 0xD7FF) || (v >= 0xE000 && v <= 0xFFFD) ||
                    (v >= 0x10000 && v <= 0x10FFFF));
        if (!ok)
            throw EXMLStream(kNotWellFormed, "Character reference to a character XML does not allow");
        return;
    }
    if (IsXmlName(name))
        throw EXMLStream(kRestrictedXml, "Entity reference");
    throw EXMLStream(kNotWellFormed, "'&' that starts no reference");
}

void TStreamCutter::Cut(Result& result)
{
    // What was cut before is no longer needed.
    if (state_ == State::Top) {
        _rbuff.erase(0, pos_);
        pos_ = fragStart_ = 0;
    } else if (fragStart_ > 0) {
        _rbuff.erase(0, fragStart_);
        pos_ -= fragStart_;
        nameStart_ = nameStart_ >= fragStart_ ? nameStart_ - fragStart_ : 0;
        refStart_ = refStart_ >= fragStart_ ? refStart_ - fragStart_ : 0;
        fragStart_ = 0;
    }

    const std::size_t size = _rbuff.size();
    const auto at = [&](std::size_t i, WideStringView s) { return _rbuff.compare(i, s.size(), s) == 0; };
    bool waiting = false;
    while (!waiting && pos_ < size) {
        const char16_t c = _rbuff[pos_];
        if (IsForbiddenXmlChar(c))
            throw EXMLStream(kNotWellFormed, "Character XML does not allow");
        // Every character from a fragment's "<" through its last counts
        // towards the bound, whatever the reads cut and however it ends.
        const bool inside = state_ != State::Top;
        switch (state_) {
        case State::Top:
            if (IsBlank(c)) {
                ++pos_;
                break;
            }
            if (c != u'<')
                throw EXMLStream(kNotWellFormed, "Text outside an element");
            fragStart_ = pos_++;
            state_ = State::Open;
            break;
        case State::Open:
            if (c == u'?') {
                state_ = State::PI;
                ++pos_;
            } else if (c == u'/') {
                state_ = State::EndTag;
                nameStart_ = ++pos_;
            } else if (c == u'!') {
                // "<!--", "<![CDATA[" or a declaration: wait until it is clear.
                if (size - pos_ < 3 || (at(pos_, u"![") && size - pos_ < 8)) {
                    waiting = true;
                } else if (at(pos_, u"!--")) {
                    state_ = State::Comment;
                    pos_ += 3;
                } else if (at(pos_, u"![CDATA[")) {
                    if (depth_ == 0)
                        throw EXMLStream(kNotWellFormed, "Text outside an element");
                    state_ = State::CData;
                    pos_ += 8;
                } else {
                    // A document type, entity or other declaration.
                    const char16_t next = _rbuff[pos_ + 1];
                    if ((next >= u'A' && next <= u'Z') || (next >= u'a' && next <= u'z'))
                        throw EXMLStream(kRestrictedXml, "Declaration in the stream");
                    throw EXMLStream(kNotWellFormed, "Broken markup");
                }
            } else {
                state_ = State::Name;
                nameStart_ = pos_;
            }
            break;
        case State::Name:
            if (IsBlank(c) || c == u'/' || c == u'>') {
                header_ = depth_ == 0 && WideStringView(_rbuff).substr(nameStart_, pos_ - nameStart_) == _root_tag;
                slash_ = false;
                state_ = State::Attrs;
            } else {
                ++pos_;
            }
            break;
        case State::Attrs:
            if (c == u'"' || c == u'\'') {
                quote_ = c;
                state_ = State::Value;
            } else if (c == u'>') {
                if (slash_ || header_) {
                    // An empty element, or the stream header (its end is the stream's).
                    if (depth_ == 0)
                        Emit(pos_ + 1, result);
                    else
                        state_ = State::Text;
                    header_ = false;
                } else {
                    ++depth_;
                    state_ = State::Text;
                }
            } else if (!IsBlank(c)) {
                slash_ = c == u'/';
            }
            ++pos_;
            break;
        case State::Value:
            if (c == quote_) {
                state_ = State::Attrs;
            } else if (c == u'&') {
                refStart_ = pos_;
                refReturn_ = State::Value;
                state_ = State::Ref;
            } else if (c == u'<') {
                throw EXMLStream(kNotWellFormed, "'<' in an attribute value");
            }
            ++pos_;
            break;
        case State::Text:
            if (c == u'<') {
                state_ = State::Open;
            } else if (c == u'&') {
                refStart_ = pos_;
                refReturn_ = State::Text;
                state_ = State::Ref;
            }
            ++pos_;
            break;
        case State::Ref:
            if (c == u';') {
                CheckReference();
                state_ = refReturn_;
            } else if (IsBlank(c) || c == u'<' || c == u'&' || c == u'>' || c == u'"' || c == u'\'') {
                throw EXMLStream(kNotWellFormed, "'&' that starts no reference");
            } else if (pos_ - refStart_ > 64) {
                // No predefined entity or character reference is that long.
                if (IsXmlName(WideStringView(_rbuff).substr(refStart_ + 1, pos_ - refStart_ - 1)))
                    throw EXMLStream(kRestrictedXml, "Entity reference");
                throw EXMLStream(kNotWellFormed, "'&' that starts no reference");
            }
            ++pos_;
            break;
        case State::EndTag:
            if (c != u'>') {
                ++pos_;
                break;
            }
            if (depth_ == 0) {
                WideStringView name = WideStringView(_rbuff).substr(nameStart_, pos_ - nameStart_);
                while (!name.empty() && IsBlank(name.back()))
                    name.remove_suffix(1);
                if (name != _root_tag)
                    throw EXMLStream(kNotWellFormed, "End tag outside an element");
                result.streamEnded = true;
                state_ = State::Ended;
                return;
            }
            ++pos_;
            if (--depth_ == 0)
                Emit(pos_, result);
            else
                state_ = State::Text;
            break;
        case State::Comment:
        case State::CData:
        case State::PI: {
            const WideStringView close = state_ == State::Comment ? u"-->" : state_ == State::CData ? u"]]>" : u"?>";
            if (size - pos_ < close.size()) {
                waiting = true;
            } else if (at(pos_, close)) {
                pos_ += close.size();
                EndConstruct();
            } else {
                ++pos_;
            }
            break;
        }
        case State::Ended:
            return;
        }
        if (inside && pos_ - fragStart_ > maxStanza_)
            throw EXMLStream(kPolicyViolation, "Stanza too large");
    }
}

} // namespace vx
