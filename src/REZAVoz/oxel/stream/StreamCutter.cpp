#include "REZAVoz/oxel/stream/StreamCutter.h"

#include "REZAVoz/oxel/stream/Utf8Tail.h"
#include "REZAVoz/oxel/xml/CompactText.h"
#include "REZAVoz/oxel/xml/OXELXmlParser.h"
#include "REZAVoz/oxel/xml/XmlChars.h"
#include "platform/text/Utf8Decode.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vx {

namespace {

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

#if defined(__SSE2__)
// Lanes holding a unit at or below `limit` (unsigned).
inline __m128i AtMost(__m128i v, std::uint16_t limit) noexcept
{
    return _mm_cmpeq_epi16(_mm_subs_epu16(v, _mm_set1_epi16(static_cast<short>(limit))), _mm_setzero_si128());
}
// Lanes holding U+FFFE or U+FFFF.
inline __m128i NonCharacter(__m128i v) noexcept
{
    return _mm_xor_si128(AtMost(v, 0xFFFD), _mm_set1_epi16(-1));
}
inline __m128i Is(__m128i v, char16_t c) noexcept
{
    return _mm_cmpeq_epi16(v, _mm_set1_epi16(static_cast<short>(c)));
}
#endif

// The first unit in [p, end) for which `stop` holds (`stops` tests eight at
// once); `end` when there is none.
template <class Stops, class Stop>
const char16_t* SkipUntil(const char16_t* p, const char16_t* end, [[maybe_unused]] Stops stops, Stop stop) noexcept
{
#if defined(__SSE2__)
    while (end - p >= 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(stops(v)));
        if (mask)
            return p + (__builtin_ctz(mask) >> 1);
        p += 8;
    }
#endif
    for (; p < end; ++p)
        if (stop(*p))
            return p;
    return end;
}

// An element name: up to a blank or control, "/", ">" or U+FFFE/U+FFFF.
const char16_t* SkipName(const char16_t* p, const char16_t* end) noexcept
{
    return SkipUntil(
        p, end,
#if defined(__SSE2__)
        [](__m128i v) {
            return _mm_or_si128(_mm_or_si128(AtMost(v, u' '), NonCharacter(v)), _mm_or_si128(Is(v, u'/'), Is(v, u'>')));
        },
#else
        0,
#endif
        [](char16_t c) { return c <= u' ' || c == u'/' || c == u'>' || c >= 0xFFFE; });
}

// An end tag's name and blanks: up to a control, ">" or U+FFFE/U+FFFF.
const char16_t* SkipEndTag(const char16_t* p, const char16_t* end) noexcept
{
    return SkipUntil(
        p, end,
#if defined(__SSE2__)
        [](__m128i v) { return _mm_or_si128(_mm_or_si128(AtMost(v, 0x1F), NonCharacter(v)), Is(v, u'>')); },
#else
        0,
#endif
        [](char16_t c) { return c < u' ' || c == u'>' || c >= 0xFFFE; });
}

// The first unit in [p, end) that plain text or an attribute value cannot
// simply pass: '<', '&', `stop`, a control character (tab, line feed and
// carriage return too) or U+FFFE/U+FFFF; `end` when there is none.
const char16_t* SkipPlain(const char16_t* p, const char16_t* end, char16_t stop) noexcept
{
#if defined(__SSE2__)
    const __m128i lt = _mm_set1_epi16(static_cast<short>(u'<'));
    const __m128i amp = _mm_set1_epi16(static_cast<short>(u'&'));
    const __m128i st = _mm_set1_epi16(static_cast<short>(stop));
    const __m128i control = _mm_set1_epi16(0x1F);
    const __m128i high = _mm_set1_epi16(static_cast<short>(0xFFFD));
    const __m128i zero = _mm_setzero_si128();
    while (end - p >= 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        // Unsigned: v <= 0x1F when v - 0x1F saturates to 0; v > 0xFFFD when v - 0xFFFD does not.
        const __m128i low = _mm_cmpeq_epi16(_mm_subs_epu16(v, control), zero);
        const __m128i top = _mm_xor_si128(_mm_cmpeq_epi16(_mm_subs_epu16(v, high), zero), _mm_set1_epi16(-1));
        const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi16(v, lt), _mm_cmpeq_epi16(v, amp)),
                                         _mm_or_si128(_mm_cmpeq_epi16(v, st), _mm_or_si128(low, top)));
        const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hit));
        if (mask)
            return p + (__builtin_ctz(mask) >> 1);
        p += 8;
    }
