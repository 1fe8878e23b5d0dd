// Allowlist cleaning of outside HTML on gumbo. Any thread.
#include "Components/VxComponent/VxHtmlCleaner.h"

#include <gumbo.h>

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

namespace vx {

namespace {

// Deeper nesting than this is written flat: its elements give way to their
// content, so neither the walk nor a browser meets an unbounded tree.
constexpr std::size_t kMaxDepth = 64;

// The parser's time grows with the square of the nesting and its tree is freed
// recursively: a text with more tags than any message needs is shown as text.
constexpr std::size_t kMaxTags = 4096;

// ASCII only and independent of the locale, so the bytes of a UTF-8 sequence pass unchanged.
constexpr char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The sizes are compared first, as std::equal would otherwise read past the end of a shorter b.
bool EqualsNoCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return Lower(x) == Lower(y); });
}

std::string ToLower(std::string_view s)
{
    std::string out(s);
    for (char& c : out)
        c = Lower(c);
    return out;
}

// Answers a view into the same text, so it lives no longer than the caller's string.
std::string_view Trim(std::string_view s)
{
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; };
    while (!s.empty() && space(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && space(s.back()))
        s.remove_suffix(1);
    return s;
}

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHex(char c) { return IsDigit(c) || (Lower(c) >= 'a' && Lower(c) <= 'f'); }
// Takes an unsigned char: as a signed one, a UTF-8 byte from 0x80 up would be negative and count
// as a control.
bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

// True for an empty text, so callers that need a value test for that themselves.
template <typename Pred> bool AllOf(std::string_view s, Pred pred)
{
    return std::all_of(s.begin(), s.end(), pred);
}

// What happens to an element of the HTML namespace.
enum class Rule { Keep, Unwrap, Drop };

// These keep their tag, with checked attributes. A tag in neither this list nor kDropped is
// unwrapped: a table loses its tags and its text stays.
constexpr std::array kKept{GUMBO_TAG_DIV, GUMBO_TAG_P,  GUMBO_TAG_BR,     GUMBO_TAG_SPAN, GUMBO_TAG_B,
                           GUMBO_TAG_I,   GUMBO_TAG_U,  GUMBO_TAG_EM,     GUMBO_TAG_STRONG,
                           GUMBO_TAG_FONT, GUMBO_TAG_A, GUMBO_TAG_IMG};

// Elements whose content is code, a foreign document or a control's state,
// never text to show.
constexpr std::array kDropped{
    GUMBO_TAG_SCRIPT,   GUMBO_TAG_STYLE,    GUMBO_TAG_IFRAME,  GUMBO_TAG_FRAME,   GUMBO_TAG_FRAMESET,
    GUMBO_TAG_OBJECT,   GUMBO_TAG_EMBED,    GUMBO_TAG_APPLET,  GUMBO_TAG_NOSCRIPT, GUMBO_TAG_NOEMBED,
    GUMBO_TAG_NOFRAMES, GUMBO_TAG_TEMPLATE, GUMBO_TAG_HEAD,    GUMBO_TAG_TITLE,   GUMBO_TAG_META,
    GUMBO_TAG_LINK,     GUMBO_TAG_BASE,     GUMBO_TAG_SVG,     GUMBO_TAG_MATH,    GUMBO_TAG_SELECT,
    GUMBO_TAG_TEXTAREA, GUMBO_TAG_INPUT,    GUMBO_TAG_BUTTON,  GUMBO_TAG_AUDIO,   GUMBO_TAG_VIDEO,
    GUMBO_TAG_SOURCE,   GUMBO_TAG_TRACK,    GUMBO_TAG_CANVAS,  GUMBO_TAG_PARAM,   GUMBO_TAG_MAP,
    GUMBO_TAG_AREA,     GUMBO_TAG_XMP,      GUMBO_TAG_PLAINTEXT, GUMBO_TAG_BGSOUND, GUMBO_TAG_KEYGEN,
    GUMBO_TAG_ISINDEX,  GUMBO_TAG_IMAGE};

