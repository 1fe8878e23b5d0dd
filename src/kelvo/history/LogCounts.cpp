// Keeping each peer log's row count in a side table through its triggers,
// and answering a log's count from it. Main thread only.
#include "kelvo/history/LogCounts.h"

#include "VxCommon/VxDebug.h"
#include "kelvo/history/MessageStore.h"
#include "kelvo/sqlite/SQLiteTable.h"

#include <string_view>

namespace vx::history {

using namespace sqlite;

namespace {

// The names hold a blank, which no peer table's name does.
constexpr const char16_t* kCounts = u"\"kelvo counts\"";
constexpr std::string_view kAddedPrefix = "kelvo rows+ ";
constexpr std::string_view kRemovedPrefix = "kelvo rows- ";

WideString TriggerName(std::string_view prefix, const std::string& table)
{
    // Built by appending: GCC 12 at -O3 warns (wrongly) of overlapping copies in u"\"" + WideString.
    WideString name = u"\"";
    name.append(Utf8ToWide(std::string(prefix) + table)).append(u"\"");
    return name;
}

} // namespace

void TVxLogCounts::Open(TSQLiteDatabase& db) noexcept
{
    usable_ = false;
    kept_.clear();
    joined_.clear();
    try {
        // Made before anything else: a trigger left without this table
        // would fail every write of its log. "Rows" takes no constraint: a
        // check the trigger's update could fail would give every insert of a
        // message a statement journal, each page of it encrypted.
        db.Execute(u"create table if not exists " + WideString(kCounts) +
                   u" (\"Name\" TEXT PRIMARY KEY NOT NULL, \"Rows\" INTEGER)");
        std::set<std::string> triggers;
        {
            TSQLiteTable rows(db, u"select name from sqlite_master where type = 'trigger' and name like 'kelvo rows%'");
            for (bool more = rows.First(); more && !rows.AtEnd(); more = rows.Next())
                triggers.insert(WideToUtf8(rows.AsText(0)));
        }
        TSQLiteTable records(db, u"select \"Name\" from " + WideString(kCounts));
        for (bool more = records.First(); more && !records.AtEnd(); more = records.Next()) {
            std::string table = WideToUtf8(records.AsText(0));
            if (triggers.contains(std::string(kAddedPrefix) + table) && triggers.contains(std::string(kRemovedPrefix) + table))
                kept_.insert(std::move(table));
        }
        usable_ = true;
    } catch (const std::exception& e) {
        DebugMsg(kDebugError, "the message logs are counted without their kept counts: %s", e.what());
    }
}

void TVxLogCounts::AddTriggers(TSQLiteDatabase& db, const std::string& table)
{
    // The table's name holds no quote, so it stands in the literal as it is.
    const WideString quoted = QuotedTable(table);
    const WideString name = Utf8ToWide(table);
    const auto body = [&](const char16_t* sign) {
        return u" begin update " + WideString(kCounts) + u" set \"Rows\" = \"Rows\" " + sign + u" 1 where \"Name\" = '" +
               name + u"'; end";
    };
    db.Execute(u"create trigger if not exists " + TriggerName(kAddedPrefix, table) + u" after insert on " + quoted +
               body(u"+"));
    db.Execute(u"create trigger if not exists " + TriggerName(kRemovedPrefix, table) + u" after delete on " + quoted +
               body(u"-"));
}

void TVxLogCounts::RowAdded(TSQLiteDatabase& db, const std::string& table, std::int64_t id) noexcept
{
    // IDs only grow: the row numbered at the mark is added once (a log that
    // passed it under an older build is kept from its next count).
    if (!usable_ || id != kKeptFrom || kept_.contains(table) || joined_.contains(table))
        return;
    try {
        Keep(db, table);
    } catch (const std::exception& e) {
        // The log works without it: its count is read by a scan.
        DebugMsg(kDebugError, "the count of the message log %s is not kept: %s", table.c_str(), e.what());
    }
}

void TVxLogCounts::TableDropping(TSQLiteDatabase& db, const std::string& table)
{
    if (!usable_)
        return;
    kept_.erase(table);
    joined_.erase(table);
    try {
        db.Execute(u"delete from " + WideString(kCounts) + u" where \"Name\" = ?", {Utf8ToWide(table)});
    } catch (const ESQLiteException& e) {
        // A record left behind is replaced when the log is made again.
        DebugMsg(kDebugError, "the count of the message log %s stays behind: %s", table.c_str(), e.what());
    }
}

std::optional<std::int64_t> TVxLogCounts::Kept(TSQLiteDatabase& db, const std::string& table)
{
    TSQLiteTable row(db, u"select \"Rows\" from " + WideString(kCounts) + u" where \"Name\" = ?", {Utf8ToWide(table)});
    if (row.RowCount() == 0)
        return std::nullopt;
    return row.AsInteger(0);
}

std::int64_t TVxLogCounts::Keep(TSQLiteDatabase& db, const std::string& table)
{
    TSQLiteTransaction transaction(db);
    TSQLiteTable count(db, u"select count(*) from " + QuotedTable(table));
    const std::int64_t rows = count.AsInteger(0);
    db.Execute(u"insert or replace into " + WideString(kCounts) + u" (\"Name\", \"Rows\") values (?, ?)",
               {Utf8ToWide(table), rows});
    AddTriggers(db, table);
    // Made inside a transaction of the caller's, they may yet be rolled back
    // (to a record a table of the same name left behind): looked at again
    // before the record is believed.
    (transaction.Owns() ? kept_ : joined_).insert(table);
    transaction.Commit();
    return rows;
}

bool TVxLogCounts::HasTriggers(TSQLiteDatabase& db, const std::string& table)
{
    TSQLiteTable found(db, u"select count(*) from sqlite_master where type = 'trigger' and name in (?, ?)",
                       {Utf8ToWide(std::string(kAddedPrefix) + table), Utf8ToWide(std::string(kRemovedPrefix) + table)});
    return found.AsInteger(0) == 2;
}

std::int64_t TVxLogCounts::Count(TSQLiteDatabase& db, const std::string& table)
{
    if (usable_ && !db.InTransaction() && joined_.erase(table) > 0 && HasTriggers(db, table))
        kept_.insert(table);
    if (usable_ && kept_.contains(table)) {
        // A record rolled back with the transaction that made it is gone.
        if (const std::optional<std::int64_t> rows = Kept(db, table))
            return *rows;
        kept_.erase(table);
    }
    // A short log is counted as fast as its record is read. Inside another
    // transaction the keeping would be undone with it.
    if (usable_ && !db.InTransaction()) {
        TSQLiteTable last(db, u"select max(ID) from " + QuotedTable(table));
        if (last.AsInteger(0) < kKeptFrom) {
            TSQLiteTable count(db, u"select count(*) from " + QuotedTable(table));
            return count.AsInteger(0);
        }
        try {
            return Keep(db, table);
        } catch (const ESQLiteException& e) {
            DebugMsg(kDebugError, "the count of the message log %s is not kept: %s", table.c_str(), e.what());
        }
    }
    TSQLiteTable count(db, u"select count(*) from " + QuotedTable(table));
    return count.AsInteger(0);
}

} // namespace vx::history
