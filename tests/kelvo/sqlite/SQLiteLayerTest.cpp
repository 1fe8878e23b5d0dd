// The SQLite layer on real SQLCipher files in a temporary folder: results and
// their accessors, errors, keys, and turning a plain file into an encrypted one.
#include "kelvo/sqlite/SQLiteDatabase.h"
#include "kelvo/sqlite/SQLiteTable.h"
#include "kelvo/sqlite/SQLiteTrigram.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <csignal>
#include <fstream>
#include <cstdio>
#include <functional>
#include <sstream>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace vx;
using namespace vx::sqlite;
namespace fs = std::filesystem;

namespace {

constexpr const char* kKey = "0123456789ABCDEFGHIJKLMNOPQRSTUVme@kelvo.local";

std::string ReadBytes(const fs::path& path)
{
    // In blocks: a character at a time, the conversion's 80 MB file takes
    // minutes under the thread sanitizer.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return std::move(bytes).str();
}

// The message of what `body` raises, or "" when it raises nothing.
std::string Raised(const std::function<void()>& body, int* code = nullptr)
{
    try {
        body();
    } catch (const ESQLiteException& e) {
        if (code)
            *code = e.Code();
        return e.what();
    }
    return {};
}

// The rows of t as an earlier build reads the file: its key with 1 KiB pages
// and the settings of SQLCipher 3, nothing else tried; -1 when it cannot.
std::int64_t RowsAsBefore(const std::string& file, const std::string& key)
{
    sqlite3* db = nullptr;
    sqlite3_stmt* count = nullptr;
    std::int64_t rows = -1;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK &&
        sqlite3_key(db, key.data(), static_cast<int>(key.size())) == SQLITE_OK &&
        sqlite3_exec(db, "PRAGMA cipher_page_size = 1024; PRAGMA kdf_iter = 64000; PRAGMA cipher_use_hmac = ON;",
                     nullptr, nullptr, nullptr) == SQLITE_OK &&
        sqlite3_prepare_v2(db, "SELECT count(*) FROM t", -1, &count, nullptr) == SQLITE_OK &&
        sqlite3_step(count) == SQLITE_ROW)
        rows = sqlite3_column_int64(count, 0);
    sqlite3_finalize(count);
    sqlite3_close(db);
    return rows;
}

class SQLiteLayer : public testing::Test {
protected:
    std::string File(const char* name = "Messages.db") const { return (dir_.Path() / "MessageLog" / name).string(); }
    vxtest::TempDir dir_;
};

TEST_F(SQLiteLayer, ResultCodeTexts)
{
    EXPECT_EQ(SQLiteResultText(0), "Successful result");
    EXPECT_EQ(SQLiteResultText(5), "The database file is locked");
    EXPECT_EQ(SQLiteResultText(19), "Abort due to contraint violation");
    EXPECT_EQ(SQLiteResultText(26), "File opened that is not a database file");
    EXPECT_EQ(SQLiteResultText(100), "sqlite3_step() has another row ready");
    EXPECT_EQ(SQLiteResultText(101), "sqlite3_step() has finished executing");
    EXPECT_EQ(SQLiteResultText(27), "Unknown SQLite Error Code \"27\"");
    EXPECT_NO_THROW(CheckSQLiteResult(0));
    EXPECT_EQ(Raised([] { CheckSQLiteResult(8); }), "Attempt to write a readonly database");
}