Rule RuleOf(const GumboElement& e)
{
    // Comes before the tag tests, since SVG and MathML can hold elements with the same tag as an
    // HTML one.
    if (e.tag_namespace != GUMBO_NAMESPACE_HTML)
        return Rule::Drop;
    if (std::find(kDropped.begin(), kDropped.end(), e.tag) != kDropped.end())
        return Rule::Drop;
    if (std::find(kKept.begin(), kKept.end(), e.tag) != kKept.end())
        return Rule::Keep;
    return Rule::Unwrap;
}

// The UTF-8 of a direction control is E2 80 AA..AE or E2 81 A6..A9. When one
// starts at `at`: writes its mark, "[U+202E]", leaves `at` on its last byte and
// answers true.
bool MarkedDirectionControl(std::string& out, std::string_view text, std::size_t& at)
{
    // Needs two more bytes after `at`; a sequence cut off at the end of the text is left to the
    // caller as ordinary bytes.
    if (at + 2 >= text.size() || static_cast<unsigned char>(text[at]) != 0xE2)
        return false;
    const auto second = static_cast<unsigned char>(text[at + 1]);
    const auto third = static_cast<unsigned char>(text[at + 2]);
    if (!(second == 0x80 && third >= 0xAA && third <= 0xAE) && !(second == 0x81 && third >= 0xA6 && third <= 0xA9))
        return false;
    // Puts the code point together from its three bytes: E2 80 AE gives 0x2000 | 0 | 0x2E =
    // 0x202E, and E2 81 A6 gives 0x2000 | 0x40 | 0x26 = 0x2066.
    const char32_t c = char32_t{0x2000} | ((second & 0x3Fu) << 6) | (third & 0x3Fu);
    static constexpr char kHex[] = "0123456789ABCDEF";
    out += "[U+";
    for (int shift = 12; shift >= 0; shift -= 4)
        out += kHex[(c >> shift) & 0xF];
    out += ']';
    // Two steps only; the caller's loop takes the third.
    at += 2;
    return true;
}

// The same mark as in UTF-8: four hex digits, highest first, from shifts 12, 8, 4 and 0.
void AppendMark(std::u16string& out, char16_t c)
{
    static constexpr char16_t kHex[] = u"0123456789ABCDEF";
    out += u"[U+";
    for (int shift = 12; shift >= 0; shift -= 4)
        out += kHex[(c >> shift) & 0xF];
    out += u']';
}

// In UTF-16 a direction control is a single unit, so `at` stays where it is. The shared signature
// lets AppendEscaped call either overload; `at` must lie within the text.
bool MarkedDirectionControl(std::u16string& out, std::u16string_view text, std::size_t& at)
{
    if (!IsDirectionControl(text[at]))
        return false;
    AppendMark(out, text[at]);
    return true;
}

template <class Char>
void Put(std::basic_string<Char>& out, std::string_view ascii)
{
    // Each byte becomes one unit of the output, which is right for ASCII only. The three bytes of
    // U+FFFD are therefore passed for a char output alone.
    out.append(ascii.begin(), ascii.end());
}

// The one escaper, over UTF-8 and UTF-16 alike.
template <class Char>
void AppendEscaped(std::basic_string<Char>& out, std::basic_string_view<Char> text, const TVxHtmlEscaping& how)
{
    // Going unit by unit does not harm longer characters: all that is replaced in the switch is
    // ASCII, which never occurs inside a UTF-8 sequence or a surrogate pair.
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (how.MarkDirection && MarkedDirectionControl(out, text, i))
            continue;
        const Char c = text[i];
        switch (c) {
        case Char('&'): Put(out, "&amp;"); break;
        case Char('<'): Put(out, "&lt;"); break;
        case Char('>'): Put(out, "&gt;"); break;
        case Char('"'): how.Quote ? Put(out, "&quot;") : out.push_back(c); break;
        case Char('\''):
            if (how.Apostrophe == TVxApostrophe::Keep)
                out.push_back(c);
            else
                Put(out, how.Apostrophe == TVxApostrophe::Named ? "&apos;" : "&#39;");
            break;
        // Only the line feed becomes a break; a carriage return before it is copied like any other
        // character.
        case Char('\n'): how.LineBreaks ? Put(out, "<br/>") : out.push_back(c); break;
        case Char(0):
            // NUL has no valid form in HTML, so U+FFFD stands in for it: three bytes in UTF-8, one
            // unit in UTF-16, chosen at compile time.
            if constexpr (sizeof(Char) == 1)
                Put(out, "\xEF\xBF\xBD");
            else
                out.push_back(Char(0xFFFD));
            break;
        default: out.push_back(c);
        }
    }
}