#endif
    for (; p < end; ++p) {
        const char16_t c = *p;
        if (c == u'<' || c == u'&' || c == stop || c < 0x20 || c >= 0xFFFE)
            return p;
    }
    return end;
}

[[noreturn, gnu::noinline, gnu::cold]] void RefuseCharacter()
{
    throw EXMLStream(kNotWellFormed, "Character XML does not allow");
}

} // namespace

char16_t* TStreamCutter::Buffer::Grow(std::size_t extra)
{
    if (extra > capacity_ - size_) {
        const std::size_t capacity = std::max({size_ + extra, capacity_ * 2, std::size_t{4096}});
        // Left uninitialised: only what is written is read.
        std::unique_ptr<char16_t[]> grown(new char16_t[capacity]);
        if (size_ > 0)
            std::memcpy(grown.get(), data_.get(), size_ * sizeof(char16_t));
        data_ = std::move(grown);
        capacity_ = capacity;
    }
    return data_.get() + size_;
}

void TStreamCutter::Buffer::Append(WideStringView text)
{
    char16_t* out = Grow(text.size());
    if (!text.empty())
        std::memcpy(out, text.data(), text.size() * sizeof(char16_t));
    size_ += text.size();
}

void TStreamCutter::Buffer::EraseFront(std::size_t count) noexcept
{
    if (count >= size_) {
        size_ = 0;
        return;
    }
    std::memmove(data_.get(), data_.get() + count, (size_ - count) * sizeof(char16_t));
    size_ -= count;
}

TStreamCutter::TStreamCutter(WideString rootName, std::size_t maxStanza)
    : TStreamCutter(std::move(rootName),
                    Limits{maxStanza, kDefaultMaxDepth, std::max(maxStanza, kDefaultHardMaxStanza), kDefaultHardMaxDepth})
{
}

TStreamCutter::TStreamCutter(WideString rootName, const Limits& limits) : _root_tag(std::move(rootName)), limits_(limits)
{
    // The spans count in 32 bits: no stanza is kept past that.
    limits_.maxStanza = std::min(limits_.maxStanza, TMarkupSpan::kMaxFragment);
    limits_.hardMaxStanza = std::min(std::max(limits_.hardMaxStanza, limits_.maxStanza), TMarkupSpan::kMaxFragment);
    limits_.hardMaxDepth = std::max(limits_.hardMaxDepth, limits_.maxDepth);
}

void TStreamCutter::Reset()
{
    _rbuff.Clear();
    carry_.clear();
    cut_ = {};
    pos_ = fragStart_ = nameStart_ = depth_ = refStart_ = rootEndSeen_ = 0;
    quote_ = 0;
    header_ = slash_ = false;
    attr_ = AttrStep::Gap;
    dropping_ = large_ = deep_ = fragBadName_ = false;
    ForgetErrorNote();
    skipped_ = topEnd_ = 0;
    drop_ = {};
    refReturn_ = State::Text;
    state_ = State::Top;
    fragSpans_ = openSpan_ = attrAt_ = attrLength_ = valueAt_ = textAt_ = cdataAt_ = 0;
    valueRef_ = textRef_ = false;
}

void TStreamCutter::ClearCut(Cut& cut) noexcept
{
    cut.fragments.clear();
    cut.dropped.clear();
    cut.streamEnded = false;
    cut.error.clear();
    cut.condition.clear();
    cut.spanEnds.clear();
    cut.badNames = false;
}

std::size_t TStreamCutter::KeptFrom() const noexcept
{
    if (state_ == State::Top)
        return pos_;
    if (dropping_) {
        // Only what is still to be looked at stays (a reference from its "&",
        // and of a name begun its last character, so it is not taken as none;
        // the name of a stream error's child whole while it is short).
        if (state_ == State::Name && errorNote_ && depth_ == 1 && pos_ - nameStart_ < kErrorNameUnits) [[unlikely]]
            return nameStart_;
        return state_ == State::Ref                         ? refStart_
               : state_ == State::Name && pos_ > nameStart_ ? pos_ - 1
                                                             : pos_;
    }
    return fragStart_;
}

void TStreamCutter::Rebase(std::size_t keep) noexcept
{
    if (state_ == State::Top) {
        pos_ = fragStart_ = 0;
        return;
    }
    if (dropping_)
        skipped_ += keep - fragStart_;
    pos_ -= keep;
    nameStart_ = nameStart_ >= keep ? nameStart_ - keep : 0;
    refStart_ = refStart_ >= keep ? refStart_ - keep : 0;
    fragStart_ = 0;
}

