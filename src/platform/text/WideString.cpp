/*
 * Converts text between UTF-8, UTF-16 and iconv code pages, and folds case for comparison. UTF-8
 * is decoded by DecodeRun, which stops at the first bad character: Utf8ToWide puts U+FFFD there
 * and resumes, while DecodeUtf8Into and AppendUtf8AsWide leave the rest to the caller. DecodeUtf8
 * holds the rules of what is well-formed, and ValidUtf8Length uses it too, so both stop at the
 * same place. DecodeRun and WideToUtf8Into write without bounds checks, so the room must be there
 * beforehand.
 */
#include "platform/text/WideString.h"
#include "platform/text/Utf8Decode.h"

#include "platform/com/Errors.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <clocale>
#include <cwctype>
#include <iconv.h>
#include <locale.h>

namespace vx {

namespace {

constexpr char16_t kReplacement = 0xFFFD;

// The C.UTF-8 locale gives towlower/towupper their Unicode tables.
locale_t Utf8Locale()
{
    // Made once, at first use, and kept for the life of the process. Without C.UTF-8 the plain C
    // locale serves, and letters beyond ASCII may then keep their case.
    static const locale_t loc = [] {
        locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
        return l ? l : newlocale(LC_CTYPE_MASK, "C", static_cast<locale_t>(nullptr));
    }();
    return loc;
}

// Owns one iconv descriptor; a copy would close it a second time.
class Iconv {
public:
    Iconv(const char* to, const char* from) : cd_(iconv_open(to, from))
    {
        // iconv_open reports failure as -1, not null. The throw leaves the object unconstructed,
        // so the destructor does not run on the invalid descriptor.
        if (cd_ == reinterpret_cast<iconv_t>(-1))
            throw Exception(std::string("Unknown code page: ") + from + " -> " + to);
    }
    ~Iconv() { iconv_close(cd_); }
    Iconv(const Iconv&) = delete;
    Iconv& operator=(const Iconv&) = delete;

    // Converts all of `in`; an unconvertible unit becomes `fallback` in the output.
    std::string Run(std::string_view in, std::string_view fallback, size_t unit)
    {
        std::string out;
        char buf[4096];
        char* src = const_cast<char*>(in.data());
        size_t left = in.size();
        while (left > 0) {
            // iconv advances all four arguments: dst and room start anew each round, while src and
            // left carry on where it stopped.
            char* dst = buf;
            size_t room = sizeof buf;
            size_t r = iconv(cd_, &src, &left, &dst, &room);
            // Appended before the error is looked at, since a failed call has still converted what
            // precedes the bad unit, and the fallback belongs after that.
            out.append(buf, static_cast<size_t>(dst - buf));
            if (r == static_cast<size_t>(-1)) {
                if (errno == E2BIG)
                    continue;
                // EILSEQ or EINVAL: skip one source unit.
                out.append(fallback);
                // A tail shorter than a unit is skipped as it is, so `left` reaches 0 instead of
                // wrapping round.
                size_t skip = left < unit ? left : unit;
                src += skip;
                left -= skip;
            }
        }
        return out;
    }

private:
    iconv_t cd_;
};

} // namespace

namespace {

// The well-formed character at s[i]: its length and code point; 0 when the
// bytes there are not one (stray, overlong, surrogate, past U+10FFFF, cut
// short). `skip` is how far a decoder that replaces it moves on.
size_t DecodeUtf8(std::string_view s, size_t i, char32_t& cp, size_t& skip) noexcept
{
    const auto c = static_cast<unsigned char>(s[i]);
    skip = 1;
    if (c < 0x80) {
        cp = c;
        return 1;
    }
    int extra;
    char32_t min;
    // `min` is the smallest code point that needs this length, which exposes overlong forms: C0 AF
    // decodes to 0x2F, below 0x80. For E2 82 AC, cp grows from 0x2 over 0x82 to 0x20AC.
    if ((c & 0xE0) == 0xC0) { extra = 1; cp = c & 0x1F; min = 0x80; }
    else if ((c & 0xF0) == 0xE0) { extra = 2; cp = c & 0x0F; min = 0x800; }
    else if ((c & 0xF8) == 0xF0) { extra = 3; cp = c & 0x07; min = 0x10000; }
    else return 0;
    size_t j = i + 1;
    int k = 0;
    for (; k < extra && j < s.size(); ++k, ++j) {
        const auto cc = static_cast<unsigned char>(s[j]);
        if ((cc & 0xC0) != 0x80)
            break;
        cp = (cp << 6) | (cc & 0x3F);
    }
    if (k < extra || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        // Only the bytes that belonged to the attempt are skipped. E2 82 41 breaks off at 41 with
        // k = 1, so skip is 2 and the 41 is read again as a character of its own.
        skip = k == 0 ? 1 : j - i;
        return 0;
    }
    return j - i;
}

} // namespace

namespace {

// Decodes the longest well-formed start of s[i..] to `out` (room for one unit
// per byte) and returns where it stopped. Runs of ASCII go sixteen or eight
// bytes at a time.
size_t DecodeRun(std::string_view s, size_t i, char16_t*& out) noexcept
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(s.data());
    const size_t size = s.size();
    char16_t* o = out;
    while (i < size) {
#if defined(__SSE2__)
        // movemask gathers the top bits of sixteen bytes, and a set one means non-ASCII.
        // Interleaving with zero bytes then widens the bytes to units, 41 becoming 0x0041.
        while (i + 16 <= size) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
            if (_mm_movemask_epi8(v) != 0)
                break;
            const __m128i zero = _mm_setzero_si128();
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_unpacklo_epi8(v, zero));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 8), _mm_unpackhi_epi8(v, zero));
            o += 16;
            i += 16;
        }