// Used for what CleanPeerHtml writes. Attribute values stand in double quotes there, so quotes are
// escaped in them, while in running text they can stay.
void AppendEscaped(std::string& out, std::string_view text, bool attribute)
{
    AppendEscaped(out, text,
                  TVxHtmlEscaping{.Quote = attribute,
                                  .Apostrophe = attribute ? TVxApostrophe::Numeric : TVxApostrophe::Keep});
}

// A CSS value of a text style: words, numbers, colours, lengths, quoted font
// names and the colour functions; nothing that can load, run or escape.
bool IsSafeStyleValue(std::string_view value)
{
    if (value.empty())
        return false;
    // Three states are carried along: inside quotes, inside a function's brackets, and where the
    // current word began.
    bool quoted = false;
    int depth = 0;
    std::size_t word = 0; // start of the current word, for the function test
    for (std::size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        // A quote simply toggles. That is enough because a backslash is refused everywhere, so no
        // quote can be escaped.
        if (c == '\'') {
            quoted = !quoted;
            continue;
        }
        if (quoted) {
            // A quoted font name may hold letters of any script (bytes from 0x80 up), but no
            // bracket, colon, semicolon or backslash.
            if (!(IsLetter(c) || IsDigit(c) || c == ' ' || c == '-' || c == '_' || c == ',' || c == '.' ||
                  static_cast<unsigned char>(c) >= 0x80))
                return false;
            continue;
        }
        if (c == '(') {
            // The name is what lies between the start of the word and the bracket. In "rgb(1,2,3)"
            // word is 0 and i is 3, giving "rgb"; "url(" fails. So does "rgb (", because the space
            // becomes part of the name.
            const std::string name = ToLower(value.substr(word, i - word));
            // Refusing a second bracket inside the first keeps depth at 0 or 1.
            if (depth > 0 || (name != "rgb" && name != "rgba" && name != "hsl" && name != "hsla"))
                return false;
            ++depth;
        } else if (c == ')') {
            if (depth == 0)
                return false;
            --depth;
        } else if (IsLetter(c) || IsDigit(c) || c == '-' || c == '_') {
            // A word begins where the character before is not part of one; otherwise its start
            // stays.
            if (i == 0 || !(IsLetter(value[i - 1]) || IsDigit(value[i - 1]) || value[i - 1] == '-' ||
                            value[i - 1] == '_'))
                word = i;
        } else if (c != ' ' && c != '#' && c != ',' && c != '.' && c != '%' && c != '+' && c != '/') {
            // Everything not listed fails the whole value, among it ':', '"', '\', '!' and '*'. So
            // "red !important" is refused, and a CSS comment cannot start although '/' is allowed.
            return false;
        }
    }
    // A quote or bracket left open would swallow the declarations written after this one.
    return !quoted && depth == 0;
}

// Lower case, as CleanStyle lowers the name before it looks here. A property that is not listed is
// dropped with its value.
constexpr std::array<std::string_view, 14> kStyleProperties{
    "color",        "background-color", "font",        "font-family",    "font-size",
    "font-style",   "font-weight",      "font-variant", "text-decoration", "text-align",
    "text-indent",  "letter-spacing",   "line-height", "word-wrap"};

