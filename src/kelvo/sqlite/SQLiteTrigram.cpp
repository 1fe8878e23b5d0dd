// The three-character tokenizer behind the message search and the queries
// made from LIKE patterns. Any thread: the tokenizer keeps no shared state.
#include "kelvo/sqlite/SQLiteTrigram.h"

#include "kelvo/sqlite/SQLiteDatabase.h"
#include "kelvo/sqlite/SQLiteTable.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

namespace vx::sqlite {

namespace {

// The full-text tokenizer interface of the library (version 0 of its module).
struct Tokenizer;
struct TokenizerCursor;
struct TokenizerModule {
    int iVersion;
    int (*xCreate)(int argc, const char* const* argv, Tokenizer** tokenizer);
    int (*xDestroy)(Tokenizer* tokenizer);
    int (*xOpen)(Tokenizer* tokenizer, const char* input, int bytes, TokenizerCursor** cursor);
    int (*xClose)(TokenizerCursor* cursor);
    int (*xNext)(TokenizerCursor* cursor, const char** token, int* bytes, int* start, int* end, int* position);
};
struct Tokenizer {
    const TokenizerModule* Module;
};
struct TokenizerCursor {
    Tokenizer* Owner;
};

// Reads one character as the LIKE operator reads it: a lead byte takes every
// continuation byte after it, and what is no character becomes U+FFFD; a
// stray continuation byte stands for itself. `p` is before `end`.
std::uint32_t ReadChar(const unsigned char*& p, const unsigned char* end)
{
    std::uint32_t c = *p++;
    if (c >= 0xC0) {
        static constexpr unsigned char kLead[64] = {
            0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f,
            0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x1b, 0x1c, 0x1d, 0x1e, 0x1f,
            0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f,
            0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x00, 0x01, 0x02, 0x03, 0x00, 0x01, 0x00, 0x00,
        };
        c = kLead[c - 0xC0];
        while (p < end && (*p & 0xC0) == 0x80)
            c = (c << 6) + (0x3F & *p++);
        if (c < 0x80 || (c & 0xFFFFF800) == 0xD800 || (c & 0xFFFFFFFE) == 0xFFFE)
            c = 0xFFFD;
    }
    return c;
}

// LIKE compares ASCII letters without regard to case, every other character exactly.
std::uint32_t Fold(std::uint32_t c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }

// One character of a term: UTF-8 for Unicode's range, a five-byte form no
// UTF-8 lead byte starts for anything larger, so terms stay distinct.
void AppendChar(std::string& out, std::uint32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x110000) {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF8);
        for (int shift = 24; shift >= 0; shift -= 8)
            out += static_cast<char>((c >> shift) & 0xFF);
    }
}

// A text up to its first NUL, each character folded and written as its term
// bytes, and where each character starts there (with the end last): the
// terms are runs of three characters of it, read in place.
struct TVxFoldedText {
    std::string Bytes;
    std::vector<std::size_t> Starts;

    explicit TVxFoldedText(std::string_view utf8)
    {
        const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
        const auto* end = p + utf8.size();
        if (const void* nul = std::memchr(p, 0, utf8.size()))
            end = static_cast<const unsigned char*>(nul);
        Bytes.reserve(static_cast<std::size_t>(end - p));
        Starts.reserve(static_cast<std::size_t>(end - p) + 1);
        while (p < end) {
            if (*p < 0x80) {
                // A run of ASCII: a byte per character, folded as Fold does.
                const unsigned char* const run = p;
                while (p < end && *p < 0x80)
                    ++p;
                const std::size_t at = Bytes.size();
                const std::size_t count = static_cast<std::size_t>(p - run);
                Bytes.resize(at + count);
                const std::size_t first = Starts.size();
                Starts.resize(first + count);
                for (std::size_t i = 0; i < count; ++i) {
                    const unsigned char c = run[i];
                    Bytes[at + i] = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
                    Starts[first + i] = at + i;
                }
                continue;
            }
            Starts.push_back(Bytes.size());
            AppendChar(Bytes, Fold(ReadChar(p, end)));
        }
        Starts.push_back(Bytes.size());
    }

    std::size_t Terms() const { return Starts.size() > 3 ? Starts.size() - 3 : 0; }
    std::string_view Term(std::size_t i) const
    {
        return std::string_view(Bytes).substr(Starts[i], Starts[i + 3] - Starts[i]);
    }
};

struct TrigramCursor : TokenizerCursor {
    explicit TrigramCursor(std::string_view input) : Text(input), InputBytes(static_cast<int>(input.size())) {}
    TVxFoldedText Text;
    std::size_t Next = 0;
    int InputBytes = 0;
};

int TrigramCreate(int, const char* const*, Tokenizer** tokenizer);
int TrigramDestroy(Tokenizer* tokenizer)
{
    delete tokenizer;
    return SQLITE_OK;
}