#endif
        // The same test on eight bytes, for what the wider loop left; memcpy because the address
        // may be unaligned.
        while (i + 8 <= size) {
            std::uint64_t word;
            std::memcpy(&word, bytes + i, 8);
            if (word & 0x8080808080808080ull)
                break;
            for (int k = 0; k < 8; ++k)
                o[k] = bytes[i + k];
            o += 8;
            i += 8;
        }
        if (i == size)
            break;
        const unsigned char c = bytes[i];
        if (c < 0x80) {
            *o++ = c;
            ++i;
            continue;
        }
        // Two- and three-byte characters whose lead alone rules out overlong
        // forms and surrogates (most non-Latin text) are decoded here.
        if (c >= 0xC2 && c <= 0xDF && i + 1 < size && (bytes[i + 1] & 0xC0) == 0x80) {
            *o++ = static_cast<char16_t>(((c & 0x1F) << 6) | (bytes[i + 1] & 0x3F));
            i += 2;
            continue;
        }
        // E0 and ED go to DecodeUtf8, because there the second byte decides whether the form is
        // overlong or a surrogate.
        if (c >= 0xE1 && c <= 0xEF && c != 0xED && i + 2 < size && (bytes[i + 1] & 0xC0) == 0x80 &&
            (bytes[i + 2] & 0xC0) == 0x80) {
            *o++ = static_cast<char16_t>(((c & 0x0F) << 12) | ((bytes[i + 1] & 0x3F) << 6) | (bytes[i + 2] & 0x3F));
            i += 3;
            continue;
        }
        char32_t cp;
        size_t skip;
        const size_t len = DecodeUtf8(s, i, cp, skip);
        // Leaves i at the bad character, for the caller to replace or report.
        if (len == 0)
            break;
        if (cp < 0x10000) {
            *o++ = static_cast<char16_t>(cp);
        } else {
            // U+1F600 leaves 0xF600, whose upper bits 0x3D give D83D and lower ten bits 0x200 give
            // DE00.
            cp -= 0x10000;
            *o++ = static_cast<char16_t>(0xD800 + (cp >> 10));
            *o++ = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        }
        i += len;
    }
    out = o;
    return i;
}

} // namespace

WideString Utf8ToWide(std::string_view s)
{
    // Sized once: no character takes more UTF-16 units than UTF-8 bytes.
    WideString out(s.size(), u'\0');
    char16_t* o = out.data();
    size_t i = 0;
    while (i < s.size()) {
        i = DecodeRun(s, i, o);
        if (i < s.size()) {
            // DecodeRun stopped at bad bytes, so this call serves to learn `skip`. That is at
            // least 1, so the loop advances and the one unit written stays within the room. 41 FF
            // 42 becomes A, U+FFFD, B.
            char32_t cp;
            size_t skip;
            DecodeUtf8(s, i, cp, skip);
            *o++ = kReplacement;
            i += skip;
        }
    }
    out.resize(static_cast<size_t>(o - out.data()));
    return out;
}

size_t DecodeUtf8Into(std::string_view s, char16_t*& out) noexcept { return DecodeRun(s, 0, out); }

size_t AppendUtf8AsWide(std::string_view s, WideString& out)
{
    const size_t start = out.size();
    out.resize(start + s.size());
    // Taken after the resize, which may move the storage.
    char16_t* o = out.data() + start;
    const size_t valid = DecodeRun(s, 0, o);
    out.resize(static_cast<size_t>(o - out.data()));
    return valid;
}

size_t ValidUtf8Length(std::string_view s) noexcept
{
    size_t i = 0;
    while (i < s.size()) {
        char32_t cp;
        size_t skip;
        const size_t len = DecodeUtf8(s, i, cp, skip);
        // A character cut short at the end stops it too: 41 E2 82 gives 1.
        if (len == 0)
            break;
        i += len;
    }
    return i;
}