// Keeps the declarations of text styles whose values pass; "" when none does.
// Without sizes, no declaration that sets the text's size.
std::string CleanStyle(std::string_view style, bool keepSizes)
{
    std::string out;
    std::size_t start = 0;
    // With "<=" a final ";" yields one more, empty piece, which has no colon and is skipped. After
    // the last piece start is size + 1 and the loop ends.
    while (start <= style.size()) {
        // A ";" inside a quoted name splits there too; the first half then fails in
        // IsSafeStyleValue with its quote still open.
        auto end = style.find(';', start);
        if (end == std::string_view::npos)
            end = style.size();
        const std::string_view decl = style.substr(start, end - start);
        start = end + 1;
        const auto colon = decl.find(':');
        if (colon == std::string_view::npos)
            continue;
        const std::string name = ToLower(Trim(decl.substr(0, colon)));
        const std::string_view value = Trim(decl.substr(colon + 1));
        // "font" goes together with "font-size" because the shorthand sets a size as well. From
        // "COLOR: Red; position: fixed" only "color: Red" remains.
        if (std::find(kStyleProperties.begin(), kStyleProperties.end(), name) == kStyleProperties.end() ||
            !IsSafeStyleValue(value) || (!keepSizes && (name == "font" || name == "font-size")))
            continue;
        if (!out.empty())
            out += "; ";
        out += name;
        out += ": ";
        out += value;
    }
    return out;
}

bool IsFontColor(std::string_view v)
{
    // '#' and one to eight hex digits: "#ff0000" passes, "#" alone does not. Without '#', a colour
    // name of letters only.
    if (!v.empty() && v.front() == '#')
        return v.size() >= 2 && v.size() <= 9 && AllOf(v.substr(1), IsHex);
    return !v.empty() && v.size() <= 32 && AllOf(v, IsLetter);
}

// One or two digits after an optional sign: "3" and "+2" pass, "+" and "100" do not.
bool IsFontSize(std::string_view v)
{
    if (!v.empty() && (v.front() == '+' || v.front() == '-'))
        v.remove_prefix(1);
    return !v.empty() && v.size() <= 2 && AllOf(v, IsDigit);
}

// A list of font names; single quotes are allowed but not checked for pairs, since the value is
// escaped when written.
bool IsFontFace(std::string_view v)
{
    return !v.empty() && v.size() <= 128 && AllOf(v, [](char c) {
        return IsLetter(c) || IsDigit(c) || c == ' ' || c == ',' || c == '-' || c == '_' || c == '\'' ||
               static_cast<unsigned char>(c) >= 0x80;
    });
}

// Compares whole words without regard to ASCII case, so callers that write the value lower it
// afterwards.
bool IsOneOf(std::string_view v, std::initializer_list<std::string_view> words)
{
    return std::any_of(words.begin(), words.end(), [&](std::string_view w) { return EqualsNoCase(v, w); });
}

bool IsBlock(GumboTag tag) { return tag == GUMBO_TAG_DIV || tag == GUMBO_TAG_P; }