void TStreamCutter::Compact()
{
    ClearCut(cut_);
    // Only the spans of the fragment being cut stay (a dropped one has none).
    if (state_ == State::Top || dropping_)
        cut_.spans.clear();
    else
        cut_.spans.EraseFront(fragSpans_);
    fragSpans_ = 0;
    // The room a stanza of many elements took is not kept for the small ones after it.
    constexpr std::size_t kKeptSpans = 16384;
    if (cut_.spans.capacity() > kKeptSpans && cut_.spans.size() < kKeptSpans / 4)
        cut_.spans.shrink_to_fit();
    const std::size_t keep = KeptFrom();
    if (keep > 0) {
        _rbuff.EraseFront(keep);
        Rebase(keep);
    }
}

void TStreamCutter::Handover(Cut& out)
{
    // The cut goes whole, its text with it; the rooms `out` held come back.
    std::swap(cut_.fragments, out.fragments);
    std::swap(cut_.dropped, out.dropped);
    std::swap(cut_.streamEnded, out.streamEnded);
    std::swap(cut_.error, out.error);
    std::swap(cut_.condition, out.condition);
    std::swap(cut_.spanEnds, out.spanEnds);
    std::swap(cut_.badNames, out.badNames);
    cut_.spans.swap(out.spans);
    _rbuff.swap(out.text);
    ClearCut(cut_);
    // What is still to be cut goes on in the room that came back: the text
    // from where it is still looked at, the spans of the fragment begun.
    const std::size_t keep = KeptFrom();
    _rbuff.Clear();
    _rbuff.Append(out.text.View().substr(std::min(keep, out.text.size())));
    Rebase(keep);
    cut_.spans.clear();
    if (state_ != State::Top && !dropping_)
        for (std::size_t i = fragSpans_; i < out.spans.size(); ++i)
            cut_.spans.push_back(out.spans[i]);
    out.spans.Truncate(fragSpans_);
    fragSpans_ = 0;
}

void TStreamCutter::CutAppended()
{
    try {
        CutBuffer();
    } catch (const EXMLStream& e) {
        // Fragments cut before the fault are good stanzas: they are kept.
        cut_.error = e.what();
        cut_.condition = e.Condition();
        state_ = State::Ended;
    }
}

const TStreamCutter::Cut& TStreamCutter::PushText(WideStringView text)
{
    Compact();
    if (state_ == State::Ended)
        return cut_;
    _rbuff.Append(text);
    CutAppended();
    return cut_;
}

const TStreamCutter::Cut& TStreamCutter::PushUtf8(std::string_view bytes)
{
    Compact();
    if (state_ == State::Ended)
        return cut_;
    // The carried start of a character goes in front; only then is the text copied.
    std::string_view text = bytes;
    if (!carry_.empty()) {
        joined_.assign(carry_);
        joined_.append(bytes);
        text = joined_;
    }
    const std::size_t tail = IncompleteUtf8Tail(text);
    std::string rest(text.substr(text.size() - tail));
    text.remove_suffix(tail);
    carry_.swap(rest);
    char16_t* out = _rbuff.Grow(text.size());
    const char16_t* const start = out;
    const std::size_t valid = DecodeUtf8Into(text, out);
    _rbuff.SetSize(_rbuff.size() + static_cast<std::size_t>(out - start));
    CutAppended();
    if (valid < text.size() && state_ != State::Ended) {
        cut_.error = "Received bytes are not UTF-8";
        cut_.condition = kNotWellFormed;
        state_ = State::Ended;
    }
    return cut_;
}

TStreamCutter::Result TStreamCutter::Push(WideStringView text)
{
    const Cut& cut = PushText(text);
    Result result;
    result.fragments.assign(cut.fragments.begin(), cut.fragments.end());
    result.dropped = cut.dropped;
    result.streamEnded = cut.streamEnded;
    result.error = cut.error;
    result.condition = cut.condition;
    return result;
}

void TStreamCutter::CheckReference(std::size_t end) const
{
    const WideStringView name = _rbuff.View().substr(refStart_ + 1, end - refStart_ - 1);
    if (name == u"lt" || name == u"gt" || name == u"amp" || name == u"apos" || name == u"quot")
        return;
    if (!name.empty() && name[0] == u'#') {
        // Decimal, or hexadecimal after a lower-case "x"; the character must
        // be one a document may hold.
        if (!IsAllowedCharReference(name))
            throw EXMLStream(kNotWellFormed, "Character reference to a character XML does not allow");
        return;
    }
    if (IsXmlName(name))
        throw EXMLStream(kRestrictedXml, "Entity reference");
    throw EXMLStream(kNotWellFormed, "'&' that starts no reference");
}

