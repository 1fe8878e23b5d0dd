// One open database file of the message store, on SQLCipher: opening with a
// key (and turning a file written without one into an encrypted file),
// statements with bound values, the table test and the commit. Main thread only;
// one object per connection.
#pragma once

#include "kelvo/sqlite/SQLiteResult.h"
#include "platform/text/WideString.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace vx::sqlite {

class TSQLiteTable;
class TSQLiteCheckpointer;

// Bytes bound as a blob.
struct TSQLiteBlob {
    std::string Bytes;
};
// A text bound as it stands, not copied: the text must outlive the run of
// the statement it is bound to.
struct TSQLiteTextRef {
    WideStringView Text;
};
// A value bound to a "?" of a statement, in order.
using TSQLiteParam = std::variant<std::nullptr_t, std::int64_t, double, WideString, TSQLiteBlob, TSQLiteTextRef>;
using TSQLiteParams = std::vector<TSQLiteParam>;

class TSQLiteDatabase;

// A statement kept prepared by a connection, with its text.
struct TSQLiteCached {
    std::string Text;
    sqlite3_stmt* Statement;
};

// A prepared statement: finalised when it goes, or reset and handed back to
// the connection's cache when it came from there.
class TSQLiteStatement {
public:
    TSQLiteStatement() = default;
    explicit TSQLiteStatement(sqlite3_stmt* statement, TSQLiteDatabase* cache = nullptr, std::string text = {});
    TSQLiteStatement(TSQLiteStatement&& other) noexcept
        : statement_(std::exchange(other.statement_, nullptr)), cache_(other.cache_), entry_(std::move(other.entry_)),
          texts_(std::move(other.texts_))
    {
    }
    TSQLiteStatement& operator=(TSQLiteStatement&&) = delete;
    ~TSQLiteStatement();
    sqlite3_stmt* Get() const noexcept { return statement_; }

private:
    friend class TSQLiteDatabase;
    // One taken from the cache: its entry, moved back when it goes.
    TSQLiteStatement(std::list<TSQLiteCached> entry, TSQLiteDatabase* cache) noexcept
        : statement_(entry.front().Statement), cache_(cache), entry_(std::move(entry))
    {
    }

    sqlite3_stmt* statement_ = nullptr;
    TSQLiteDatabase* cache_ = nullptr;
    // The cache's entry for the statement (one element, or none when not cached).
    std::list<TSQLiteCached> entry_;
    // The bound texts in UTF-8, one after another: the statement reads them
    // in place until it is reset, which happens before they go.
    std::unique_ptr<char[]> texts_;
};

class TSQLiteDatabase {
public:
    // Opens (and creates) the file, making its folder first. With a password
    // the file is read with that key; a file that reads only without a key is
    // copied into an encrypted file that replaces it. The password is handed
    // to the library; the only copy kept is the log-copying thread's, wiped
    // once that thread's connection is keyed (or when the file is closed).
    // An empty password sets no key.
    // An encrypted file made now has pages of 4 KiB; every file written
    // before keeps its 1 KiB pages.
    // A keyed file is kept in write-ahead logging, so a commit syncs nothing;
    // the log is copied back into the file on a thread of its own (see
    // TSQLiteCheckpointer), so no commit waits for that copy's syncs either
    // (but one that finds the log past its limit: see SetLogLimit).
    // Raises ESQLiteException; its Code() is 26 when the file cannot be read
    // with the key (or is not a database), 5 when another connection holds it.
    // A file refused is left as it is, and so is the log beside it.
    TSQLiteDatabase(const std::string& fileName, int busyTimeout, std::string password);
    ~TSQLiteDatabase();
    TSQLiteDatabase(const TSQLiteDatabase&) = delete;
    TSQLiteDatabase& operator=(const TSQLiteDatabase&) = delete;

    // Runs the first statement of the text; it must return no rows.
    void Execute(WideStringView statement, const TSQLiteParams& params = {});
    // The same for a statement already in UTF-8 (one run many times need not
    // be converted at each run).
    void Execute(const std::string& statement, const TSQLiteParams& params = {});
    // The whole result of a query, owned by the caller.
    std::unique_ptr<TSQLiteTable> Query(WideStringView statement, const TSQLiteParams& params = {});
    // Whether a table of exactly that name exists. Letter case counts: a name
    // that differs only in case is another table's (SQLite itself would
    // refuse to create it).
    bool TableExists(WideStringView name);
    // Commits the open transaction; nothing when none is open.
    void Commit();
    // Whether a transaction is open.
    bool InTransaction() const noexcept;
    // Runs inside the open transaction just before each COMMIT of it through
    // this object; it must not raise (a failure there is its own to handle).
    void SetBeforeCommit(std::function<void()> hook);
    // Runs after each rollback of a transaction, whatever caused it; it must
    // run no statement. Every hook is dropped when the connection closes.
    void SetAfterRollback(std::function<void()> hook);
    // Runs after each COMMIT through this object that ended its transaction;
    // it may run transactions of its own (during which it is not called
    // again) and must not raise.
    void SetAfterCommit(std::function<void()> hook);
    // The row ID of the row the last insert made.
    std::int64_t LastInsertRowId() const noexcept;
    void SetBusyTimeout(int milliseconds);