// The kept attributes of an element, written as ` name="value"` pairs.
// Answers false when the element itself must go (a picture without a valid
// address) or lose its tag (a link without one).
bool CleanAttributes(const GumboElement& e, std::string_view sender, TVxPictureSender senderKind,
                     const TVxLinkCheck& ownLink, bool keepSizes, std::string& attrs)
{
    bool hasAddress = false;
    // Only the value needs escaping: the parser has decoded its entities, while the name has been
    // matched against a fixed word before it gets here.
    const auto add = [&](std::string_view name, std::string_view value) {
        attrs += ' ';
        attrs += name;
        attrs += "=\"";
        AppendEscaped(attrs, value, true);
        attrs += '"';
    };
    // Names are compared as they are, since the parser has lowered them. An attribute that matches
    // no branch is left out without failing the element.
    for (unsigned i = 0; i < e.attributes.length; ++i) {
        const auto* a = static_cast<const GumboAttribute*>(e.attributes.data[i]);
        const std::string_view name = a->name;
        const std::string_view value = a->value;
        if (name == "style" && e.tag != GUMBO_TAG_IMG && e.tag != GUMBO_TAG_BR) {
            const std::string style = CleanStyle(value, keepSizes);
            if (!style.empty())
                add(name, style);
        } else if (name == "align" && IsBlock(e.tag)) {
            if (IsOneOf(value, {"left", "right", "center", "justify"}))
                add(name, ToLower(value));
        } else if (name == "dir" && (IsBlock(e.tag) || e.tag == GUMBO_TAG_SPAN)) {
            if (IsOneOf(value, {"ltr", "rtl"}))
                add(name, ToLower(value));
        } else if (e.tag == GUMBO_TAG_FONT) {
            if ((name == "face" && IsFontFace(value)) || (name == "color" && IsFontColor(value)) ||
                (name == "size" && keepSizes && IsFontSize(value)))
                add(name, value);
        } else if (e.tag == GUMBO_TAG_A) {
            // An empty ownLink adds nothing; otherwise it may accept addresses that IsSafeLinkUrl
            // refuses. Both judge the trimmed address, the same text that is written.
            if (name == "href" && (IsSafeLinkUrl(value) || (ownLink && ownLink(Trim(value))))) {
                add(name, Trim(value));
                hasAddress = true;
            } else if (name == "title") {
                add(name, value);
            }
        } else if (e.tag == GUMBO_TAG_IMG) {
            // The address must point back to the sender, so showing the message makes no request
            // to a third party.
            if (name == "src" && IsSenderPictureUrl(value, sender, senderKind)) {
                add(name, Trim(value));
                hasAddress = true;
            } else if (name == "alt" || name == "title") {
                add(name, value);
            } else if ((name == "width" || name == "height") && !value.empty() && value.size() <= 5 &&
                       AllOf(value, IsDigit)) {
                add(name, value);
            } else if (name == "class" && value == "vximg") {
                add(name, value);
            }
        }
    }
    // Elements other than links and pictures pass even with no attributes left. For a link with a
    // title but no address attrs is filled all the same, so the caller must ignore it on false.
    return (e.tag != GUMBO_TAG_A && e.tag != GUMBO_TAG_IMG) || hasAddress;
}

struct OutputDeleter {
    // The default options fit although the parse used a changed copy: the copy keeps their memory
    // functions, which are what freeing needs.
    void operator()(GumboOutput* output) const { gumbo_destroy_output(&kGumboDefaultOptions, output); }
};

// One open element of the walk: its node, the next child to write and the
// closing tag to write after the last (empty for an unwrapped element).
struct Frame {
    // Points into the parser's tree, which must outlive the stack.
    const GumboNode* node;
    unsigned next;
    std::string close;
};

} // namespace

// Accepts an address with one of five schemes and something after the colon. A relative address
// has no scheme and is refused, and so is "http:" alone. Control characters are refused anywhere
// inside, because browsers skip tabs and line breaks in an address and would read another scheme
// than the one tested here.
bool IsSafeLinkUrl(std::string_view url)
{
    url = Trim(url);
    if (url.empty() || std::any_of(url.begin(), url.end(), [](char c) { return IsControl(static_cast<unsigned char>(c)); }))
        return false;
    const auto colon = url.find(':');
    if (colon == std::string_view::npos)
        return false;
    const std::string_view scheme = url.substr(0, colon);
    return IsOneOf(scheme, {"http", "https", "ftp", "mailto", "xmpp"}) && url.size() > colon + 1;
}