void TStreamCutter::StartDropping(std::size_t pos, const char* why)
{
    // The stream header is never dropped: without it there is no stream.
    if (header_)
        throw EXMLStream(kPolicyViolation, "Stream header too large");
    drop_ = StartTagNote(pos);
    drop_.why = why;
    cut_.spans.Truncate(fragSpans_);
    dropping_ = true;
    large_ = deep_ = false;
}

TStreamCutter::Dropped TStreamCutter::StartTagNote(std::size_t pos) const
{
    Dropped note;
    const WideStringView fragment = _rbuff.View().substr(fragStart_, pos - fragStart_);
    if (topEnd_ > 0) {
        // The top start tag is whole (and within the bound): read as the
        // tag parser reads it.
        TOXELXmlParser scanner;
        scanner.SetUseDeclarations(false);
        if (scanner.LoadFromBuffer(fragment.substr(0, topEnd_))) {
            scanner.StartScan();
            if (scanner.Scan() && scanner.CurPartType() == ptStartTag) {
                note.name = TrimBlank(scanner.CurName());
                for (const auto& attr : scanner.CurAttrPairs()) {
                    WideString* const slot = attr.Name == u"id"         ? &note.id
                                             : attr.Name == u"from"     ? &note.from
                                             : attr.Name == u"type"     ? &note.type
                                             : attr.Name == u"xml:lang" ? &note.lang
                                                                        : nullptr;
                    if (slot && slot->empty())
                        *slot = attr.Value;
                }
            }
        }
    } else {
        // Still in the start tag: its name, as far as it is short.
        constexpr std::size_t kNameShown = 256;
        const WideStringView rest = fragment.substr(1);
        std::size_t n = 0;
        while (n < rest.size() && n < kNameShown && !IsBlank(rest[n]) && rest[n] != u'/' && rest[n] != u'>')
            ++n;
        note.name = rest.substr(0, n);
    }
    return note;
}

void TStreamCutter::PastBound(std::size_t pos)
{
    if (pos - fragStart_ + skipped_ > limits_.hardMaxStanza)
        throw EXMLStream(kPolicyViolation, "Stanza too large");
    if (dropping_ || large_)
        return;
    if (topEnd_ > 0 && !deep_ && keepLarge_ && keepLarge_(StartTagNote(pos))) {
        large_ = true;
        return;
    }
    StartDropping(pos, "size");
}

void TStreamCutter::ForgetErrorNote() noexcept
{
    errorNote_ = errorTextNext_ = errorTextOpen_ = false;
    errorCondition_.clear();
    errorText_.clear();
}

void TStreamCutter::NoteErrorChild(WideStringView name)
{
    const std::size_t colon = name.rfind(u':');
    const WideStringView local = colon == WideStringView::npos ? name : name.substr(colon + 1);
    if (local == u"text") {
        errorTextNext_ = true;
        return;
    }
    if (errorCondition_.empty())
        errorCondition_ = name;
}

void TStreamCutter::TakeErrorText(std::size_t from, std::size_t to, bool whole)
{
    const std::size_t room = kErrorTextUnits - std::min(kErrorTextUnits, errorText_.size());
    const std::size_t count = to - from;
    if (count > room && whole) {
        errorTextOpen_ = false; // full: nothing more is taken
        return;
    }
    errorText_.append(_rbuff.data() + from, std::min(count, room));
    if (count >= room)
        errorTextOpen_ = false;
}