std::string WideToUtf8(WideStringView w)
{
    // Sized exactly first (a pair of surrogates takes four bytes, a lone one
    // the three of U+FFFD), then written without a test per byte.
    const size_t n = w.size();
    // Starts at one byte per unit, and the loop adds the excess: 1 for U+00E9, 2 for U+20AC. Its
    // cases must match those of WideToUtf8Into, which would otherwise write past the end.
    size_t bytes = n;
    for (size_t i = 0; i < n; ++i) {
        const char16_t c = w[i];
        if (c < 0x80)
            continue;
        if (c < 0x800) {
            bytes += 1;
        } else if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && w[i + 1] >= 0xDC00 && w[i + 1] <= 0xDFFF) {
            bytes += 2; // four for the two units
            ++i;
        } else {
            bytes += 2;
        }
    }
    std::string out(bytes, '\0');
    WideToUtf8Into(w, out.data());
    return out;
}

size_t WideToUtf8Into(WideStringView w, char* out) noexcept
{
    char* o = out;
    const size_t n = w.size();
    for (size_t i = 0; i < n; ++i) {
        char32_t c = w[i];
        if (c < 0x80) {
            *o++ = static_cast<char>(c);
            continue;
        }
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && w[i + 1] >= 0xDC00 && w[i + 1] <= 0xDFFF) {
            // D83D DE00 gives 0x10000 + 0xF400 + 0x200, which is U+1F600.
            c = 0x10000 + ((c - 0xD800) << 10) + (w[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = kReplacement;
        }
        if (c < 0x800) {
            *o++ = static_cast<char>(0xC0 | (c >> 6));
            *o++ = static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            *o++ = static_cast<char>(0xE0 | (c >> 12));
            *o++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            *o++ = static_cast<char>(0x80 | (c & 0x3F));
        } else {
            *o++ = static_cast<char>(0xF0 | (c >> 18));
            *o++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            *o++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            *o++ = static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return static_cast<size_t>(o - out);
}

std::string WideToCodePage(WideStringView wide, const char* codePage)
{
    // Naming the byte order keeps iconv from expecting or adding a byte order mark. The unit of 2
    // makes a skip pass over a whole UTF-16 unit, so the bytes after it stay aligned.
    Iconv cv(codePage, "UTF-16LE");
    std::string_view bytes(reinterpret_cast<const char*>(wide.data()), wide.size() * 2);
    return cv.Run(bytes, "?", 2);
}

WideString CodePageToWide(std::string_view bytes, const char* codePage)
{
    Iconv cv("UTF-16LE", codePage);
    const char16_t r = kReplacement;
    // The fallback is the two bytes of U+FFFD, as the output is UTF-16; the source is skipped one
    // byte at a time.
    std::string out = cv.Run(bytes, std::string_view(reinterpret_cast<const char*>(&r), 2), 1);
    // Bytes AC 20 become 0x20AC; the unsigned casts keep the sign of AC out of the high half.
    WideString w(out.size() / 2, u'\0');
    for (size_t i = 0; i < w.size(); ++i)
        w[i] = static_cast<char16_t>(static_cast<unsigned char>(out[2 * i]) |
                                     (static_cast<unsigned char>(out[2 * i + 1]) << 8));
    return w;
}

char16_t WideLowerChar(char16_t c)
{
    if (c < 0x80)
        return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c;
    // Half of a pair has no case of its own, so characters beyond the BMP come back unchanged.
    if (c >= 0xD800 && c <= 0xDFFF)
        return c;
    const wint_t r = towlower_l(static_cast<wint_t>(c), Utf8Locale());
    // A mapping that does not fit one unit is dropped, so changing case keeps the length of a
    // text.
    return r < 0x10000 ? static_cast<char16_t>(r) : c;
}

char16_t WideUpperChar(char16_t c)
{
    if (c < 0x80)
        return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c;
    if (c >= 0xD800 && c <= 0xDFFF)
        return c;
    const wint_t r = towupper_l(static_cast<wint_t>(c), Utf8Locale());
    return r < 0x10000 ? static_cast<char16_t>(r) : c;
}

WideString WideLowerCase(WideStringView s)
{
    WideString out(s);
    for (auto& c : out)
        c = WideLowerChar(c);
    return out;
}

WideString WideUpperCase(WideStringView s)
{
    WideString out(s);
    for (auto& c : out)
        c = WideUpperChar(c);
    return out;
}

int WideCompareText(WideStringView a, WideStringView b)
{
    // Orders by the value of the lower-cased units, not by a language's alphabet. When one text is
    // the start of the other, the shorter comes first: "ab" against "ABC" gives -1.
    const size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; ++i) {
        const char16_t x = WideLowerChar(a[i]);
        const char16_t y = WideLowerChar(b[i]);
        if (x != y)
            return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

bool WideSameText(WideStringView a, WideStringView b)
{
    // Lengths can be compared first because case is folded unit for unit.
    return a.size() == b.size() && WideCompareText(a, b) == 0;
}

bool SameTextAscii(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        // Bytes from 0x80 up are outside the range and must match exactly, whatever the locale.
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
        if (x != y)
            return false;
    }
    return true;
}

std::string LowerAscii(std::string_view s)
{
    std::string out(s);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c + 32);
    return out;
}

} // namespace vx