TEST_F(SQLiteLayer, ColumnKindsAndAccessors)
{
    TSQLiteDatabase db(File(), 1000, kKey);
    db.Execute(u"CREATE TABLE t (i INTEGER, b BOOLEAN, r REAL, v VARCHAR (255), x BLOB, l integer, n NUMERIC)");
    db.Execute(u"INSERT INTO t VALUES (?, ?, ?, ?, ?, ?, ?)",
               {std::int64_t(-7), std::int64_t(1), 2.75, WideString(u"\u00e9t\u00e9"), TSQLiteBlob{"ab"},
                std::int64_t(5), -3.9});
    db.Execute(u"INSERT INTO t VALUES (NULL, NULL, NULL, NULL, ?, NULL, NULL)", {TSQLiteBlob{""}});
    auto table = db.Query(u"SELECT *, 1 + 1 AS e, 0.5 AS f, 'z' AS g, NULL AS h FROM t ORDER BY rowid");

    ASSERT_EQ(table->RowCount(), 2u);
    EXPECT_EQ(table->ColumnNames(), (std::vector<std::string>{"I", "B", "R", "V", "X", "L", "N", "E", "F", "G", "H"}));
    const std::vector<int> kinds{1, 1, 2, 3, 4, 3, 2, 1, 2, 3, 3};
    for (int c = 0; c < table->ColumnCount(); ++c)
        EXPECT_EQ(table->ColumnKind(c), kinds[static_cast<std::size_t>(c)]) << c;

    EXPECT_EQ(table->AsInteger(0), -7);
    EXPECT_EQ(table->AsText(0), u"-7");
    EXPECT_EQ(table->AsInteger(6), -3); // truncated toward zero
    EXPECT_DOUBLE_EQ(table->AsFloat(0), -7.0);
    EXPECT_EQ(table->AsTextByName(u"v"), u"\u00e9t\u00e9");
    EXPECT_EQ(table->AsText(2), u"2.75");
    ASSERT_NE(table->AsBlob(4), nullptr);
    EXPECT_EQ(*table->AsBlob(4), "ab");
    EXPECT_EQ(table->AsText(4), u"ab");
    EXPECT_EQ(table->AsText(5), u"5"); // "integer" is not "INTEGER": a text column
    EXPECT_EQ(Raised([&] { table->AsBlob(0); }), "Not a Blob field");
    EXPECT_EQ(Raised([&] { table->AsInteger(3); }), "Not an integer or numeric field");
    EXPECT_EQ(Raised([&] { table->ColumnIndex(u"nope"); }), "Field not found in dataset: nope");

    EXPECT_TRUE(table->Next());
    EXPECT_EQ(table->AsInteger(0), 0);
    EXPECT_EQ(table->AsFloat(2), 0.0);
    EXPECT_EQ(table->AsText(3), u"");
    EXPECT_EQ(table->AsBlob(4), nullptr); // a zero-length blob is absent
    EXPECT_EQ(table->ValueText(0), u"");
    // Next on the last row moves to the end; once more answers false.
    EXPECT_TRUE(table->Next());
    EXPECT_TRUE(table->AtEnd());
    EXPECT_FALSE(table->Next());
    EXPECT_EQ(Raised([&] { table->AsText(0); }), "Table is at End of File");
    EXPECT_TRUE(table->First());
    EXPECT_EQ(table->AsInteger(0), -7);
}