// Accepts only an "xmpp:" address that names the sender, followed by "?recvfile;" and parameters
// with a non-empty sid. The checks run from left to right, and the first that fails refuses the
// address.
bool IsSenderPictureUrl(std::string_view url, std::string_view senderJid, TVxPictureSender senderKind)
{
    url = Trim(url);
    constexpr std::string_view kScheme = "xmpp:";
    if (url.size() <= kScheme.size() || !EqualsNoCase(url.substr(0, kScheme.size()), kScheme))
        return false;
    // Runs after Trim, so a space found here is inside the address.
    if (std::any_of(url.begin(), url.end(), [](char c) {
            const auto u = static_cast<unsigned char>(c);
            return IsControl(u) || c == ' ' || c == '"' || c == '\'' || c == '<' || c == '>' || c == '\\' ||
                   c == '`';
        }))
        return false;
    const std::string_view rest = url.substr(kScheme.size());
    const auto query = rest.find('?');
    if (query == std::string_view::npos)
        return false;
    const std::string_view jid = rest.substr(0, query);
    // Without a "/" find gives npos and substr takes the whole text, so an address without a
    // resource is its own bare address.
    const std::string_view bare = jid.substr(0, jid.find('/'));
    const std::string_view senderBare = senderJid.substr(0, senderJid.find('/'));
    // Something must stand on both sides of the "@". An empty sender is refused as well, so a
    // missing sender matches no picture.
    const auto at = bare.find('@');
    if (senderBare.empty() || at == 0 || at == std::string_view::npos || at + 1 == bare.size() ||
        !EqualsNoCase(bare, senderBare))
        return false;
    // In a room the bare address is the room's: a picture must name the
    // sender's own occupant address, or fetching it would send a request to
    // another occupant.
    if (senderKind == TVxPictureSender::RoomOccupant &&
        (senderJid.size() == senderBare.size() || jid.substr(bare.size()) != senderJid.substr(senderBare.size())))
        return false;
    constexpr std::string_view kCommand = "recvfile;";
    const std::string_view tail = rest.substr(query + 1);
    // Must follow the "?" directly and in this exact case; a shorter tail simply compares unequal.
    if (tail.substr(0, kCommand.size()) != kCommand)
        return false;
    // The parameters are "|"-separated pairs; in a page address "|" may stand as %7C.
    const std::string_view raw = tail.substr(kCommand.size());
    // Only %7C is decoded, in either case; other escapes stay as they are. The loop adds the third
    // step to i += 2, and near the end substr is shorter than three and cannot match.
    std::string params;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (EqualsNoCase(raw.substr(i, 3), "%7c")) {
            params += '|';
            i += 2;
        } else {
            params += raw[i];
        }
    }
    std::string_view pairs = params;
    // "name=x%7Csid=7" has become "name=x|sid=7": the first pair fails, the second has 5
    // characters and passes. A bare "sid=" has 4 and does not. For the last pair find gives npos,
    // and the loop ends there.
    while (true) {
        const auto end = pairs.find('|');
        const std::string_view pair = pairs.substr(0, end);
        if (pair.size() > 4 && pair.substr(0, 4) == "sid=")
            return true;
        if (end == std::string_view::npos)
            return false;
        pairs.remove_prefix(end + 1);
    }
}

// Only marks the controls; '&', '<' and the rest stay unescaped, so the result is still plain
// text, not HTML.
std::string MarkDirectionControls(std::string_view utf8)
{
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size(); ++i)
        if (!MarkedDirectionControl(out, utf8, i))
            out += utf8[i];
    return out;
}

// The size reserved is that of the input, a first guess only, as each replacement makes the text
// longer.
std::string HtmlEscape(std::string_view utf8, const TVxHtmlEscaping& how)
{
    std::string out;
    out.reserve(utf8.size());
    AppendEscaped(out, utf8, how);
    return out;
}

std::u16string HtmlEscape(std::u16string_view text, const TVxHtmlEscaping& how)
{
    std::u16string out;
    out.reserve(text.size());
    AppendEscaped(out, text, how);
    return out;
}

// Always turns line feeds into breaks, whatever the two flags say; escaped apostrophes take the
// named form.
std::string HtmlEscape(std::string_view text, bool escapeApostrophe, bool escapeQuote)
{
    return HtmlEscape(text, TVxHtmlEscaping{.Quote = escapeQuote,
                                            .Apostrophe = escapeApostrophe ? TVxApostrophe::Named : TVxApostrophe::Keep,
                                            .LineBreaks = true});
}

