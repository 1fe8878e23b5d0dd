/*
 * Splits XML text into parts (tags, content, comments, CDATA and so on) by walking a pointer
 * through one buffer that ends in a NUL and padding. Each Scan call clears the last part, picks a
 * scanning method by the first characters, and goes on after the last character that method
 * recorded. Names, values and content are views of the buffer, of decoded_ or of content_, so they
 * hold only until the next Scan or load. The DOCTYPE fills the declaration tables that later tags
 * and references look up, and entity text is scanned in place through EntityStack, bounded by
 * depth and a shared budget. The name check and attribute sort at the end stand alone and share no
 * state with the scanner.
 */
#include "ReferenceScanner.h"

#include "REZAVoz/oxel/xml/FastScan.h"
#include "REZAVoz/oxel/xml/XmlChars.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <iterator>
#include <new>

namespace vxfuzz {

using vx::fastscan::FindAny;
using vx::fastscan::FindChar;
using vx::fastscan::FindMarker;
using vx::fastscan::kScanPadding;

namespace {

constexpr char16_t kBlank = u' ';

// The marker's length is known where it is written, not counted per call.
template <size_t N>
bool StartsWith(const char16_t* p, const char16_t (&s)[N]) noexcept
{
    // N counts the literal's own NUL, so for u"<!--" N is 5 and four units are compared.
    for (size_t i = 0; i + 1 < N; ++i)
        if (p[i] != s[i])
            return false; // a NUL in p stops the comparison
    return true;
}

// Characters that end a tag name (all below U+0100).
constexpr bool IsTagNameEnd(char16_t c) noexcept
{
    // A NUL is not in this set, so a loop that uses it must test for the end of the text itself.
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'/' || c == u'>';
}

constexpr bool IsAttrNameEnd(char16_t c) noexcept
{
    // Quotes end a name too: in a"1" the name is a, and the missing "=" is then noticed. As with
    // tag names, the caller tests for the NUL.
    return IsXmlSpace(c) || c == u'/' || c == u'=' || c == u'>' || c == u'"' || c == u'\'';
}

// Names inside declarations.
constexpr bool IsDeclNameEnd(char16_t c) noexcept
{
    // The NUL belongs to this set, so ReadDeclName needs no test of its own. "#" and "%" do not,
    // which is why "#REQUIRED" is read as one name with its "#".
    return c == 0 || IsXmlSpace(c) || c == u'>' || c == u'(' || c == u')' || c == u'|' || c == u'"' ||
           c == u'\'' || c == u'[' || c == u']';
}

const char16_t* SkipSpace(const char16_t* p) noexcept
{
    while (IsXmlSpace(*p))
        ++p;
    return p;
}

// Gives an empty name and does not move when p is already at an end character. Callers take the
// empty name as "nothing declared here", and the attribute list loop stops on it.
const char16_t* ReadDeclName(const char16_t* p, WideStringView& name) noexcept
{
    const char16_t* s = p;
    while (!IsDeclNameEnd(*p))
        ++p;
    name = {s, size_t(p - s)};
    return p;
}

// A quoted literal at p (either quote); the position after it.
const char16_t* ReadQuoted(const char16_t* p, WideStringView& value) noexcept
{
    // Cleared first, so a missing literal gives an empty value and leaves p where it was.
    value = {};
    if (*p != u'"' && *p != u'\'')
        return p;
    const char16_t q = *p++;
    const char16_t* e = FindChar(p, q);
    value = {p, size_t(e - p)};
    // An unterminated literal runs to the NUL, and the position stays on it so that no caller
    // steps past the end of the text.
    return *e ? e + 1 : e;
}

// Past the ">" that ends a declaration, stepping over quoted literals.
const char16_t* SkipDecl(const char16_t* p) noexcept
{
    // In "a>b"> the first ">" lies inside the literal and is stepped over; the second one ends the
    // declaration. ReadQuoted takes at least the opening quote, so each round moves on.
    while (*p && *p != u'>') {
        if (*p == u'"' || *p == u'\'') {
            WideStringView v;
            p = ReadQuoted(p, v);
        } else {
            ++p;
        }
    }
    return *p ? p + 1 : p;
}

int DigitValue(char16_t c, bool hex) noexcept
{
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (hex && c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    if (hex && c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    return -1;
}

// A character reference's code point; a blank when the digits are not a number
// or name no character XML can carry (zero, a surrogate, beyond U+10FFFF).
void AppendCharRef(WideStringView digits, bool hex, WideString& out)
{
    // The bound is tested before each multiplication, so v is at most 0x10FFFF there, and 16 times
    // that plus a digit still fits in 32 bits however many digits follow.
    std::uint32_t v = 0;
    bool ok = !digits.empty();
    for (char16_t c : digits) {
        const int d = DigitValue(c, hex);
        if (d < 0 || v > 0x10FFFF) {
            ok = false;
            break;
        }
        v = v * (hex ? 16 : 10) + std::uint32_t(d);
    }
    // The upper bound is tested again because the last digit may have passed it with no further
    // round to notice: 110000 in hex leaves the loop with v = 0x110000.
    if (!ok || v == 0 || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) {
        out += kBlank;
    } else if (v < 0x10000) {
        out += static_cast<char16_t>(v);
    } else {
        // A surrogate pair: 0x1F600 less 0x10000 is 0xF600, whose upper bits 0x3D give D83D and
        // whose lower ten bits 0x200 give DE00.
        v -= 0x10000;
        out += static_cast<char16_t>(0xD800 + (v >> 10));
        out += static_cast<char16_t>(0xDC00 + (v & 0x3FF));
    }
}

// Zero means the name is not one of the five; callers use it as false.
char16_t PredefinedEntity(WideStringView name) noexcept
{
    if (name == u"lt")
        return u'<';
    if (name == u"gt")
        return u'>';
    if (name == u"amp")
        return u'&';
    if (name == u"apos")
        return u'\'';
    if (name == u"quot")
        return u'"';
    return 0;
}

// Puts back the "&" and ";" that the caller cut off, for a reference that is not replaced.
void AppendAsWritten(WideStringView name, WideString& out)
{
    out += u'&';
    out.append(name);
    out += u';';
}

std::vector<char16_t> PaddedText(WideStringView text)
{
    // ScanContent and ScanSubset walk an entity's text with the same pointer code as the main
    // buffer, so it needs the same NUL and padding behind it.
    std::vector<char16_t> v(text.begin(), text.end());
    v.resize(text.size() + 1 + kScanPadding, 0);
    return v;
}

// Packs runs of blanks, tabs and line breaks to one blank and trims them.
WideString PackSpaces(WideStringView v)
{
    // Leading blanks vanish because nothing is added while out is empty, and one trailing blank is
    // removed at the end: " a \t b " gives "a b".
    WideString out;
    for (char16_t c : v) {
        if (IsXmlSpace(c)) {
            if (!out.empty() && out.back() != kBlank)
                out += kBlank;
        } else {
            out += c;
        }
    }
    if (!out.empty() && out.back() == kBlank)
        out.pop_back();
    return out;
}

} // namespace

TReferenceScanner::TReferenceScanner()
{
    Clear();
}

TReferenceScanner::~TReferenceScanner() = default;

// Forgets all that was learned from a document but keeps FBuffer's memory for the next load.
// FNormalize goes back to true here, so a caller that wants content untrimmed sets it after
// loading. The spent expansion budget is reset here and not in StartScan.
void TReferenceScanner::ClearState() noexcept
{
    FSource.clear();
    FXmlVersion.clear();
    FEncoding.clear();
    FStandalone = false;
    FRootName.clear();
    FDtdcStart = FDtdcFinal = nullptr;
    FCurEncoding.clear();
    EntityStack.clear();
    Elements_.Clear();
    Entities_.Clear();
    ParEntities_.Clear();
    Notations_.Clear();
    expanded_ = 0;
    FNormalize = true;
    refSearchFrom_ = refSearchHit_ = nullptr;
    pos_ = nullptr;
    ResetPart();
    curStart_ = nullptr;
}

void TReferenceScanner::Clear()
{
    ClearState();
    // Swapping with an empty vector gives the memory back; clear() would keep the capacity.
    std::vector<char16_t>().swap(FBuffer);
}

bool TReferenceScanner::LoadFromBuffer(WideStringView text)
{
    ClearState();
    try {
        // One unit for the NUL and the rest for the padding the search functions are given behind
        // it.
        const size_t need = text.size() + 1 + kScanPadding;
        if (FBuffer.capacity() > (size_t{1} << 20) && FBuffer.capacity() / 4 > need)
            std::vector<char16_t>().swap(FBuffer); // do not keep a huge document's buffer
        // Grown only: what lies past the NUL and its padding is never read.
        if (FBuffer.size() < need)
            FBuffer.resize(need);
        std::char_traits<char16_t>::copy(FBuffer.data(), text.data(), text.size());
        // Written on every load, because a buffer that held a longer document still has its old
        // text here and scanning would run on into it.
        std::fill_n(FBuffer.begin() + static_cast<std::ptrdiff_t>(text.size()), 1 + kScanPadding, u'\0');
    } catch (const std::bad_alloc&) {
        // Clear leaves pos_ null, so a Scan after the failed load returns false instead of reading
        // half a copy.
        Clear();
        return false;
    }
    FSource = u"<MEM>";
    // Scanning can begin right after a load; StartScan is needed only to go back to the start.
    pos_ = FBuffer.data();
    return true;
}

void TReferenceScanner::LoadFromFile(const std::string& fileName)
{
    Clear();
    std::ifstream in(fileName, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Drops a UTF-8 byte order mark, which would otherwise be reported as content before the first
    // tag.
    if (bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0)
        bytes.erase(0, 3);
    LoadFromBuffer(Utf8ToWide(bytes));
    // Set after the load, since LoadFromBuffer puts "<MEM>" here.
    FSource = Utf8ToWide(fileName);
}

// Rewinds to the start of the same text. The declaration tables, the remembered DOCTYPE and the
// budget already spent are kept, so a second scan does not read the declarations again.
void TReferenceScanner::StartScan()
{
    ResetPart();
    EntityStack.clear();
    refSearchFrom_ = refSearchHit_ = nullptr;
    curStart_ = nullptr;
    pos_ = FBuffer.empty() ? nullptr : FBuffer.data();
}

// Makes the last part's views stale. decoded_ keeps its strings and only the count of those in use
// returns to zero, so their memory serves the next tag.
void TReferenceScanner::ResetPart() noexcept
{
    curType_ = ptNone;
    curName_ = {};
    curContent_ = {};
    curFinal_ = nullptr;
    tagWellFormed_ = true;
    contentPlain_ = false;
    attrs_.clear();
    owner_.clear();
    decodedUsed_ = 0;
    curAttrList_.reset();
}

// Loads nothing, and ScanContent then keeps the reference to an external entity as written.
std::unique_ptr<TReferenceScanner> TReferenceScanner::LoadExternalEntity(WideStringView, WideStringView, WideStringView)
{
    return nullptr;
}

WideString TReferenceScanner::TranslateEncoding(WideStringView text)
{
    return WideString(text);
}

void TReferenceScanner::DtdElementFound(const TDtdElementRec&) {}

// Leaves the innermost entity text and returns the place just after its reference in the text
// around it, or null when no entity is open.
const char16_t* TReferenceScanner::PopEntity()
{
    if (EntityStack.empty())
        return nullptr;
    StackNode& n = EntityStack.back();
    // Copied out before pop_back destroys the node that n refers to. The same pop frees the
    // scanner that owns an external entity's text.
    const char16_t* resume = n.LastPos;
    // Filled in only for external entities, the ones whose own prolog may have changed
    // FCurEncoding.
    if (!n.Encoding.empty())
        FCurEncoding = n.Encoding;
    EntityStack.pop_back();
    return resume;
}

// The last character of a part that the text's end cut short. It is kept from falling before
// curStart_, so that Scan, which goes on one past it, cannot move backwards.
const char16_t* TReferenceScanner::LastChar(const char16_t* p) const noexcept
{
    const char16_t* end = FindChar(p, 0);
    return end > curStart_ ? end - 1 : curStart_;
}

bool TReferenceScanner::TakeBudget(size_t chars) noexcept
{
    // Written as a subtraction so that a huge count cannot overflow the sum; expanded_ never
    // exceeds the limit. With a limit of 100 and 90 spent, 11 more are refused and nothing is
    // charged.
    if (chars > kMaxEntityExpansion - expanded_)
        return false;
    expanded_ += chars;
    return true;
}

// Builds the list on the first call for a part and keeps it until ResetPart, so a caller that
// never asks pays nothing. It works on a copy, which leaves attrs_ in document order and in step
// with owner_.
const TAttrList& TReferenceScanner::CurAttr()
{
    if (!curAttrList_) {
        std::vector<TAttrList::Pair> copy(attrs_);
        curAttrList_.emplace();
        curAttrList_->AssignScanned(copy, true);
    }
    return *curAttrList_;
}

// Returns true with the next part in the cur fields, or false at the end of the text or when none
// is loaded. The loop goes round again when ScanContent finds only blanks while normalising.
bool TReferenceScanner::Scan()
{
    for (;;) {
        ResetPart();
        const char16_t* p = pos_;
        if (!p)
            return false;
        // A loop, since the place returned to may itself be the end of an outer entity's text.
        while (*p == 0 && !EntityStack.empty())
            p = PopEntity();
        if (*p == 0) {
            curStart_ = p;
            pos_ = p;
            EntityStack.clear();
            return false;
        }
        curStart_ = p;
        // The order matters: "<?xml" must be tried before the general "<?", and a "<!" that
        // matches none of the known openings falls through to ScanTag.
        if (*p == u'<') {
            if (p[1] != u'?' && p[1] != u'!')
                ScanTag(p); // by far the most common part
            else if (StartsWith(p, u"<?xml"))
                ScanProlog(p);
            else if (p[1] == u'?')
                ScanPI(p);
            else if (StartsWith(p, u"<!--"))
                ScanComment(p);
            else if (StartsWith(p, u"<!DOCTYPE"))
                ScanDoctype(p);
            else if (StartsWith(p, u"<![CDATA["))
                ScanCData(p);
            else
                ScanTag(p);
            // Each of these methods leaves curFinal_ on the part's last character. For a part cut
            // short that is the character before the NUL, so the next Scan finds the end.
            pos_ = curFinal_ + 1;
            return true;
        }
        // ScanContent sets pos_ itself, because it may stop in a different text from the one it
        // started in.
        if (ScanContent(p))
            return true;
    }
}

size_t TReferenceScanner::OwnValue(WideString&& value)
{
    // Reuses a string of an earlier part when one is left. The caller gets an index, which stays
    // good while decoded_ grows, where a view taken now might not.
    if (decodedUsed_ == decoded_.size())
        decoded_.emplace_back();
    decoded_[decodedUsed_] = std::move(value);
    return decodedUsed_++;
}

// Points each attribute with a decoded value at its string; an owner of -1 means the value is
// still the raw text. Must run after the last OwnValue call for the part, when decoded_ no longer
// grows.
void TReferenceScanner::FixOwnedValues() noexcept
{
    for (size_t i = 0; i < attrs_.size(); ++i)
        if (owner_[i] >= 0)
            attrs_[i].Value = decoded_[size_t(owner_[i])];
}

// Reads the name, then the attributes of a start tag, then finds the closing ">". Faults only
// clear tagWellFormed_; the tag is still reported.
void TReferenceScanner::ScanTag(const char16_t* p)
{
    const char16_t* q = p + 1;
    curType_ = ptStartTag;
    if (*q == u'/') {
        curType_ = ptEndTag;
        ++q;
    }
    const char16_t* nameStart = q;
    if (*q && !(curType_ == ptEndTag && *q == u'>')) // the first character belongs to the name, unless "</>"
        ++q;
    // For "<>" the first character has been taken above, so the name is ">" and not empty; the
    // test of that character below then marks the tag.
    while (*q && !IsTagNameEnd(*q))
        ++q;
    curName_ = {nameStart, size_t(q - nameStart)};
    const char16_t* stop = q;
    if (curType_ == ptEndTag) {
        // To the first ">": no attributes, a quote starts nothing.
        while (*stop && *stop != u'>')
            ++stop;
    } else {
        const char16_t first = *nameStart;
        if (first == u'>' || first == u'/' || IsXmlSpace(first))
            tagWellFormed_ = false;
        stop = AnalyzeAttributes(q);
        // "<a/>" is an empty tag, "<a/ >" is marked not well-formed, and "<a/" at the end of the
        // text is merely unfinished.
        if (*stop == u'/') {
            if (stop[1] == u'>')
                curType_ = ptEmptyTag;
            else if (stop[1] != 0)
                tagWellFormed_ = false;
        }
    }
    // After a fault this is a plain search for the next ">", which quotes do not hide.
    const char16_t* gt = *stop == u'>' ? stop : FindChar(stop, u'>');
    curFinal_ = *gt ? gt : LastChar(gt);
    // Must come before FixOwnedValues, since it adds decoded values of its own.
    if (curType_ != ptEndTag && useDeclarations_ && Elements_.Count() > 0)
        ApplyAttributeDefaults();
    FixOwnedValues();
}

// Appends name and value pairs to attrs_ and returns where it stopped: at "/", ">", the NUL or the
// first fault. Pairs read before a fault are kept. The values in attrs_ are final only after
// FixOwnedValues.
const char16_t* TReferenceScanner::AnalyzeAttributes(const char16_t* p)
{
    // name, blanks, "=", blanks, quoted value; anything else where one of
    // these belongs makes the tag not well-formed (unless the text ends).
    const auto broken = [this](const char16_t* at) {
        // A tag that the end of the text cut short is not counted as broken.
        if (*at)
            tagWellFormed_ = false;
        return at;
    };
    for (;;) {
        p = SkipSpace(p);
        const char16_t c = *p;
        if (c == 0 || c == u'>' || c == u'/')
            return p;
        if (!IsNameStartChar(c))
            return broken(p);
        const char16_t* nameStart = p++;
        while (*p && !IsAttrNameEnd(*p))
            ++p;
        const WideStringView name(nameStart, size_t(p - nameStart));
        p = SkipSpace(p);
        if (*p != u'=')
            return broken(p);
        p = SkipSpace(p + 1);
        if (*p != u'"' && *p != u'\'')
            return broken(p);
        const char16_t quote = *p++;
        const char16_t* valueStart = p;
        bool hasRef = false;
        // Only the closing quote or the NUL ends the value. An "&" on the way is noted, so that a
        // value without one stays a view and is never copied.
        const char16_t* e = FindAny(p, quote, u'&');
        while (*e == u'&') {
            hasRef = true;
            e = FindAny(e + 1, quote, u'&');
        }
        const WideStringView raw(valueStart, size_t(e - valueStart));
        // attrs_ and owner_ grow together; the same index must mean the same attribute in both.
        attrs_.push_back({name, raw});
        owner_.push_back(-1);
        if (hasRef) {
            WideString decoded;
            DecodeAttributeValue(raw, 0, decoded);
            owner_.back() = static_cast<int>(OwnValue(std::move(decoded)));
        }
        p = *e ? e + 1 : e;
    }
}

// Appends the value with its references replaced. depth counts how many declared entities enclose
// this text: 0 for a tag's own value, one more for each entity value decoded inside it.
void TReferenceScanner::DecodeAttributeValue(WideStringView raw, size_t depth, WideString& out)
{
    // One pass, left to right: what a reference is replaced by is not read again
    // (except a declared entity's own value), so "&amp;#60;" stays "&#60;".
    out.reserve(out.size() + raw.size());
    for (size_t i = 0; i < raw.size(); ++i) {
        const char16_t c = raw[i];
        if (c != u'&') {
            out += c;
            continue;
        }
        size_t j = i + 1;
        while (j < raw.size() && raw[j] != u';' && raw[j] != u'&' && raw[j] != u'<' && !IsXmlSpace(raw[j]))
            ++j;
        // No ";" before a blank, "<" or another "&", or nothing between: the "&" stands for itself
        // and copying goes on with the next character, so "a & b" and "&;" come out unchanged.
        if (j >= raw.size() || raw[j] != u';' || j == i + 1) {
            out += c;
            continue;
        }
        const WideStringView name = raw.substr(i + 1, j - i - 1);
        if (name[0] == u'#') {
            // Decimal, or hexadecimal after a lower-case "x"; an upper-case "X"
            // reads as a decimal number that is not one.
            WideStringView digits = name.substr(1);
            bool alnum = !digits.empty();
            for (char16_t d : digits)
                alnum = alnum && ((d >= u'0' && d <= u'9') || (d >= u'a' && d <= u'z') || (d >= u'A' && d <= u'Z'));
            // "&#-5;" and "&#;" are kept as written. "&#12z;" passes this test and becomes a blank
            // in AppendCharRef.
            if (!alnum) {
                AppendAsWritten(name, out);
            } else if (digits[0] == u'x') {
                AppendCharRef(digits.substr(1), true, out);
            } else {
                AppendCharRef(digits, false, out);
            }
        } else if (!AppendReference(name, true, depth, out)) {
            AppendAsWritten(name, out);
        }
        // Leaves i on the ";", which the loop's own step then passes.
        i = j;
    }
}

// Appends what a named reference stands for. False means nothing was added and the caller writes
// the reference back as it was.
bool TReferenceScanner::AppendReference(WideStringView name, bool inAttribute, size_t depth, WideString& out)
{
    // Tried first, so a document that declares its own "lt" or "amp" cannot change their meaning.
    if (const char16_t c = PredefinedEntity(name)) {
        out += c;
        return true;
    }
    if (useDeclarations_) {
        if (const TEntityDef* e = Entities_.Find(name)) {
            // The budget comes last, so that a reference refused for another reason costs nothing.
            // The depth bound is what stops an entity whose value names itself.
            if (e->External || depth + 1 > kMaxEntityDepth || !TakeBudget(e->Value.size()))
                return false;
            if (inAttribute)
                DecodeAttributeValue(e->Value, depth + 1, out);
            else
                out += e->Value;
            return true;
        }
    }
    // An unknown name differs by place: in an attribute "&foo;" stays whole, in content only "foo"
    // is left.
    if (inAttribute)
        return false;
    out.append(name);
    return true;
}

// Completes the tag from the declarations of its element. New values go through OwnValue, and the
// views in attrs_ are not refreshed until the caller runs FixOwnedValues.
void TReferenceScanner::ApplyAttributeDefaults()
{
    const TElemDef* elem = Elements_.Find(curName_);
    if (!elem)
        return;
    for (int k = 0; k < elem->Count(); ++k) {
        const TAttrDef* d = elem->Item(k);
        // Starts one past the end, which is also the index the attribute gets if it is added
        // below.
        size_t idx = attrs_.size();
        for (size_t i = 0; i < attrs_.size(); ++i)
            if (attrs_[i].Name == d->Name) {
                idx = i;
                break;
            }
        const bool given = idx < attrs_.size();
        // A fixed value replaces even one written in the tag; an ordinary default is used only
        // when the attribute is missing.
        if (d->DefaultType == adFixed || (!given && d->DefaultType == adDefault)) {
            WideString v;
            DecodeAttributeValue(d->Value, 0, v);
            if (!given) {
                attrs_.push_back({d->Name, {}});
                owner_.push_back(-1);
            }
            owner_[idx] = static_cast<int>(OwnValue(std::move(v)));
        }
        // Types other than CDATA have their blanks packed: " a  b " becomes "a b". An attribute
        // neither given nor defaulted still has idx at the end and is skipped.
        if (idx < attrs_.size() && d->AttrType != atCData && d->AttrType != atUnknown) {
            // Read from decoded_ when there is an owner, because the view in attrs_ is out of date
            // until FixOwnedValues.
            const WideStringView cur = owner_[idx] >= 0 ? WideStringView(decoded_[size_t(owner_[idx])])
                                                        : attrs_[idx].Value;
            // Packed into a separate string first, since cur may be a view into decoded_, which
            // OwnValue changes.
            WideString packed = PackSpaces(cur);
            owner_[idx] = static_cast<int>(OwnValue(std::move(packed)));
        }
    }
}

// Returns the first ";", "<" or NUL after amp. In "&&&;" the first search finds the ";" and the
// next two "&" reuse it.
const char16_t* TReferenceScanner::FindReferenceEnd(const char16_t* amp)
{
    // The search result stays valid for every "&" before the stop it found,
    // which keeps a text full of "&" linear.
    const auto a = reinterpret_cast<std::uintptr_t>(amp);
    // Compared as integers because amp may lie in an entity's text while the remembered range is
    // in another buffer, where comparing the pointers themselves has no defined order.
    if (refSearchHit_ && reinterpret_cast<std::uintptr_t>(refSearchFrom_) <= a &&
        a < reinterpret_cast<std::uintptr_t>(refSearchHit_))
        return refSearchHit_;
    refSearchFrom_ = amp;
    refSearchHit_ = FindAny(amp + 1, u';', u'<');
    return refSearchHit_;
}

// Reads text up to the next "<", or the end of the outermost text, as one part. Returns false when
// normalising leaves nothing; pos_ is already past the blanks then, so Scan can go on.
bool TReferenceScanner::ScanContent(const char16_t* p)
{
    curType_ = ptContent;
    const char16_t* e = FindAny(p, u'<', u'&');
    // No reference on the way and no entity to return from: the content is a view of the text
    // itself and nothing is copied.
    if (*e == u'<' || (*e == 0 && EntityStack.empty())) {
        curContent_ = {p, size_t(e - p)};
        curFinal_ = e - 1;
        pos_ = e;
        contentPlain_ = true;
    } else {
        // From here the text is put together in content_, since references replace characters and
        // entities bring in text from elsewhere.
        content_.assign(p, size_t(e - p));
        const char16_t* last = e > p ? e - 1 : p;
        p = e;
        for (;;) {
            const char16_t c = *p;
            // Stops at a tag even inside an entity's text. EntityStack is left as it is, and the
            // next Scan goes on within the entity.
            if (c == u'<')
                break;
            if (c == 0) {
                if (EntityStack.empty())
                    break;
                // The end of an entity's text does not end the content: with e declared as "b",
                // "a&e;c" gives one part "abc".
                p = PopEntity();
                continue;
            }
            if (c != u'&') {
                e = FindAny(p, u'<', u'&');
                content_.append(p, size_t(e - p));
                last = e - 1;
                p = e;
                continue;
            }
            const char16_t* semi = FindReferenceEnd(p);
            // The search ended at a "<" or at the end of the text.
            if (*semi != u';') {
                // No ";" before the next tag: the "&" is kept as written.
                content_ += u'&';
                last = p++;
                continue;
            }
            const WideStringView name(p + 1, size_t(semi - p - 1));
            last = semi;
            p = semi + 1;
            // Unlike an attribute value, content takes "X" as well as "x" for hexadecimal, and
            // digits that are not a number become a blank instead of staying as written.
            if (!name.empty() && name[0] == u'#') {
                WideStringView digits = name.substr(1);
                const bool hex = !digits.empty() && (digits[0] == u'x' || digits[0] == u'X');
                AppendCharRef(hex ? digits.substr(1) : digits, hex, content_);
                continue;
            }
            // The five predefined names are left out of the lookup, so AppendReference handles
            // them and a declaration cannot replace them.
            const TEntityDef* ent = useDeclarations_ && PredefinedEntity(name) == 0 ? Entities_.Find(name) : nullptr;
            if (!ent) {
                AppendReference(name, false, 0, content_);
                continue;
            }
            // A declared entity's text is scanned in place.
            if (EntityStack.size() >= kMaxEntityDepth) {
                AppendAsWritten(name, content_);
                continue;
            }
            if (!ent->External) {
                if (!TakeBudget(ent->Value.size())) {
                    AppendAsWritten(name, content_);
                    continue;
                }
                // p is already past the ";", the place PopEntity returns to. The empty encoding
                // tells PopEntity to leave FCurEncoding alone.
                EntityStack.push_back({p, {}, nullptr});
                p = ent->Text.data();
                continue;
            }
            auto sub = LoadExternalEntity(ent->SystemId, ent->PublicId, ent->NotationName);
            if (!sub || sub->FBuffer.empty() || !TakeBudget(sub->FBuffer.size())) {
                AppendAsWritten(name, content_);
                continue;
            }
            // Taken before sub is moved away. The move hands over only the scanner's ownership;
            // its buffer stays in place and lives until PopEntity.
            const char16_t* text = sub->FBuffer.data();
            EntityStack.push_back({p, FCurEncoding, std::move(sub)});
            p = text;
        }
        curContent_ = content_;
        curFinal_ = last;
        pos_ = p;
    }
    if (!FNormalize)
        return true;
    // Normalised: trimmed, runs of blanks and line breaks cut to their first
    // character, and nothing reported when nothing is left.
    WideStringView v = TrimBlank(curContent_);
    // Blank text between tags is not reported at all while normalising.
    if (v.empty())
        return false;
    // Looks for a run first, so that the usual text without one keeps its view and is not copied.
    bool runs = false;
    for (size_t i = 1; i < v.size() && !runs; ++i)
        runs = IsXmlSpace(v[i]) && IsXmlSpace(v[i - 1]);
    if (runs) {
        // A separate string, since v may be a view of content_ itself. "a\n  b" becomes "a\nb":
        // unlike PackSpaces, the first character of the run is kept.
        WideString packed;
        packed.reserve(v.size());
        for (size_t i = 0; i < v.size(); ++i)
            if (!(IsXmlSpace(v[i]) && i > 0 && IsXmlSpace(v[i - 1])))
                packed += v[i];
        content_ = std::move(packed);
        v = content_;
    }
    curContent_ = v;
    return true;
}

void TReferenceScanner::ScanCData(const char16_t* p)
{
    curType_ = ptCData;
    // Nine is the length of "<![CDATA[". The content is taken as it stands, with no references
    // replaced and no blanks trimmed.
    const char16_t* start = p + 9;
    const char16_t* e = FindMarker(start, u"]]>", 3);
    curContent_ = {start, size_t(e - start)};
    // e is on the first "]", so the closing ">" is two further.
    curFinal_ = *e ? e + 2 : LastChar(e);
}

void TReferenceScanner::ScanComment(const char16_t* p)
{
    curType_ = ptComment;
    // The search starts after the four characters of "<!--", so "<!-->" does not close itself.
    const char16_t* e = FindMarker(p + 4, u"-->", 3);
    curFinal_ = *e ? e + 2 : LastChar(e);
}

void TReferenceScanner::ScanProlog(const char16_t* p)
{
    curType_ = ptXmlProlog;
    AnalyzeAttributes(p + 5);
    // The values are read just below, so the decoded ones must be in place by now.
    FixOwnedValues();
    const char16_t* e = FindMarker(p + 5, u"?>", 2);
    curFinal_ = *e ? e + 1 : LastChar(e);
    WideStringView encoding;
    for (const auto& a : attrs_)
        if (a.Name == u"encoding")
            encoding = a.Value;
    // Only a prolog of the document itself sets its version, encoding and standalone mark. One
    // inside an entity's text changes FCurEncoding alone, which PopEntity puts back for an
    // external entity.
    if (EntityStack.empty()) {
        for (const auto& a : attrs_) {
            if (a.Name == u"version")
                FXmlVersion = a.Value;
            else if (a.Name == u"encoding")
                FEncoding = a.Value;
            else if (a.Name == u"standalone")
                FStandalone = a.Value == u"yes";
        }
    }
    FCurEncoding = encoding.empty() ? WideString(u"UTF-8") : WideString(encoding);
}

void TReferenceScanner::ScanPI(const char16_t* p)
{
    curType_ = ptPI;
    const char16_t* q = p + 2;
    const char16_t* targetStart = q;
    while (*q && !IsXmlSpace(*q) && *q != u'>' && *q != u'?')
        ++q;
    // In <?t a="1"?> the name is "t" and the content begins with the blank after it.
    curName_ = {targetStart, size_t(q - targetStart)};
    const char16_t* e = FindMarker(q, u"?>", 2);
    curContent_ = {q, size_t(e - q)};
    curFinal_ = *e ? e + 1 : LastChar(e);
    // This knows nothing of "?>", so a quoted value holding that marker can carry it past the end
    // found above. The extra pairs are then dropped from attrs_ and owner_ together.
    AnalyzeAttributes(q);
    // Attributes past the end of the instruction do not belong to it.
    while (!attrs_.empty() && attrs_.back().Name.data() >= e) {
        attrs_.pop_back();
        owner_.pop_back();
    }
    FixOwnedValues();
}

void TReferenceScanner::ScanDoctype(const char16_t* p)
{
    curType_ = ptDtdc;
    // The same declaration met again after StartScan. Its contents are already in the tables, so
    // it is stepped over; reading it again would spend budget and report its comments and
    // instructions twice.
    if (p == FDtdcStart && FDtdcFinal) {
        curName_ = FRootName;
        curFinal_ = FDtdcFinal;
        return;
    }
    const char16_t* q = SkipSpace(p + 9);
    WideStringView root;
    q = ReadDeclName(q, root);
    FRootName = root;
    q = SkipSpace(q);
    WideStringView systemId, publicId;
    if (StartsWith(q, u"SYSTEM")) {
        q = ReadQuoted(SkipSpace(q + 6), systemId);
    } else if (StartsWith(q, u"PUBLIC")) {
        q = ReadQuoted(SkipSpace(q + 6), publicId);
        q = ReadQuoted(SkipSpace(q), systemId);
    }
    // The external subset is never loaded.
    q = SkipSpace(q);
    // The subset scan returns after its "]", so the ">" looked for next is the one that closes the
    // DOCTYPE, not one of a declaration inside.
    if (*q == u'[')
        q = ScanSubset(q + 1, 0);
    const char16_t* gt = FindChar(q, u'>');
    curFinal_ = *gt ? gt : LastChar(gt);
    curName_ = FRootName;
    FDtdcStart = p;
    FDtdcFinal = curFinal_;
}

// Reads declarations until "]" or the end of the text and returns the place after it. It calls
// itself for a parameter entity's text, with depth one higher, and the outer text then goes on
// after the reference.
const char16_t* TReferenceScanner::ScanSubset(const char16_t* p, size_t depth)
{
    for (;;) {
        p = SkipSpace(p);
        const char16_t c = *p;
        if (c == 0)
            return p;
        if (c == u']')
            return p + 1;
        if (StartsWith(p, u"<!--")) {
            const char16_t* e = FindMarker(p + 4, u"-->", 3);
            const char16_t* end = *e ? e + 3 : e;
            DtdElementFound({deComment, p, end, {}, {}});
            p = end;
        } else if (StartsWith(p, u"<?")) {
            const char16_t* e = FindMarker(p + 2, u"?>", 2);
            const char16_t* end = *e ? e + 2 : e;
            DtdElementFound({dePI, p, end, {}, {}});
            p = end;
        } else if (!useDeclarations_ && c == u'<') {
            // With declarations off, the tables stay empty, while comments and instructions are
            // still reported. SkipDecl minds quotes, so a "]" or ">" in a literal does not end the
            // subset early.
            p = SkipDecl(p);
        } else if (StartsWith(p, u"<!ENTITY")) {
            p = ScanEntityDecl(p);
        } else if (StartsWith(p, u"<!ATTLIST")) {
            p = ScanAttListDecl(p);
        } else if (StartsWith(p, u"<!ELEMENT")) {
            p = ScanElementDecl(p);
        } else if (StartsWith(p, u"<!NOTATION")) {
            p = ScanNotationDecl(p);
        } else if (c == u'<') {
            p = SkipDecl(p);
        } else if (c == u'%') {
            const char16_t* e = p + 1;
            while (*e && *e != u';' && !IsDeclNameEnd(*e))
                ++e;
            const WideStringView name(p + 1, size_t(e - p - 1));
            if (*e != u';' || name.empty()) {
                // A "%" that begins no complete reference is passed as a single character.
                ++p;
                continue;
            }
            // A parameter-entity reference: its text is read in place, within bounds.
            const TEntityDef* pe = useDeclarations_ ? ParEntities_.Find(name) : nullptr;
            // The budget is tested last and charged only for text that will be read. The depth
            // bound ends a parameter entity that refers to itself.
            if (pe && !pe->External && depth + 1 <= kMaxEntityDepth && TakeBudget(pe->Value.size()))
                ScanSubset(pe->Text.data(), depth + 1);
            p = e + 1;
        } else {
            // Every other character is passed, which keeps the loop moving on malformed text.
            ++p;
        }
    }
}

// Reads one general or parameter entity and returns the place after its ">". The value is stored
// as written; references in it are resolved where the entity is used.
const char16_t* TReferenceScanner::ScanEntityDecl(const char16_t* p)
{
    const char16_t* q = SkipSpace(p + 8);
    bool parameter = false;
    // A parameter entity has a blank after the "%", as in <!ENTITY % n "v">.
    if (*q == u'%' && IsXmlSpace(q[1])) {
        parameter = true;
        q = SkipSpace(q + 1);
    }
    WideStringView name;
    q = SkipSpace(ReadDeclName(q, name));
    auto def = std::make_unique<TEntityDef>(name, WideStringView{});
    WideStringView v;
    if (*q == u'"' || *q == u'\'') {
        q = ReadQuoted(q, v);
        def->Value = v;
    } else if (StartsWith(q, u"SYSTEM")) {
        q = ReadQuoted(SkipSpace(q + 6), v);
        def->SystemId = v;
        def->External = true;
    } else if (StartsWith(q, u"PUBLIC")) {
        q = ReadQuoted(SkipSpace(q + 6), v);
        def->PublicId = v;
        q = ReadQuoted(SkipSpace(q), v);
        def->SystemId = v;
        def->External = true;
    }
    q = SkipSpace(q);
    if (StartsWith(q, u"NDATA")) {
        q = ReadDeclName(SkipSpace(q + 5), v);
        def->NotationName = v;
    }
    const char16_t* end = SkipDecl(q);
    if (!name.empty()) {
        // The padded copy that is scanned in place. For an external entity the value is empty, and
        // so is this text.
        def->Text = PaddedText(def->Value);
        auto& list = parameter ? ParEntities_ : Entities_;
        // The first declaration of a name is the one that counts.
        if (!list.Find(name)) {
            // def is moved from here on, so the record's views are taken from the stored
            // definition, which outlives this call.
            const TEntityDef* added = list.Add(std::move(def));
            DtdElementFound({parameter ? deParEntity : deEntity, p, end, added->Name, added->Value});
        }
    }
    return end;
}

const char16_t* TReferenceScanner::ScanAttListDecl(const char16_t* p)
{
    const char16_t* q = SkipSpace(p + 9);
    WideStringView elemName;
    q = ReadDeclName(q, elemName);
    TElemDef* elem = Elements_.Find(elemName);
    // An attribute list may come before its element's declaration; the entry made here is
    // completed later by ScanElementDecl.
    if (!elem && !elemName.empty()) {
        auto e = std::make_unique<TElemDef>();
        e->Name = elemName;
        elem = Elements_.Add(std::move(e));
    }
    for (;;) {
        q = SkipSpace(q);
        WideStringView attrName;
        q = ReadDeclName(q, attrName);
        // Reached at the closing ">", at the end of the text, or at a character no name can begin
        // with; SkipDecl below finds the end in each case.
        if (attrName.empty())
            break;
        auto def = std::make_unique<TAttrDef>(attrName, WideStringView{});
        q = SkipSpace(q);
        WideStringView type;
        if (*q == u'(') {
            // Stopping at ">" too keeps an unclosed list from running on into the next
            // declaration.
            const char16_t* close = FindAny(q, u')', u'>');
            if (*close == u')')
                ++close;
            def->TypeDef = WideStringView(q, size_t(close - q));
            def->AttrType = atEnumeration;
            q = close;
        } else {
            q = ReadDeclName(q, type);
            def->TypeDef = type;
            static constexpr std::pair<WideStringView, TAttrType> kTypes[] = {
                {u"CDATA", atCData}, {u"ID", atID}, {u"IDREF", atIDRef}, {u"IDREFS", atIDRefs},
                {u"ENTITY", atEntity}, {u"ENTITIES", atEntities}, {u"NMTOKEN", atNmToken},
                {u"NMTOKENS", atNmTokens}, {u"NOTATION", atNotation}};
            // A name not in the table leaves AttrType as the constructor set it.
            for (const auto& [n, t] : kTypes)
                if (type == n)
                    def->AttrType = t;
            if (def->AttrType == atNotation) {
                q = SkipSpace(q);
                if (*q == u'(') {
                    const char16_t* close = FindAny(q, u')', u'>');
                    if (*close == u')')
                        ++close;
                    def->Notations = WideStringView(q, size_t(close - q));
                    q = close;
                }
            }
        }
        q = SkipSpace(q);
        WideStringView v;
        if (*q == u'#') {
            WideStringView kind;
            q = ReadDeclName(q, kind);
            if (kind == u"#REQUIRED") {
                def->DefaultType = adRequired;
            } else if (kind == u"#FIXED") {
                def->DefaultType = adFixed;
                q = ReadQuoted(SkipSpace(q), v);
                def->Value = v;
            } else {
                // Any other "#" word counts as implied, not just "#IMPLIED".
                def->DefaultType = adImplied;
            }
        } else if (*q == u'"' || *q == u'\'') {
            q = ReadQuoted(q, v);
            def->Value = v;
            def->DefaultType = adDefault;
        } else {
            // Without a default part the declaration cannot be followed further; this attribute is
            // dropped and the ones before it stay.
            break;
        }
        // The first declaration of an attribute counts, as with entities. When no element name was
        // read, the list is still walked but nothing is stored.
        if (elem && !elem->Find(def->Name))
            elem->Add(std::move(def));
    }
    const char16_t* end = SkipDecl(q);
    DtdElementFound({deAttList, p, end, elemName, {}});
    return end;
}

const char16_t* TReferenceScanner::ScanElementDecl(const char16_t* p)
{
    const char16_t* q = SkipSpace(p + 9);
    WideStringView name;
    q = SkipSpace(ReadDeclName(q, name));
    const char16_t* gt = FindChar(q, u'>');
    const WideStringView definition(q, size_t(gt - q));
    const char16_t* end = *gt ? gt + 1 : gt;
    if (!name.empty()) {
        // The entry may already exist from an attribute list. A repeated declaration overwrites
        // the definition and type, unlike entities and notations, where the first one stays.
        TElemDef* elem = Elements_.Find(name);
        if (!elem) {
            auto e = std::make_unique<TElemDef>();
            e->Name = name;
            elem = Elements_.Add(std::move(e));
        }
        elem->Definition = TrimBlank(definition);
        // "(#PCDATA|b)*" is mixed because "#PCDATA" occurs in it; whatever is none of the three,
        // even an empty definition, counts as children.
        if (elem->Definition == u"EMPTY")
            elem->ElemType = etEmpty;
        else if (elem->Definition == u"ANY")
            elem->ElemType = etAny;
        else if (elem->Definition.find(u"#PCDATA") != WideString::npos)
            elem->ElemType = etMixed;
        else
            elem->ElemType = etChildren;
        DtdElementFound({deElement, p, end, elem->Name, elem->Definition});
    }
    return end;
}

const char16_t* TReferenceScanner::ScanNotationDecl(const char16_t* p)
{
    const char16_t* q = SkipSpace(p + 10);
    WideStringView name;
    q = SkipSpace(ReadDeclName(q, name));
    auto def = std::make_unique<TNotationDef>(name, WideStringView{});
    WideStringView v;
    if (StartsWith(q, u"PUBLIC")) {
        q = ReadQuoted(SkipSpace(q + 6), v);
        def->PublicId = v;
        // A public identifier may stand alone here, so the system literal after it is optional.
        q = SkipSpace(q);
        if (*q == u'"' || *q == u'\'') {
            q = ReadQuoted(q, v);
            def->Value = v;
        }
    } else if (StartsWith(q, u"SYSTEM")) {
        q = ReadQuoted(SkipSpace(q + 6), v);
        def->Value = v;
    }
    const char16_t* end = SkipDecl(q);
    // The first declaration of a name counts, and only that one is reported.
    if (!name.empty() && !Notations_.Find(name)) {
        const TNotationDef* added = Notations_.Add(std::move(def));
        DtdElementFound({deNotation, p, end, added->Name, added->Value});
    }
    return end;
}

namespace {

// Takes whole code points, so a surrogate pair must be joined before the call; a lone surrogate
// lies in none of the ranges. The gaps leave out U+00D7, U+00F7 and U+037E.
bool IsNameStart5(char32_t c) noexcept
{
    if (c < 0x80)
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == ':' || c == '_';
    return (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) ||
           (c >= 0x370 && c <= 0x37D) || (c >= 0x37F && c <= 0x1FFF) || (c >= 0x200C && c <= 0x200D) ||
           (c >= 0x2070 && c <= 0x218F) || (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) ||
           (c >= 0xF900 && c <= 0xFDCF) || (c >= 0xFDF0 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0xEFFFF);
}

bool IsNameChar5(char32_t c) noexcept
{
    if (IsNameStart5(c))
        return true;
    return c == '-' || c == '.' || (c >= '0' && c <= '9') || c == 0xB7 || (c >= 0x300 && c <= 0x36F) ||
           (c >= 0x203F && c <= 0x2040);
}

// ASCII names, the common case, by table: 1 = may start a name, 2 = may follow.
constexpr auto kAsciiName = [] {
    std::array<unsigned char, 128> t{};
    for (int c = 0; c < 128; ++c) {
        const bool start = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == ':' || c == '_';
        const bool follow = start || c == '-' || c == '.' || (c >= '0' && c <= '9');
        // So "a" gives 3, "-" and the digits give 2, and a blank gives 0.
        t[size_t(c)] = static_cast<unsigned char>((start ? 1 : 0) | (follow ? 2 : 0));
    }
    return t;
}();

} // namespace

bool ReferenceIsXmlName(WideStringView name) noexcept
{
    if (!name.empty() && name[0] < 0x80) {
        // Bit 1 is asked of the first character and bit 2 of the rest, so "a-1" passes and "-a"
        // fails.
        bool ascii = (kAsciiName[name[0]] & 1) != 0;
        size_t i = 1;
        for (; ascii && i < name.size() && name[i] < 0x80; ++i)
            ascii = (kAsciiName[name[i]] & 2) != 0;
        if (!ascii)
            return false;
        // A name that is ASCII throughout is settled here. At the first other character the
        // general check below starts over from the beginning.
        if (i == name.size())
            return true;
    }
    // The first character must also be one the scanner reads as a name start,
    // so that whatever we write reads back.
    if (name.empty() || !IsNameStartChar(name[0]))
        return false;
    for (size_t i = 0; i < name.size(); ++i) {
        const bool first = i == 0;
        char32_t c = name[i];
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 >= name.size() || name[i + 1] < 0xDC00 || name[i + 1] > 0xDFFF)
                return false;
            // The reverse of AppendCharRef: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
            c = 0x10000 + ((c - 0xD800) << 10) + (name[i + 1] - 0xDC00);
            // Skips the low half. The first flag was taken before this step, so it still belongs
            // to the right character.
            ++i;
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            return false;
        }
        if (first ? !IsNameStart5(c) : !IsNameChar5(c))
            return false;
    }
    return true;
}

// Sorts by name and moves one pair of each name to the front, returning how many there are. What
// lies past that count is left over and must not be used.
size_t ReferenceSortScanned(std::span<TAttrList::Pair> pairs) noexcept
{
    // Equal names keep document order, so the first of them can be kept.
    const auto less = [](const TAttrList::Pair& a, const TAttrList::Pair& b) { return a.Name.compare(b.Name) < 0; };
    if (pairs.size() <= 16) {
        // The usual few attributes: an insertion sort, stable and without
        // the temporary buffer of stable_sort.
        for (size_t i = 1; i < pairs.size(); ++i) {
            const TAttrList::Pair p = pairs[i];
            size_t j = i;
            // Strictly less, so a pair never passes one of the same name and document order holds
            // among equals.
            for (; j > 0 && less(p, pairs[j - 1]); --j)
                pairs[j] = pairs[j - 1];
            pairs[j] = p;
        }
    } else {
        std::stable_sort(pairs.begin(), pairs.end(), less);
    }
    // a=1, b=2, a=3 sorts to a=1, a=3, b=2; the second "a" equals the last one kept and is passed
    // over, leaving a=1, b=2 and a count of 2.
    size_t k = 0;
    for (size_t i = 0; i < pairs.size(); ++i)
        if (k == 0 || pairs[k - 1].Name != pairs[i].Name)
            pairs[k++] = pairs[i];
    return k;
}

} // namespace vxfuzz
