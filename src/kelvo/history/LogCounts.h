// The kept row count of each peer log: a side table beside the peer tables
// that two triggers on each table keep exact through every insert and delete,
// whoever writes the file. Main thread only; one per open store.
#pragma once

#include "kelvo/sqlite/SQLiteDatabase.h"

#include <cstdint>
#include <optional>
#include <set>
#include <string>

namespace vx::history {

// A log's count is kept when its record and both of its triggers are in the
// file: the triggers run in the writer's own transaction, so the record is
// exact for any build that writes the table. Only long logs are kept (a short
// one is counted by a scan as fast), so the triggers stay few: a log is kept
// from the insert that makes it long, or from its first count when it grew
// long before. A table dropped and made again by a build that does not know
// the record loses its triggers with it, and is counted anew. A log without a
// kept count is counted by a scan, so answers never depend on the record.
class TVxLogCounts {
public:
    // Makes the side table when missing and learns which logs are kept.
    // A failure leaves every count to a scan for the session.
    void Open(sqlite::TSQLiteDatabase& db) noexcept;
    // The row `id` was just inserted into the table (inside its transaction):
    // the insert that makes the log long starts keeping its count.
    void RowAdded(sqlite::TSQLiteDatabase& db, const std::string& table, std::int64_t id) noexcept;
    // The table is about to be dropped (inside the transaction that drops it).
    void TableDropping(sqlite::TSQLiteDatabase& db, const std::string& table);
    // The log's row count: the kept one, or a scan (of a long log, one that
    // starts keeping it when no transaction is open).
    std::int64_t Count(sqlite::TSQLiteDatabase& db, const std::string& table);

    // Rows from which a log's count is kept.
    static constexpr std::int64_t kKeptFrom = 4096;

private:
    std::optional<std::int64_t> Kept(sqlite::TSQLiteDatabase& db, const std::string& table);
    // Counts the table and starts keeping the count, in one transaction.
    std::int64_t Keep(sqlite::TSQLiteDatabase& db, const std::string& table);
    void AddTriggers(sqlite::TSQLiteDatabase& db, const std::string& table);
    bool HasTriggers(sqlite::TSQLiteDatabase& db, const std::string& table);

    bool usable_ = false;
    // Tables whose record and triggers are known to be in the file.
    std::set<std::string> kept_;
    // Tables kept inside a transaction of a caller's, not looked at since.
    std::set<std::string> joined_;
};

} // namespace vx::history