// Parses the HTML, then writes a new text from the tree, so nothing of the input is copied as
// markup: tags come from the parser's own names, attributes from CleanAttributes, and text through
// the escaper.
std::string CleanPeerHtml(std::string_view html, std::string_view senderJid, const TVxLinkCheck& ownLink,
                          TVxPictureSender senderKind, bool keepSizes)
{
    // Counts every '<', closing tags and stray ones included, so 4096 allows some 2048 elements
    // with both tags. With 4097 the whole message is escaped as text, before the parser sees it.
    if (static_cast<std::size_t>(std::count(html.begin(), html.end(), '<')) > kMaxTags)
        return HtmlEscape(html, true, true);
    GumboOptions options = kGumboDefaultOptions;
    // Parses the text as the content of a div, not as a whole document.
    options.fragment_context = GUMBO_TAG_DIV;
    options.fragment_namespace = GUMBO_NAMESPACE_HTML;
    options.max_errors = 0;
    const std::unique_ptr<GumboOutput, OutputDeleter> parsed(
        gumbo_parse_with_options(&options, html.data(), html.size()));
    std::string out;
    // A failed parse gives an empty text, never the input as it came.
    if (!parsed || !parsed->root)
        return out;
    out.reserve(html.size());

    std::vector<Frame> stack;
    // The root is an element the parser made itself, so it gets no closing tag and only its
    // children are written.
    stack.push_back({parsed->root, 0, {}});
    while (!stack.empty()) {
        // A reference into the vector, no longer valid after push_back; it must not be used past
        // the push below.
        Frame& top = stack.back();
        const GumboVector& children = top.node->v.element.children;
        if (top.next >= children.length) {
            out += top.close;
            stack.pop_back();
            continue;
        }
        // The index moves on before the child is pushed, so the walk resumes at the next sibling.
        const auto* child = static_cast<const GumboNode*>(children.data[top.next++]);
        switch (child->type) {
        case GUMBO_NODE_TEXT:
        case GUMBO_NODE_WHITESPACE:
            // The parser has decoded the entities: "&lt;b&gt;" arrives here as "<b>" and must be
            // escaped again, or it would turn into a tag.
            AppendEscaped(out, child->v.text.text, false);
            break;
        case GUMBO_NODE_ELEMENT:
        case GUMBO_NODE_TEMPLATE: {
            const GumboElement& e = child->v.element;
            Rule rule = child->type == GUMBO_NODE_TEMPLATE ? Rule::Drop : RuleOf(e);
            std::string attrs;
            // A picture has no content to save and goes altogether; a link gives way to its text.
            if (rule == Rule::Keep && !CleanAttributes(e, senderJid, senderKind, ownLink, keepSizes, attrs))
                rule = e.tag == GUMBO_TAG_IMG ? Rule::Drop : Rule::Unwrap;
            // The stack counts the root and unwrapped elements too. Of nested divs the 64th meets
            // a stack of 64 and keeps its tag, the 65th meets 65 and is unwrapped. BR and IMG open
            // no level and are exempt.
            if (rule == Rule::Keep && stack.size() > kMaxDepth && e.tag != GUMBO_TAG_BR && e.tag != GUMBO_TAG_IMG)
                rule = Rule::Unwrap;
            // Nothing is pushed, so the whole subtree is skipped, its text included.
            if (rule == Rule::Drop)
                break;
            std::string close;
            if (rule == Rule::Keep) {
                const char* name = gumbo_normalized_tagname(e.tag);
                out += '<';
                out += name;
                out += attrs;
                if (e.tag == GUMBO_TAG_BR || e.tag == GUMBO_TAG_IMG) {
                    out += "/>";
                    break; // void elements have no content to write
                }
                out += '>';
                close = std::string("</") + name + '>';
            }
            // An unwrapped element is pushed with an empty closing tag: its children are written
            // in its place and nothing marks its end.
            stack.push_back({child, 0, std::move(close)});
            break;
        }
        default: // comments, CDATA (foreign content only), documents
            break;
        }
    }
    return out;
}

} // namespace vx
