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
// exact for any build that writes the table. A table dropped and made again
// by a build that does not know the record loses its triggers with it; that
// log is counted anew the first time its count is asked. A log without a
// kept count is counted by a scan, so answers never depend on the record.
class TVxLogCounts {
public:
    // Makes the side table when missing and learns which logs are kept.
    // A failure leaves every count to a scan for the session.
    void Open(sqlite::TSQLiteDatabase& db) noexcept;
    // A new, empty peer table, kept from the start (inside the transaction
    // that makes it).
    void TableCreated(sqlite::TSQLiteDatabase& db, const std::string& table);
    // The table is about to be dropped (inside the transaction that drops it).
    void TableDropping(sqlite::TSQLiteDatabase& db, const std::string& table);
    // The log's row count: the kept one, or a scan that starts keeping it
    // when no transaction is open (its first count in a file from before).
    std::int64_t Count(sqlite::TSQLiteDatabase& db, const std::string& table);

private:
    std::optional<std::int64_t> Kept(sqlite::TSQLiteDatabase& db, const std::string& table);
    // Counts the table and starts keeping the count, in one transaction.
    std::int64_t Keep(sqlite::TSQLiteDatabase& db, const std::string& table);
    void AddTriggers(sqlite::TSQLiteDatabase& db, const std::string& table);

    bool usable_ = false;
    // Tables whose record and triggers are known to be in the file.
    std::set<std::string> kept_;
};

} // namespace vx::history