int TrigramOpen(Tokenizer*, const char* input, int bytes, TokenizerCursor** cursor)
{
    try {
        const std::size_t size = bytes < 0 ? std::strlen(input) : static_cast<std::size_t>(bytes);
        *cursor = new TrigramCursor(std::string_view(input, size));
    } catch (const std::bad_alloc&) {
        return SQLITE_NOMEM;
    }
    return SQLITE_OK;
}

int TrigramClose(TokenizerCursor* cursor)
{
    delete static_cast<TrigramCursor*>(cursor);
    return SQLITE_OK;
}

// Every term spans the whole input: the query parser reads a "*" after a
// term's end and a "^" before its start as operators, and no character of
// a searched text may become one.
int TrigramNext(TokenizerCursor* cursor, const char** token, int* bytes, int* start, int* end, int* position)
{
    auto* c = static_cast<TrigramCursor*>(cursor);
    if (c->Next >= c->Text.Terms())
        return SQLITE_DONE;
    const std::string_view term = c->Text.Term(c->Next);
    *token = term.data();
    *bytes = static_cast<int>(term.size());
    *start = 0;
    *end = c->InputBytes;
    *position = static_cast<int>(c->Next);
    ++c->Next;
    return SQLITE_OK;
}

constexpr TokenizerModule kModule{0, TrigramCreate, TrigramDestroy, TrigramOpen, TrigramClose, TrigramNext};

int TrigramCreate(int, const char* const*, Tokenizer** tokenizer)
{
    auto* t = new (std::nothrow) Tokenizer{&kModule};
    if (!t)
        return SQLITE_NOMEM;
    *tokenizer = t;
    return SQLITE_OK;
}

// Literal runs longer than this add little to a search but cost a read each.
constexpr std::size_t kRunChars = 64;
constexpr std::size_t kMaxRuns = 8;

} // namespace

void RegisterTrigramTokenizer(TSQLiteDatabase& db)
{
    // Handing the library a tokenizer by address is allowed only while it is
    // done; statements run afterwards cannot do it.
    sqlite3* handle = db.Handle();
    int enabled = 0;
    CheckSQLiteResult(sqlite3_db_config(handle, SQLITE_DBCONFIG_ENABLE_FTS3_TOKENIZER, 1, &enabled));
    struct Restore {
        sqlite3* handle;
        ~Restore() { sqlite3_db_config(handle, SQLITE_DBCONFIG_ENABLE_FTS3_TOKENIZER, 0, nullptr); }
    } restore{handle};
    const TokenizerModule* module = &kModule;
    std::string address(sizeof module, '\0');
    std::memcpy(address.data(), &module, sizeof module);
    TSQLiteTable done(db, u"SELECT fts3_tokenizer(?, ?);", {Utf8ToWide(kTrigramTokenizer), TSQLiteBlob{address}});
}

std::vector<std::string> TrigramsOf(std::string_view utf8)
{
    const TVxFoldedText text(utf8);
    std::vector<std::string> terms;
    terms.reserve(text.Terms());
    for (std::size_t i = 0; i < text.Terms(); ++i)
        terms.emplace_back(text.Term(i));
    return terms;
}

std::optional<std::string> TrigramQueryOf(std::string_view likePattern)
{
    // A NUL ends the pattern for LIKE; such a search keeps the plain scan.
    if (likePattern.find('\0') != std::string_view::npos)
        return std::nullopt;
    const auto* begin = reinterpret_cast<const unsigned char*>(likePattern.data());
    const auto* end = begin + likePattern.size();
    // The runs between the wild cards, as byte ranges of the pattern. A quote
    // cannot stand inside a query phrase, so it ends a run too. The wild cards
    // and the quote are ASCII, which no longer character contains, so a run
    // reads alone exactly as it reads inside the pattern.
    struct Run {
        std::size_t Offset, Bytes, Chars;
    };
    std::vector<Run> runs;
    Run run{0, 0, 0};
    const auto close = [&](std::size_t at) {
        if (run.Chars >= 3)
            runs.push_back(run);
        run = Run{at, 0, 0};
    };
    for (const unsigned char* p = begin; p < end;) {
        const std::uint32_t c = ReadChar(p, end);
        // LIKE looks for U+0080 (or a stray continuation byte) after a "%"
        // as the byte 0x80, which also ends longer characters of the text:
        // no run of characters describes that.
        if (c == 0x80)
            return std::nullopt;
        if (c == '%' || c == '_' || c == '"') {
            close(static_cast<std::size_t>(p - begin));
            continue;
        }
        if (run.Chars < kRunChars) {
            run.Bytes = static_cast<std::size_t>(p - begin) - run.Offset;
            ++run.Chars;
        }
    }
    close(likePattern.size());
    if (runs.empty())
        return std::nullopt;
    std::stable_sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) { return a.Chars > b.Chars; });
    if (runs.size() > kMaxRuns)
        runs.resize(kMaxRuns);
    std::string query;
    for (const Run& r : runs) {
        if (!query.empty())
            query += ' ';
        query += '"';
        query.append(likePattern.substr(r.Offset, r.Bytes));
        query += '"';
    }
    return query;
}

} // namespace vx::sqlite