void TStreamCutter::CutBuffer()
{
    // Each state's code runs over the characters that change nothing but the
    // position (up to where the bound is passed), then handles the one that
    // stopped it and goes straight to the next state's code. Every step
    // inside a fragment ends with the bound test: every character from a
    // fragment's "<" through its last counts towards it, however it ends.
    const char16_t* const data = _rbuff.data();
    const std::size_t size = _rbuff.size();
    const std::size_t max = limits_.maxStanza;
    const std::size_t hardMax = limits_.hardMaxStanza;
    std::size_t pos = pos_;
    State state = state_;
    // Where a run stops at the latest: the end of the text, or one past the
    // bound that applies (the hard one once the fragment is dropped).
    const auto runLimit = [&] {
        return std::min(size, fragStart_ + (dropping_ || large_ ? hardMax - skipped_ : max) + 1);
    };
    std::size_t limit = runLimit();
    // The first position past the soft bound: the bound test's rare part
    // runs from there (kept here, as the spans written may alias the members).
    const auto boundFrom = [&] {
        if (large_)
            return fragStart_ + hardMax + 1;
        return fragStart_ + max >= skipped_ ? fragStart_ + max - skipped_ + 1 : 0;
    };
    std::size_t boundAt = boundFrom();
    struct Keep {
        TStreamCutter& cutter;
        const std::size_t& pos;
        const State& state;
        ~Keep()
        {
            cutter.pos_ = pos;
            cutter.state_ = state;
        }
    } keep{*this, pos, state};
    const auto bound = [&]() __attribute__((always_inline)) {
        if (pos >= boundAt) [[unlikely]] {
            PastBound(pos);
            limit = runLimit();
            boundAt = boundFrom();
        }
    };
    // Nearly every character lies between U+0020 and U+FFFD: one unsigned
    // comparison passes it; the rest get the whole test.
    const auto allowed = [](char16_t ch) __attribute__((always_inline)) {
        if (static_cast<char16_t>(ch - u' ') >= 0xFFFE - u' ' && IsForbiddenXmlChar(ch)) [[unlikely]]
            RefuseCharacter();
    };
    const auto at = [&](std::size_t i, WideStringView s) { return _rbuff.View().substr(i, s.size()) == s; };
    // The fragment is whole; one dropped goes out as its note. (It stays
    // dropping until the next fragment starts, so the bound test after this
    // still measures it against the hard bound.)
    const auto emit = [&](std::size_t end) {
        if (dropping_) {
            drop_.after = cut_.fragments.size();
            if (errorNote_) {
                drop_.condition = errorCondition_;
                drop_.text = errorText_;
            }
            cut_.dropped.push_back(std::move(drop_));
            drop_ = {};
            return;
        }
        if (deep_) {
            drop_.after = cut_.fragments.size();
            if (!fragBadName_)
                drop_.source = _rbuff.View().substr(fragStart_, end - fragStart_);
            cut_.dropped.push_back(std::move(drop_));
            drop_ = {};
            cut_.spans.Truncate(fragSpans_);
            deep_ = false;
            return;
        }
        cut_.fragments.push_back(_rbuff.View().substr(fragStart_, end - fragStart_));
        cut_.spanEnds.push_back(cut_.spans.size());
        cut_.badNames = cut_.badNames || fragBadName_;
        // Its spans are handed out: a bound passed right after it (see
        // above) must not take them back.
        fragSpans_ = cut_.spans.size();
    };
    const auto addSpan = [this](const TMarkupSpan& span) __attribute__((always_inline)) { cut_.spans.push_back(span); };
    // The markup seen, while the fragment is kept. (Offsets fit in 32 bits:
    // no fragment is kept past the hard bound, which is well below 2^32.)
    const auto record = [&](TMarkupSpan::Kind kind, std::size_t from, std::size_t length, bool flag = false)
        __attribute__((always_inline)) {
        if (!dropping_)
            addSpan({kind, flag, static_cast<std::uint32_t>(from), static_cast<std::uint32_t>(length), 0, 0});
    };
    // Past the characters after `pos` that go on an attribute's name (none
    // that ends it, XML forbids or the bound stops at), which change nothing.
    const auto skipNameRun = [&] {
        while (pos + 1 < limit) {
            const char16_t n = data[pos + 1];
            if (n <= u' ' || n == u'=' || n == u'/' || n == u'>' || n == u'"' || n == u'\'' || n >= 0xFFFE)
                break;
            ++pos;
        }
    };
    // Text begins at `pos` (after a tag or a comment, CDATA section or instruction).
    const auto textFrom = [&] {
        textAt_ = pos - fragStart_;
        textRef_ = false;
    };
    char16_t c;
    // Where the run of text being looked at began (for a stream error's text).
    std::size_t runFrom = pos;

    switch (state) {
    case State::Top:
        goto top;
    case State::Open:
        goto open;
    case State::Name:
        goto name;
    case State::Attrs:
        goto attrs;
    case State::Value:
        goto value;
    case State::Text:
        goto text;
    case State::Ref:
        goto ref;
    case State::EndTag:
        goto endTag;
    case State::Comment:
    case State::CData:
    case State::PI:
        goto construct;
    case State::Ended:
        return;
    }
    return;

top:
    state = State::Top;
    for (;;) {
        if (pos >= size)
            return;
        c = data[pos];
        allowed(c);
        if (!IsBlank(c))
            break;
        ++pos;
    }
    if (c != u'<')
        throw EXMLStream(kNotWellFormed, "Text outside an element");
    fragStart_ = pos++;
    fragSpans_ = cut_.spans.size();
    dropping_ = large_ = deep_ = fragBadName_ = false;
    if (errorNote_) [[unlikely]]
        ForgetErrorNote();
    skipped_ = topEnd_ = 0;
    limit = runLimit();
    boundAt = boundFrom();

open:
    state = State::Open;
    if (pos >= size)
        return;
    c = data[pos];
    allowed(c);
    if (c == u'?') {
        ++pos;
        bound();
        state = State::PI;
        goto construct;
    }
    if (c == u'/') {
        nameStart_ = ++pos;
        rootEndSeen_ = 0;
        bound();
        goto endTag;
    }
    if (c == u'!') {
        // "<!--", "<![CDATA[" or a declaration: wait until it is clear.
        if (size - pos < 3 || (at(pos, u"![") && size - pos < 8)) {
            bound();
            return;
        }
        if (at(pos, u"!--")) {
            pos += 3;
            bound();
            state = State::Comment;
            goto construct;
        }
        if (at(pos, u"![CDATA[")) {
            if (depth_ == 0)
                throw EXMLStream(kNotWellFormed, "Text outside an element");
            cdataAt_ = pos + 8 - fragStart_;
            pos += 8;
            bound();
            state = State::CData;
            goto construct;
        }
        // A document type, entity or other declaration.
        const char16_t next = data[pos + 1];
        if ((next >= u'A' && next <= u'Z') || (next >= u'a' && next <= u'z'))
            throw EXMLStream(kRestrictedXml, "Declaration in the stream");
        throw EXMLStream(kNotWellFormed, "Broken markup");
    }
    nameStart_ = pos;
    if (errorNote_) [[unlikely]]
        errorNameAt_ = pos - fragStart_ + skipped_;
    bound();

name:
    state = State::Name;
    // Blanks and controls are all at or below U+0020.
    pos = static_cast<std::size_t>(SkipName(data + pos, data + limit) - data);
    bound();
    if (pos == size)
        return;
    c = data[pos];
    // The run stopped at the soft bound, inside the name: on past it.
    if (!(c <= u' ' || c == u'/' || c == u'>' || c >= 0xFFFE))
        goto name;
    allowed(c); // what is left: a blank, "/" or ">"
    if (pos == nameStart_)
        throw EXMLStream(kNotWellFormed, "Start tag without a name");
    openSpan_ = cut_.spans.size() - fragSpans_;
    if (!dropping_) {
        // The name is looked up here once: the tree is built from what this
        // found (see TMarkupSpan::kStartTag), by another thread perhaps.
        const WideStringView elementName(data + nameStart_, pos - nameStart_);
        const int shared = CompactText::SharedXmlNameIndex(elementName);
        std::uint32_t named = 0;
        if (shared >= 0)
            named = static_cast<std::uint32_t>(shared) + TMarkupSpan::kCommonName;
        else if (IsXmlName(elementName))
            named = TMarkupSpan::kXmlName;
        else
            fragBadName_ = true;
        addSpan({TMarkupSpan::kStartTag, false, static_cast<std::uint32_t>(nameStart_ - fragStart_),
                 static_cast<std::uint32_t>(pos - nameStart_), named, 0});
    }
    header_ = depth_ == 0 && !dropping_ && _rbuff.View().substr(nameStart_, pos - nameStart_) == _root_tag;
    // A stream error may be read past: its condition and the start of its
    // text are kept as they go by.
    if (depth_ == 0) {
        if (pos - nameStart_ == 12 && _rbuff.View().substr(nameStart_, 12) == u"stream:error") [[unlikely]]
            errorNote_ = true;
    } else if (errorNote_ && depth_ == 1) [[unlikely]] {
        // Only a short name is held whole while the error is read past (see
        // KeptFrom); a longer one is no condition, whatever the reads.
        if (pos - fragStart_ + skipped_ - errorNameAt_ < kErrorNameUnits)
            NoteErrorChild(_rbuff.View().substr(nameStart_, pos - nameStart_));
    }
    slash_ = false;
    attr_ = AttrStep::Gap;

attrs:
    state = State::Attrs;
    // Attribute lists are short: one character at a time, so that a start tag
    // the tag parser would read as something else is refused here.
    for (;; ++pos) {
        bound();
        if (pos == size)
            return;
        c = data[pos];
        allowed(c);
        if (attr_ == AttrStep::Slash) {
            if (c != u'>')
                throw EXMLStream(kNotWellFormed, "'/' in a start tag not right before '>'");
            slash_ = true;
            break;
        }
        if (attr_ == AttrStep::Name) {
            if (IsBlank(c) || c == u'=') {
                attr_ = c == u'=' ? AttrStep::AfterEquals : AttrStep::AfterName;
                attrLength_ = pos - fragStart_ - attrAt_;
            } else if (c == u'/' || c == u'>' || c == u'"' || c == u'\'') {
                throw EXMLStream(kNotWellFormed, "Attribute without a value");
            } else {
                skipNameRun();
            }
            continue;
        }
        if (IsBlank(c))
            continue;
        if (attr_ == AttrStep::AfterName) {
            if (c != u'=')
                throw EXMLStream(kNotWellFormed, "Attribute without a value");
            attr_ = AttrStep::AfterEquals;
            continue;
        }
        if (attr_ == AttrStep::AfterEquals) {
            if (c != u'"' && c != u'\'')
                throw EXMLStream(kNotWellFormed, "Attribute value without quotes");
            quote_ = c;
            attr_ = AttrStep::Gap;
            valueAt_ = pos + 1 - fragStart_;
            valueRef_ = false;
            ++pos;
            bound();
            goto value;
        }
        if (c == u'>')
            break;
        if (c == u'/') {
            attr_ = AttrStep::Slash;
        } else if (StartsAttrName(c)) {
            attr_ = AttrStep::Name;
            attrAt_ = pos - fragStart_;
            skipNameRun();
            // The usual name="value": the "=" and the quote taken at once
            // (both short of the run's limit, so no bound is passed on the way).
            if (pos + 2 < limit && data[pos + 1] == u'=' && (data[pos + 2] == u'"' || data[pos + 2] == u'\'')) {
                attrLength_ = pos + 1 - fragStart_ - attrAt_;
                quote_ = data[pos + 2];
                attr_ = AttrStep::Gap;
                valueAt_ = pos + 3 - fragStart_;
                valueRef_ = false;
                pos += 3;
                bound();
                goto value;
            }
        } else {
            throw EXMLStream(kNotWellFormed, "Start tag with a character that cannot start an attribute");
        }
    }
    // c is the tag's ">".
    if (slash_ && !dropping_)
        cut_.spans[fragSpans_ + openSpan_].flag = true;
    ++pos;
    if (!header_) {
        // The element's level in its stanza, empty or not (the tag parser
        // counts an empty element as a level too).
        const std::size_t level = depth_ + 1;
        if (level > limits_.hardMaxDepth)
            throw EXMLStream(kPolicyViolation, "Elements nested too deep");
        if (level > limits_.maxDepth && !dropping_ && !deep_) {
            // A request is answered: one within the size bound is kept, so
            // that its answer can echo it as the server does; anything else
            // is read past.
            Dropped note = StartTagNote(pos);
            if (note.name == u"iq" && (note.type == u"get" || note.type == u"set")) {
                drop_ = std::move(note);
                drop_.why = "depth";
                deep_ = true;
            } else {
                StartDropping(pos, "depth");
            }
            limit = runLimit();
            boundAt = boundFrom();
        }
    }
    if (slash_ || header_) {
        // An empty element, or the stream header (its end is the stream's).
        header_ = false;
        if (depth_ == 0) {
            emit(pos);
            state = State::Top;
            bound();
            goto top;
        }
    } else {
        if (depth_ == 0)
            topEnd_ = pos - fragStart_;
        ++depth_;
    }
    if (errorTextNext_) [[unlikely]] {
        errorTextOpen_ = !slash_;
        errorTextNext_ = false;
    }
    textFrom();
    bound();
    goto text;

value:
    state = State::Value;
    pos = static_cast<std::size_t>(SkipPlain(data + pos, data + limit, quote_) - data);
    bound();
    if (pos == size)
        return;
    c = data[pos];
    allowed(c);
    if (c == u'<')
        throw EXMLStream(kNotWellFormed, "'<' in an attribute value");
    if (c == u'&') {
        refStart_ = pos;
        refReturn_ = State::Value;
        valueRef_ = true;
        ++pos;
        bound();
        goto ref;
    }
    if (c == quote_ && !dropping_) {
        const std::size_t end = pos - fragStart_;
        addSpan({TMarkupSpan::kAttribute, valueRef_, static_cast<std::uint32_t>(attrAt_),
                 static_cast<std::uint32_t>(attrLength_), static_cast<std::uint32_t>(valueAt_),
                 static_cast<std::uint32_t>(end - valueAt_)});
    }
    ++pos;
    bound();
    if (c == quote_)
        goto attrs;
    goto value;

text:
    state = State::Text;
    runFrom = pos;
    pos = static_cast<std::size_t>(SkipPlain(data + pos, data + limit, u'<') - data);
    if (errorTextOpen_) [[unlikely]]
        TakeErrorText(runFrom, pos, false);
    bound();
    if (pos == size)
        return;
    c = data[pos];
    allowed(c);
    if (errorTextOpen_ && c != u'<' && c != u'&') [[unlikely]]
        TakeErrorText(pos, pos + 1, false);
    if (c == u'&') {
        refStart_ = pos;
        refReturn_ = State::Text;
        textRef_ = true;
    } else if (c == u'<' && pos - fragStart_ > textAt_) {
        record(TMarkupSpan::kText, textAt_, pos - fragStart_ - textAt_, textRef_);
    }
    ++pos;
    bound();
    if (c == u'<')
        goto open;
    if (c == u'&')
        goto ref;
    goto text;

ref:
    state = State::Ref;
    for (;;) {
        if (pos >= size)
            return;
        c = data[pos];
        allowed(c);
        if (c == u';') {
            CheckReference(pos);
            if (errorTextOpen_ && refReturn_ == State::Text) [[unlikely]]
                TakeErrorText(refStart_, pos + 1, true);
            ++pos;
            bound();
            if (refReturn_ == State::Value)
                goto value;
            goto text;
        }
        if (IsBlank(c) || c == u'<' || c == u'&' || c == u'>' || c == u'"' || c == u'\'')
            throw EXMLStream(kNotWellFormed, "'&' that starts no reference");
        if (pos - refStart_ > 64) {
            // No predefined entity or character reference is that long.
            if (IsXmlName(_rbuff.View().substr(refStart_ + 1, pos - refStart_ - 1)))
                throw EXMLStream(kRestrictedXml, "Entity reference");
            throw EXMLStream(kNotWellFormed, "'&' that starts no reference");
        }
        ++pos;
        bound();
    }

endTag:
    state = State::EndTag;
    if (depth_ == 0)
        goto rootEnd;
    pos = static_cast<std::size_t>(SkipEndTag(data + pos, data + limit) - data);
    bound();
    if (pos == size)
        return;
    c = data[pos];
    allowed(c);
    if (c != u'>') {
        ++pos;
        bound();
        goto endTag;
    }
    record(TMarkupSpan::kEndTag, 0, 0);
    ++pos;
    if (errorTextOpen_ && depth_ == 2) [[unlikely]]
        errorTextOpen_ = false;
    if (--depth_ == 0) {
        emit(pos);
        state = State::Top;
        bound();
        goto top;
    }
    textFrom();
    bound();
    goto text;

rootEnd:
    // An end tag between stanzas: the stream's, or broken. Each character is
    // held against the root's name as it comes (blanks may follow the name),
    // so no read boundary and no drop of its start can change the answer.
    for (;;) {
        if (pos >= size)
            return;
        c = data[pos];
        allowed(c);
        if (c == u'>') {
            if (rootEndSeen_ < _root_tag.size())
                throw EXMLStream(kNotWellFormed, "End tag outside an element");
            cut_.streamEnded = true;
            state = State::Ended;
            return;
        }
        const std::size_t seen = rootEndSeen_++;
        if (seen < _root_tag.size() ? c != _root_tag[seen] : !IsBlank(c))
            throw EXMLStream(kNotWellFormed, "End tag outside an element");
        ++pos;
        bound();
    }

construct: {
    // A comment, CDATA section, declaration or processing instruction; at
    // the top level it is left out of the fragments.
    const WideStringView close = state == State::Comment ? u"-->" : state == State::CData ? u"]]>" : u"?>";
    for (;;) {
        if (pos >= size)
            return;
        allowed(data[pos]);
        if (size - pos < close.size()) {
            bound();
            return;
        }
        if (at(pos, close)) {
            if (state == State::CData)
                record(TMarkupSpan::kCData, cdataAt_, pos - fragStart_ - cdataAt_);
            pos += close.size();
            bound();
            if (depth_ == 0)
                goto top;
            textFrom();
            goto text;
        }
        ++pos;
        bound();
    }
}
}

} // namespace vx
