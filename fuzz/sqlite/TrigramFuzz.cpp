// A stored body and a searched text from the fuzzer's bytes: whenever LIKE
// finds the text in the body, the full-text query made from the text must
// find the body through the three-character tokenizer. Bodies and searches
// are always UTF-8 made from UTF-16 text, so other bytes are not asked about
// (LIKE and the tokenizer read broken sequences each their own way). One thread.
#include "kelvo/sqlite/SQLiteDatabase.h"
#include "kelvo/sqlite/SQLiteTable.h"
#include "kelvo/sqlite/SQLiteTrigram.h"

#include <sqlite3.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

using namespace vx::sqlite;

namespace {

struct Statements {
    std::unique_ptr<TSQLiteDatabase> Db;
    sqlite3_stmt* Like = nullptr;
    sqlite3_stmt* Insert = nullptr;
    sqlite3_stmt* Match = nullptr;
    sqlite3_stmt* Clear = nullptr;
};

Statements& Shared()
{
    static Statements s = [] {
        Statements made;
        made.Db = std::make_unique<TSQLiteDatabase>(":memory:", 0, std::string());
        RegisterTrigramTokenizer(*made.Db);
        made.Db->Execute(u"create virtual table t using fts4(b, tokenize=kelvo_trigram)");
        sqlite3* h = made.Db->Handle();
        sqlite3_prepare_v2(h, "select ?1 like ?2", -1, &made.Like, nullptr);
        sqlite3_prepare_v2(h, "insert into t (docid, b) values (1, ?)", -1, &made.Insert, nullptr);
        sqlite3_prepare_v2(h, "select count(*) from t where t match ?", -1, &made.Match, nullptr);
        sqlite3_prepare_v2(h, "delete from t", -1, &made.Clear, nullptr);
        if (!made.Like || !made.Insert || !made.Match || !made.Clear)
            std::abort();
        return made;
    }();
    return s;
}

std::int64_t Run(sqlite3_stmt* statement, const std::string* first = nullptr, const std::string* second = nullptr)
{
    if (first)
        sqlite3_bind_text(statement, 1, first->data(), static_cast<int>(first->size()), SQLITE_STATIC);
    if (second)
        sqlite3_bind_text(statement, 2, second->data(), static_cast<int>(second->size()), SQLITE_STATIC);
    const int rc = sqlite3_step(statement);
    const std::int64_t value = rc == SQLITE_ROW ? sqlite3_column_int64(statement, 0) : (rc == SQLITE_DONE ? 0 : -1);
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
    return value;
}

// Well-formed UTF-8: no stray or missing continuation bytes, no overlong
// forms, surrogates or code points above U+10FFFF.
bool IsUtf8(const std::string& text)
{
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        const unsigned char c = *p;
        int more = 0;
        std::uint32_t point = 0;
        if (c < 0x80) {
            ++p;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            more = 1, point = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            more = 2, point = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            more = 3, point = c & 0x07;
        } else {
            return false;
        }
        if (end - p <= more)
            return false;
        for (int i = 1; i <= more; ++i) {
            if ((p[i] & 0xC0) != 0x80)
                return false;
            point = (point << 6) | (p[i] & 0x3F);
        }
        if ((more == 2 && point < 0x800) || (more == 3 && point < 0x10000) || point > 0x10FFFF ||
            (point >= 0xD800 && point <= 0xDFFF))
            return false;
        p += more + 1;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    // The first byte splits the rest into the body and the searched text.
    const std::size_t split = std::min<std::size_t>(data[0], size - 1);
    const std::string body(reinterpret_cast<const char*>(data) + 1, split);
    const std::string text(reinterpret_cast<const char*>(data) + 1 + split, size - 1 - split);
    const std::string pattern = "%" + text + "%";
    (void)TrigramsOf(body);
    if (!IsUtf8(body) || !IsUtf8(text))
        return 0;
    const std::optional<std::string> query = TrigramQueryOf(pattern);
    if (!query)
        return 0;
    Statements& s = Shared();
    if (Run(s.Like, &body, &pattern) != 1)
        return 0;
    if (Run(s.Clear) < 0 || Run(s.Insert, &body) < 0)
        std::abort();
    // LIKE found it: the index must name the row.
    if (Run(s.Match, &*query) != 1)
        std::abort();
    return 0;
}
