#include "REZAVoz/oxel/stream/StreamCutter.h"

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
    pos_ = fragStart_ = nameStart_ = depth_ = 0;
    quote_ = 0;
    header_ = slash_ = false;
    declNesting_ = 0;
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
        state_ = State::Ended;
    }
    return result;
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
        fragStart_ = 0;
    }

    const std::size_t size = _rbuff.size();
    const auto at = [&](std::size_t i, WideStringView s) { return _rbuff.compare(i, s.size(), s) == 0; };
    bool waiting = false;
    while (!waiting && pos_ < size) {
        const char16_t c = _rbuff[pos_];
        switch (state_) {
        case State::Top:
            if (IsBlank(c)) {
                ++pos_;
                break;
            }
            if (c != u'<')
                throw EXMLStream("Text outside an element");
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
                        throw EXMLStream("Text outside an element");
                    state_ = State::CData;
                    pos_ += 8;
                } else {
                    state_ = State::Decl;
                    declNesting_ = 0;
                    ++pos_;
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
            if (c == quote_)
                state_ = State::Attrs;
            ++pos_;
            break;
        case State::Text:
            if (c == u'<') {
                state_ = State::Open;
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
                    throw EXMLStream("End tag outside an element");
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
        case State::Decl:
            // A document type declaration may hold an internal subset in [ ].
            if (c == u'[')
                ++declNesting_;
            else if (c == u']' && declNesting_ > 0)
                --declNesting_;
            else if (c == u'"' || c == u'\'') {
                const auto close = _rbuff.find(c, pos_ + 1);
                if (close == WideString::npos) {
                    waiting = true;
                    break;
                }
                pos_ = close;
            }
            ++pos_;
            if (c == u'>' && declNesting_ == 0)
                EndConstruct();
            break;
        case State::Ended:
            return;
        }
        if (state_ != State::Top && pos_ - fragStart_ > maxStanza_)
            throw EXMLStream("Stanza too large");
    }
    if (state_ != State::Top && Pending() > maxStanza_)
        throw EXMLStream("Stanza too large");
}

} // namespace vx