TEST_F(SQLiteLayer, EdgeCases)
{
    TSQLiteDatabase db(File(), 1000, kKey);
    db.Execute(u"CREATE TABLE t (v VARCHAR (255))");
    struct Case {
        const char* rule;
        std::function<std::string()> run;
        std::string expected;
    };
    const std::vector<Case> cases{
        {"an empty result is at its end at once", [&] {
             auto t = db.Query(u"SELECT v FROM t");
             return std::to_string(t->RowCount()) + (t->AtEnd() ? " end" : "") + (t->First() ? " first" : "");
         }, "0 end"},
        {"an accessor of an empty result raises", [&] { return Raised([&] { db.Query(u"SELECT v FROM t")->AsText(0); }); },
         "Table is at End of File"},
        {"a column of an empty result is not found",
         [&] { return Raised([&] { db.Query(u"SELECT v FROM t")->ColumnIndex(u"v"); }); },
         "Field v Not found. Empty dataset"},
        {"a statement that returns rows raises",
         [&] { return Raised([&] { db.Execute(u"SELECT 1"); }).substr(0, 36); }, "sqlite3_step() has another row ready"},
        {"a statement that fails to prepare names itself",
         [&] { return Raised([&] { db.Execute(u"SELEC 1"); }); },
         "SQL error or missing database \"SELEC 1\" : near \"SELEC\": syntax error"},
        {"a query that fails to prepare",
         [&] { return Raised([&] { db.Query(u"SELECT * FROM missing"); }); },
         "Error executing SQL \"SELECT * FROM missing\" : no such table: missing"},
        {"a text is cut at an embedded zero byte",
         [&] { return WideToUtf8(db.Query(u"SELECT CAST(X'610062' AS TEXT) AS v")->AsText(0)); }, "a"},
        {"table names compare exactly, letter case and all",
         [&] {
             return std::to_string(db.TableExists(u"t")) + std::to_string(db.TableExists(u"T")) +
                    std::to_string(db.TableExists(u"t'"));
         },
         "100"},
        {"commit with no transaction open", [&] { return Raised([&] { db.Commit(); }); }, ""},
        {"commit ends a transaction", [&] {
             db.Execute(u"BEGIN");
             db.Execute(u"INSERT INTO t VALUES ('x')");
             db.Commit();
             return WideToUtf8(db.Query(u"SELECT count(*) FROM t")->AsText(0));
         }, "1"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.run(), c.expected) << c.rule;
}

TEST_F(SQLiteLayer, EncryptedFileKeepsNoTextInClearAndNeedsItsKey)
{
    {
        TSQLiteDatabase db(File(), 1000, kKey);
        db.Execute(u"CREATE TABLE t (v VARCHAR (255))");
        db.Execute(u"INSERT INTO t VALUES (?)", {WideString(u"secret body text")});
    }
    const std::string bytes = ReadBytes(File());
    EXPECT_EQ(bytes.size() % 1024, 0u);
    EXPECT_EQ(bytes.find("secret body"), std::string::npos);
    EXPECT_EQ(bytes.find("SQLite format 3"), std::string::npos);
    EXPECT_EQ(bytes.find("CREATE TABLE"), std::string::npos);

    int code = 0;
    const std::string message = Raised([&] { TSQLiteDatabase(File(), 1000, "another key"); }, &code);
    EXPECT_EQ(code, 26);
    EXPECT_EQ(message.find("another key"), std::string::npos);
    EXPECT_EQ(ReadBytes(File()), bytes); // a wrong key converts nothing

    TSQLiteDatabase db(File(), 1000, kKey);
    EXPECT_EQ(db.Query(u"SELECT v FROM t")->AsText(0), u"secret body text");
}

// A file refused under the key at hand is left as it is, with the log its
// writer left beside it: a refused connection copies nothing back.
TEST_F(SQLiteLayer, WrongKeyLeavesTheFileAndItsLogAsTheyAre)
{
    const pid_t writer = fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        // Commits that stay in the log: the writer ends without closing.
        TSQLiteDatabase db(File(), 1000, kKey);
        db.Execute(u"CREATE TABLE t (v)");
        db.Execute(u"BEGIN");
        for (int i = 0; i < 60; ++i)
            db.Execute(u"INSERT INTO t VALUES (?)", {Utf8ToWide(std::string(3000, 'l'))});
        db.Commit();
        _exit(0);
    }
    int status = 0;
    waitpid(writer, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const std::string file = ReadBytes(File());
    const std::string log = ReadBytes(File() + "-wal");
    ASSERT_GT(log.size(), file.size());
    for (const std::string& key : {std::string("another key"), std::string(kKey) + "!", std::string(kKey).substr(1)}) {
        int code = 0;
        Raised([&] { TSQLiteDatabase(File(), 1000, key); }, &code);
        EXPECT_EQ(code, 26) << key;
        EXPECT_TRUE(ReadBytes(File()) == file) << key;
        EXPECT_TRUE(ReadBytes(File() + "-wal") == log) << key;
        EXPECT_FALSE(fs::exists(File() + "-encrypting")) << key;
    }
    TSQLiteDatabase db(File(), 1000, kKey);
    EXPECT_EQ(db.Query(u"SELECT count(*) FROM t")->AsInteger(0), 60);
}

TEST_F(SQLiteLayer, EmptyPasswordSetsNoKey)
{
    {
        TSQLiteDatabase db(File(), 1000, "");
        db.Execute(u"CREATE TABLE t (v VARCHAR (255))");
        db.Execute(u"INSERT INTO t VALUES ('plain words')");
        EXPECT_EQ(db.Query(u"PRAGMA synchronous")->AsInteger(0), 1);
        EXPECT_EQ(db.Query(u"PRAGMA temp_store")->AsInteger(0), 2);
    }
    const std::string bytes = ReadBytes(File());
    EXPECT_EQ(bytes.rfind("SQLite format 3", 0), 0u);
    EXPECT_NE(bytes.find("plain words"), std::string::npos);
}

TEST_F(SQLiteLayer, PlainFileIsEncryptedUnderTheKey)
{
    {
        TSQLiteDatabase db(File(), 1000, "");
        db.Execute(u"CREATE TABLE t (id INTEGER PRIMARY KEY AUTOINCREMENT, v VARCHAR (255))");
        for (int i = 0; i < 100; ++i)
            db.Execute(u"INSERT INTO t (v) VALUES (?)", {WideString(u"plain row")});
    }
    {
        TSQLiteDatabase db(File(), 1000, kKey);
        EXPECT_EQ(db.Query(u"SELECT count(*) FROM t")->AsInteger(0), 100);
        db.Execute(u"INSERT INTO t (v) VALUES ('after')");
        EXPECT_EQ(db.Query(u"SELECT max(id) FROM t")->AsInteger(0), 101); // AUTOINCREMENT state kept
    }
    EXPECT_EQ(RowsAsBefore(File(), kKey), 101); // an older build's file: its pages stay 1 KiB
    EXPECT_EQ(ReadBytes(File()).find("plain row"), std::string::npos);
    EXPECT_FALSE(fs::exists(File() + "-encrypting"));
    int code = 0;
    Raised([&] { TSQLiteDatabase(File(), 1000, "other"); }, &code);
    EXPECT_EQ(code, 26);
    Raised([&] { TSQLiteDatabase(File(), 1000, "").Query(u"SELECT * FROM t"); }, &code);
    EXPECT_EQ(code, 26);
}

TEST_F(SQLiteLayer, StoreFilesAreReadableByTheirUserOnly)
{
    const auto mode = [](const std::string& path) { return fs::status(path).permissions() & fs::perms::all; };
    // New, keyed or not; one written open before; one encrypted anew.
    { TSQLiteDatabase db(File(), 1000, kKey); db.Execute(u"CREATE TABLE t (v)"); }
    EXPECT_EQ(mode(File()), fs::perms::owner_read | fs::perms::owner_write);
    { TSQLiteDatabase db(File("plain.db"), 1000, ""); db.Execute(u"CREATE TABLE t (v)"); }
    EXPECT_EQ(mode(File("plain.db")), fs::perms::owner_read | fs::perms::owner_write);
    fs::permissions(File("plain.db"), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                          fs::perms::others_read);
    { TSQLiteDatabase db(File("plain.db"), 1000, kKey); EXPECT_EQ(db.Query(u"SELECT count(*) FROM t")->AsInteger(0), 0); }
    EXPECT_EQ(mode(File("plain.db")), fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(SQLiteLayer, BusyPlainFileIsLeftAsItIs)
{
    TSQLiteDatabase holder(File(), 1000, "");
    holder.Execute(u"CREATE TABLE t (v VARCHAR (255))");
    holder.Execute(u"BEGIN EXCLUSIVE");
    holder.Execute(u"INSERT INTO t VALUES ('held')");
    int code = 0;
    Raised([&] { TSQLiteDatabase(File(), 50, kKey); }, &code);
    EXPECT_EQ(code, 5);
    holder.Commit();
    EXPECT_NE(ReadBytes(File()).find("held"), std::string::npos);
    EXPECT_FALSE(fs::exists(File() + "-encrypting"));
}

// A conversion killed midway leaves the plain file whole; the next open converts it.
TEST_F(SQLiteLayer, ConversionKilledMidwayKeepsTheOldFile)
{
    const std::string row(2000, 'r');
    {
        TSQLiteDatabase db(File(), 1000, "");
        db.Execute(u"CREATE TABLE t (v VARCHAR (255))");
        db.Execute(u"BEGIN");
        for (int i = 0; i < 2000; ++i)
            db.Execute(u"INSERT INTO t VALUES (?)", {Utf8ToWide(row)});
        db.Commit();
    }
    const std::string before = ReadBytes(File());
    ASSERT_GT(before.size(), 2u << 20);
    // The child may write no file past 1 MiB: the kernel kills it (SIGXFSZ)
    // at the write that would, midway through the encrypted copy.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const rlimit noCore{0, 0};
        const rlimit size{1 << 20, 1 << 20};
        setrlimit(RLIMIT_CORE, &noCore);
        setrlimit(RLIMIT_FSIZE, &size);
        try {
            TSQLiteDatabase db(File(), 1000, kKey);
        } catch (...) {
        }
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the conversion ended before it could be interrupted";
    EXPECT_EQ(WTERMSIG(status), SIGXFSZ);
    const std::string target = File() + "-encrypting";
    EXPECT_TRUE(fs::exists(target));
    EXPECT_EQ(ReadBytes(File()), before);

    TSQLiteDatabase db(File(), 1000, kKey);
    EXPECT_EQ(db.Query(u"SELECT count(*) FROM t")->AsInteger(0), 2000);
    EXPECT_FALSE(fs::exists(target));
}

// A file an earlier build wrote, kept with the sources, keeps opening with
// its key and keeps its 1 KiB pages through new writes, so that build still
// reads it.
TEST_F(SQLiteLayer, FixtureFileKeepsOpening)
{
    const fs::path fixture = fs::path(KELVO_SQLITE_FIXTURES) / "encrypted.db";
    fs::create_directories(fs::path(File()).parent_path());
    fs::copy_file(fixture, File());
    {
        TSQLiteDatabase db(File(), 1000, kKey);
        auto table = db.Query(u"SELECT v, n FROM t ORDER BY rowid");
        ASSERT_EQ(table->RowCount(), 2u);
        EXPECT_EQ(table->AsText(0), u"first \u00fcber \"quoted\"");
        EXPECT_DOUBLE_EQ(table->AsFloat(1), 46000.5);
        EXPECT_EQ(db.Query(u"PRAGMA page_size")->AsInteger(0), 1024);
        db.Execute(u"BEGIN");
        for (int i = 0; i < 300; ++i)
            db.Execute(u"INSERT INTO t (v, n) VALUES (?, ?)", {WideString(u"row written now"), double(i)});
        db.Commit();
    }
    EXPECT_EQ(RowsAsBefore(File(), kKey), 302);
    TSQLiteDatabase db(File(), 1000, kKey);
    EXPECT_EQ(db.Query(u"SELECT count(*) FROM t")->AsInteger(0), 302);
    EXPECT_EQ(db.Query(u"PRAGMA page_size")->AsInteger(0), 1024);
}

// A file made now, or found empty, has 4 KiB pages, and every opening finds
// them again (a wrong key still reads nothing: see above).
TEST_F(SQLiteLayer, NewFileHasLargerPages)
{
    for (const bool foundEmpty : {false, true}) {
        fs::remove_all(fs::path(File()).parent_path());
        if (foundEmpty) {
            fs::create_directories(fs::path(File()).parent_path());
            std::ofstream{File()};
        }
        {
            TSQLiteDatabase db(File(), 1000, kKey);
            db.Execute(u"CREATE TABLE t (v)");
            db.Execute(u"INSERT INTO t VALUES ('new')");
            EXPECT_EQ(db.Query(u"PRAGMA page_size")->AsInteger(0), 4096) << foundEmpty;
        }
        EXPECT_EQ(ReadBytes(File()).size() % 4096, 0u) << foundEmpty;
        EXPECT_EQ(RowsAsBefore(File(), kKey), -1) << foundEmpty;
        TSQLiteDatabase db(File(), 1000, kKey);
        EXPECT_EQ(db.Query(u"PRAGMA page_size")->AsInteger(0), 4096) << foundEmpty;
        EXPECT_EQ(db.Query(u"SELECT v FROM t")->AsText(0), u"new") << foundEmpty;
    }
}

// The write-ahead log of a keyed file is copied back into the file beside the
// commits; it grows past one copy's worth only up to its limit, and a store
// closed while a copy runs keeps every row and leaves no log behind.
TEST_F(SQLiteLayer, WriteAheadLogIsCopiedBackWithinItsLimit)
{
    const WideString row = Utf8ToWide(std::string(3000, 'w'));
    const auto size = [](const std::string& path) {
        std::error_code ec;
        const auto bytes = fs::file_size(path, ec);
        return ec ? std::uintmax_t(0) : bytes;
    };
    constexpr std::int64_t kLimit = 6 << 20;
    std::int64_t rows = 0;
    {
        TSQLiteDatabase db(File(), 1000, kKey);
        db.SetLogLimit(kLimit);
        db.Execute(u"CREATE TABLE t (v)");
        const auto add = [&](int count) {
            db.Execute(u"BEGIN");
            for (int i = 0; i < count; ++i)
                db.Execute(u"INSERT INTO t VALUES (?)", {row});
            db.Commit();
            rows += count;
        };
        // About 5 MiB, past the 1,000 pages of 4 KiB after which a copy is asked for.
        add(1700);
        db.WaitForLogCopy();
        EXPECT_GE(size(File()), std::uintmax_t(4) << 20);
        // Transactions of about 1.5 MiB one after another: the log may grow
        // while copies run, but not past its limit, a copy's worth and a
        // transaction.
        for (int i = 0; i < 20; ++i)
            add(500);
        EXPECT_LE(size(File() + "-wal"), std::uintmax_t(kLimit + (4 << 20) + (2 << 20)));
        add(1700); // a copy asked for just before the close
    }
    EXPECT_FALSE(fs::exists(File() + "-wal"));
    TSQLiteDatabase db(File(), 1000, kKey);
    EXPECT_EQ(db.Query(u"SELECT count(*) FROM t")->AsInteger(0), rows);
    EXPECT_EQ(db.Query(u"PRAGMA integrity_check")->AsText(0), u"ok");
}

// The first transaction after a copy that reached the log's end writes the
// log from its start again. One longer than the whole log was is no less a
// new log: its pages are copied back too, and so are those of the next.
TEST_F(SQLiteLayer, ALogStartedAgainByALongerTransactionIsCopiedBack)
{
    const WideString row = Utf8ToWide(std::string(3000, 'w'));
    TSQLiteDatabase db(File(), 1000, kKey);
    db.Execute(u"CREATE TABLE t (v)");
    std::uintmax_t rows = 0;
    // Each past the 1,000 pages of 4 KiB after which a copy is asked for,
    // and longer than the one before it (a row takes a page).
    for (const int count : {1100, 1300, 1500}) {
        db.Execute(u"BEGIN");
        for (int i = 0; i < count; ++i)
            db.Execute(u"INSERT INTO t VALUES (?)", {row});
        db.Commit();
        rows += count;
        db.WaitForLogCopy();
        EXPECT_GE(fs::file_size(File()), rows * 4096) << count;
    }
}

// The terms of the search index are stored in every user's file: a text
// must give the same bytes as it always did, or rows indexed before are no
// longer found. Each case is read by the tokenizer as the library runs it
// and as the store reads it.
TEST_F(SQLiteLayer, TrigramTermsKeepTheirBytes)
{
    const auto hex = [](std::string_view bytes) {
        std::string out;
        for (const unsigned char c : bytes) {
            char two[3];
            std::snprintf(two, sizeof two, "%02X", c);
            out += two;
        }
        return out;
    };
    struct Case {
        const char* rule;
        std::string text;
        std::vector<std::string> terms; // hex
    };
    using namespace std::string_literals;
    const std::vector<Case> cases{
        {"ASCII letters are folded to lower case", "AbCd", {"616263", "626364"}},
        {"fewer than three characters give none", "ab", {}},
        {"other characters stay as they are, three to a term", "\xC3\x9Cn\xC3\xAF\xE2\x82\xACx",
         {"C39C6EC3AF", "6EC3AFE282AC", "C3AFE282AC78"}},
        {"the text ends at its first NUL", "abc\0def"s, {"616263"}},
        {"a stray continuation byte stands for itself", "\x80" "ab", {"C2806162"}},
        {"a lead byte without its continuation is U+FFFD", "\xC3" "ab", {"EFBFBD6162"}},
        {"a surrogate is U+FFFD", "\xED\xA0\x80" "ab", {"EFBFBD6162"}},
        {"a character past Unicode takes the five-byte form", "\xF4\x90\x80\x80" "ab", {"F8001100006162"}},
        {"a character past the first plane is four bytes", "\xF0\x9F\x98\x80" "AB", {"F09F98806162"}},
    };
    TSQLiteDatabase db(File(), 1000, kKey);
    RegisterTrigramTokenizer(db);
    db.Execute(u"CREATE VIRTUAL TABLE temp.terms USING fts3tokenize(" + Utf8ToWide(kTrigramTokenizer) + u")");
    for (const Case& c : cases) {
        std::vector<std::string> stored;
        for (const std::string& term : TrigramsOf(c.text))
            stored.push_back(hex(term));
        EXPECT_EQ(stored, c.terms) << c.rule;
        std::vector<std::string> library;
        auto rows = db.Query(u"SELECT hex(token) FROM temp.terms WHERE input = CAST(? AS TEXT) ORDER BY position",
                             {TSQLiteBlob{c.text}});
        for (bool more = rows->First(); more && !rows->AtEnd(); more = rows->Next())
            library.push_back(WideToUtf8(rows->AsText(0)));
        EXPECT_EQ(library, c.terms) << c.rule;
    }
}

} // namespace