    // The version of the encryption in the linked library ("" for plain SQLite).
    std::string CipherVersion();

    // Prepares the first statement of the text and binds the values (the
    // error routine raises on failure, with `head` for a failed prepare).
    TSQLiteStatement Prepare(const std::string& statement, const TSQLiteParams& params, const char* head);
    // Raises ESQLiteException: head, the statement and the library's message
    // when the connection holds an error, else the head alone.
    [[noreturn]] void RaiseLastError(const std::string& head, const std::string& statement, int code);
    sqlite3* Handle() const noexcept { return db_; }

    // Waits until the copy of the write-ahead log into the file that runs
    // beside this connection, if any, has ended.
    void WaitForLogCopy() noexcept;
    // The length, in bytes, past which the log is given pauses in which the
    // copying thread can copy it whole, so that the next transaction writes
    // it from its start again: a commit that finds it longer waits for that
    // thread for at most kLogPause (commits keep coming, each a pause, until
    // a copy reaches the end), and one that finds it half as long again
    // waits until it is copied whole (or copies it itself when that thread
    // cannot).
    void SetLogLimit(std::int64_t bytes) noexcept { logLimit_ = bytes; }
    // Whether the log was past its limit at the last commit and the copying
    // thread is still bringing it back: a commit now would wait for that
    // thread. Work that may as well go on at a later turn asks this first.
    bool LogCopyBehind() noexcept;
    static constexpr std::chrono::milliseconds kLogPause{10};

private:
    friend class TSQLiteStatement;
    // Statements of reading and writing rows are kept prepared for their next
    // run, the most recently used first; the rest are prepared each time.
    // An entry moves between the cache and the statement using it, so a
    // statement run again allocates and copies nothing.
    using Cached = TSQLiteCached;
    static constexpr std::size_t kCachedStatements = 48;
    // The cache's entry for the text (one element), or an empty list.
    std::list<Cached> TakeCached(const std::string& text) noexcept;
    void GiveBack(std::list<Cached>& entry) noexcept;
    void DropCache() noexcept;
    std::list<Cached> cache_;

    void Open(const std::string& fileName, bool readOnly = false);
    void Close() noexcept;
    void ApplyKey(const std::string& password, const char* pageSize);
    // Keys the connection and finds the file's page size: an empty file takes
    // that of new files, one that holds something is read with each size in
    // turn. False when it reads with neither (a wrong key, no database, or
    // a file written without a key).
    bool KeyAndFindPageSize(const std::string& password, bool empty);
    // Reads the file over a read-only connection, with the key (or without
    // one when it is empty), and closes it again: the page size it reads
    // with, or none when it does not read. A read-only connection never
    // writes the file or its log, whatever it finds. Raises for a busy file.
    const char* ProbeKey(const std::string& fileName, const std::string& password);
    void ApplyCipherSettings(const char* schema, const char* pageSize);
    // Turns the file to write-ahead logging where it can (kept in the file);
    // whether the file is in it.
    bool SetWriteAhead();
    // After each commit in write-ahead logging: asks for the log to be
    // copied back once it is long enough.
    void LogWritten(const char* schema, int frames) noexcept;
    void CheckReadable();
    // CheckReadable as an answer: false when the file does not read with the key.
    bool Readable();
    void EncryptPlainFile(const std::string& fileName, const std::string& password);

    sqlite3* db_ = nullptr;
    int busyTimeout_ = 0;
    // The page size the file was read with, in bytes.
    const char* pageSize_ = nullptr;
    // Copies the main file's log back beside this connection (keyed files in
    // write-ahead logging only); gone before the connection closes.
    std::unique_ptr<TSQLiteCheckpointer> checkpointer_;
    // Past 16 MiB the commits wait for the copying thread to reach the
    // log's end: a log that no pass reaches the end of never starts again.
    std::int64_t logLimit_ = std::int64_t(16) << 20;
    // The log's length in pages when its last copy was asked for (0 once it
    // started again), and at the last commit.
    int requested_ = 0;
    int logFrames_ = 0;
    std::function<void()> beforeCommit_;
    std::function<void()> afterRollback_;
    std::function<void()> afterCommit_;
};

// A transaction of its own around a group of statements when none is open
// (else the statements join the open one): rolled back unless committed.
class TSQLiteTransaction {
public:
    explicit TSQLiteTransaction(TSQLiteDatabase& db);
    ~TSQLiteTransaction();
    TSQLiteTransaction(const TSQLiteTransaction&) = delete;
    TSQLiteTransaction& operator=(const TSQLiteTransaction&) = delete;

    // Whether this object began the transaction (so a failure rolls it all back).
    bool Owns() const noexcept { return owns_; }
    void Commit();

private:
    TSQLiteDatabase& db_;
    bool owns_ = false;
};

} // namespace vx::sqlite
