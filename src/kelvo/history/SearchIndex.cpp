// Keeping the body search's index beside the peer tables, building it in
// committed steps, and narrowing a LIKE search through it. Main thread only.
#include "kelvo/history/SearchIndex.h"

#include "VxCommon/VxDebug.h"
#include "kelvo/history/MessageStore.h"
#include "kelvo/sqlite/SQLiteTable.h"
#include "kelvo/sqlite/SQLiteTrigram.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <set>

namespace vx::history {

using namespace sqlite;

namespace {

// The names hold a blank, which no peer table's name does.
constexpr const char16_t* kIndex = u"\"kelvo search\"";
// The full-text table keeps its words in segments, and merges a level of
// them whole once it holds 16, inside the transaction that made the 16th:
// near 70,000 messages one message's commit waited seconds for that. After
// each commit that wrote to the index, steps of merging run in a transaction
// of their own, so no level reaches 16. A step merges the oldest 8 segments
// of the lowest level that holds as many up to the end of one written block
// (a word's whole list of rows, for a word in many rows); steps follow one
// another until one finds nothing to merge or kMergeTime has passed, so a
// commit waits for a few blocks at most.
constexpr const char* kMergeStep = "insert into \"kelvo search\" (\"kelvo search\") values ('merge=1,8')";
constexpr auto kMergeTime = std::chrono::milliseconds(4);
// A step finds no end when the segments it merges hold only rows taken out
// again and no level lies above theirs: the library then writes nothing and
// starts the same step over, forever. A step may run this many of the
// library's instructions (one takes some hundreds); past them it is stopped,
// and the index merged whole once, which drops those segments.
constexpr int kMergeBudget = 50000;
constexpr int kMergeBudgetGrain = 100;
constexpr const char* kMergeWhole = "insert into \"kelvo search\" (\"kelvo search\") values ('optimize')";
// The rows leaving the index, held for the statement that takes them out.
constexpr const char16_t* kLeaving = u"\"kelvo search old\"";
constexpr const char16_t* kLogs = u"\"kelvo search logs\"";
constexpr const char* kTriggerPrefix = "kelvo search ";
// Every table the index is made of, its own and the full-text table's.
constexpr const char* kParts[] = {"kelvo search", "kelvo search_segments", "kelvo search_segdir",
                                  "kelvo search old", "kelvo search logs"};

// A document of the index is a row of a log: the log's number above these
// bits, the row's ID below them.
constexpr int kIdBits = 40;
constexpr std::int64_t kMaxId = (std::int64_t(1) << kIdBits) - 1;
std::int64_t Base(std::int64_t log) { return log << kIdBits; }

// Rows indexed per committed step of a build.
constexpr std::int64_t kBuildStep = 10000;
// Bytes of held rows that are indexed without waiting for the commit.
constexpr std::size_t kMaxHeldBytes = 1 << 20;
constexpr std::size_t kHeldRowBytes = 64; // beside each body

WideString TriggerName(const std::string& table) { return u"\"" + Utf8ToWide(kTriggerPrefix + table) + u"\""; }

std::int64_t MaxId(TSQLiteDatabase& db, const std::string& table)
{
    TSQLiteTable max(db, u"select max(\"ID\") from " + QuotedTable(table));
    return max.AsInteger(0);
}

// A total of rows as the progress reports it, which counts in 32 bits.
std::int32_t Scaled(std::int64_t value, std::int64_t total)
{
    constexpr std::int64_t kLimit = 0x7FFFFFFF;
    if (total <= kLimit)
        return static_cast<std::int32_t>(value);
    return static_cast<std::int32_t>(value / (total / kLimit + 1));
}

} // namespace

bool IsIndexFault(const ESQLiteException& e) noexcept
{
    switch (e.Code()) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
    case SQLITE_NOMEM:
    case SQLITE_IOERR:
    case SQLITE_FULL:
    case SQLITE_INTERRUPT:
    case SQLITE_CANTOPEN:
    case SQLITE_READONLY:
        return false;
    default:
        return true;
    }
}

void TVxSearchIndex::Open(TSQLiteDatabase& db, const std::vector<std::string>& tables,
                          const TVxSearchIndexProgress& progress)
{
    usable_ = false;
    held_.clear();
    heldBytes_ = 0;
    // Rows held are indexed inside their own transaction, and forgotten with it.
    db.SetBeforeCommit([this, &db] { Flush(db); });
    db.SetAfterRollback([this] {
        held_.clear();
        heldBytes_ = 0;
    });
    db.SetAfterCommit([this, &db] { Merge(db); });
    mergeDue_ = false;
    try {
        RegisterTrigramTokenizer(db);
        if (!Intact(db))
            Recreate(db);
        TSQLiteTransaction transaction(db);
        std::set<std::string> triggers;
        {
            TSQLiteTable rows(db, u"select name from sqlite_master where type = 'trigger'");
            for (bool more = rows.First(); more && !rows.AtEnd(); more = rows.Next())
                triggers.insert(WideToUtf8(rows.AsText(0)));
        }
        struct Row {
            std::int64_t Indexed;
            bool Done, Stale;
        };
        std::map<std::string, Row> states;
        {
            TSQLiteTable rows(db, u"select \"Name\", \"Indexed\", \"Done\", \"Stale\" from " + WideString(kLogs));
            for (bool more = rows.First(); more && !rows.AtEnd(); more = rows.Next())
                states[WideToUtf8(rows.AsText(0))] = Row{rows.AsInteger(1), rows.AsInteger(2) != 0, rows.AsInteger(3) != 0};
        }
        for (const std::string& table : tables) {
            const auto state = states.find(table);
            // No record, no trigger (the table was made anew elsewhere) or an
            // update made elsewhere: the log is indexed anew.
            if (state == states.end() || state->second.Stale || !triggers.contains(kTriggerPrefix + table)) {
                Register(db, table, false);
            } else if (state->second.Done && MaxId(db, table) > state->second.Indexed) {
                // Rows added elsewhere after the last indexed one.
                db.Execute(u"update " + WideString(kLogs) + u" set \"Done\" = 0 where \"Name\" = ?",
                           {Utf8ToWide(table)});
            }
            if (state != states.end())
                states.erase(state);
        }
        for (const auto& [name, state] : states)
            db.Execute(u"delete from " + WideString(kLogs) + u" where \"Name\" = ?", {Utf8ToWide(name)});
        transaction.Commit();
        usable_ = true;
    } catch (const std::exception& e) {
        DebugMsg(kDebugError, "the message search index cannot be used: %s", e.what());
        return;
    }
    try {
        Build(db, progress);
    } catch (const ESQLiteException& e) {
        DebugMsg(kDebugError, "building the message search index failed: %s", e.what());
        if (IsIndexFault(e))
            Broken(db);
    }
}

bool TVxSearchIndex::Intact(TSQLiteDatabase& db)
{
    try {
        for (const char* part : kParts) {
            if (!db.TableExists(Utf8ToWide(part)))
                return false;
        }
        TSQLiteTable logs(db, u"select \"Log\", \"Name\", \"Indexed\", \"Done\", \"Stale\" from " + WideString(kLogs) +
                                  u" limit 0");
        TSQLiteTable leaving(db, u"select \"docid\", \"Body\" from " + WideString(kLeaving) + u" limit 0");
        // A full-text table whose parts are damaged fails its first read.
        TSQLiteTable probe(db, u"select count(*) from " + WideString(kIndex) + u" where " + kIndex + u" match ?",
                           {WideString(u"\"kelvo\"")});
        return true;
    } catch (const ESQLiteException& e) {
        DebugMsg(kDebugError, "the message search index is damaged and is built anew: %s", e.what());
        return false;
    }
}

void TVxSearchIndex::Recreate(TSQLiteDatabase& db)
{
    TSQLiteTransaction transaction(db);
    // The triggers first: each names the table of records.
    std::vector<std::string> triggers;
    {
        TSQLiteTable rows(db, u"select name from sqlite_master where type = 'trigger'");
        for (bool more = rows.First(); more && !rows.AtEnd(); more = rows.Next()) {
            const std::string name = WideToUtf8(rows.AsText(0));
            if (name.starts_with(kTriggerPrefix))
                triggers.push_back(name);
        }
    }
    for (const std::string& name : triggers)
        db.Execute(u"drop trigger if exists " + TriggerName(name.substr(std::string_view(kTriggerPrefix).size())));
    db.Execute(u"drop table if exists " + WideString(kIndex));
    // Parts a damaged full-text table may leave behind.
    for (const char16_t* part : {u"\"kelvo search_segments\"", u"\"kelvo search_segdir\"", u"\"kelvo search_docsize\"",
                                 u"\"kelvo search_stat\"", u"\"kelvo search_content\""})
        db.Execute(u"drop table if exists " + WideString(part));
    db.Execute(u"drop table if exists " + WideString(kLeaving));
    db.Execute(u"drop table if exists " + WideString(kLogs));
    db.Execute(u"create table " + WideString(kLogs) +
               u" (\"Log\" INTEGER PRIMARY KEY AUTOINCREMENT, \"Name\" TEXT NOT NULL UNIQUE, "
               u"\"Indexed\" INTEGER, \"Done\" INTEGER, \"Stale\" INTEGER)");
    db.Execute(u"create table " + WideString(kLeaving) + u" (\"docid\" INTEGER PRIMARY KEY, \"Body\")");
    // The full-text table keeps no copy of the bodies: what it must read back
    // to take a row out is put in the table of leaving rows first.
    db.Execute(u"create virtual table " + WideString(kIndex) + u" using fts4(\"Body\", tokenize=" +
               Utf8ToWide(kTrigramTokenizer) + u", content=" + kLeaving + u", matchinfo=fts3)");
    transaction.Commit();
}

void TVxSearchIndex::Register(TSQLiteDatabase& db, const std::string& table, bool done)
{
    const WideString name = Utf8ToWide(table);
    db.Execute(u"delete from " + WideString(kLogs) + u" where \"Name\" = ?", {name});
    db.Execute(u"insert into " + WideString(kLogs) +
                   u" (\"Name\", \"Indexed\", \"Done\", \"Stale\") values (?, 0, ?, 0)",
               {name, std::int64_t(done ? 1 : 0)});
    // A build without the index that rewrites a body leaves this mark, and
    // the log is indexed anew at the next opening. (The table's name holds
    // no quote, so it stands in the literal as it is.)
    db.Execute(u"create trigger if not exists " + TriggerName(table) + u" after update of \"Body\" on " +
               QuotedTable(table) + u" begin update " + kLogs + u" set \"Stale\" = 1 where \"Name\" = '" + name +
               u"'; end");
}

std::optional<TVxSearchIndex::LogState> TVxSearchIndex::StateOf(TSQLiteDatabase& db, const std::string& table)
{
    TSQLiteTable row(db,
                     u"select \"Log\", \"Indexed\", \"Done\", \"Stale\" from " + WideString(kLogs) + u" where \"Name\" = ?",
                     {Utf8ToWide(table)});
    if (row.RowCount() == 0)
        return std::nullopt;
    return LogState{row.AsInteger(0), row.AsInteger(1), row.AsInteger(2) != 0 && row.AsInteger(3) == 0};
}

void TVxSearchIndex::Build(TSQLiteDatabase& db, const TVxSearchIndexProgress& progress)
{
    struct Pending {
        std::string Table;
        std::int64_t Log, Indexed, Max;
    };
    std::vector<Pending> pending;
    std::int64_t total = 0;
    {
        TSQLiteTable rows(db, u"select \"Name\", \"Log\", \"Indexed\" from " + WideString(kLogs) +
                                  u" where \"Done\" = 0 order by \"Log\"");
        for (bool more = rows.First(); more && !rows.AtEnd(); more = rows.Next()) {
            Pending p{WideToUtf8(rows.AsText(0)), rows.AsInteger(1), rows.AsInteger(2), 0};
            p.Max = MaxId(db, p.Table);
            if (p.Max > kMaxId) {
                DebugMsg(kDebugError, "the message log %s is searched without the index", p.Table.c_str());
                continue;
            }
            total += std::max<std::int64_t>(0, p.Max - p.Indexed);
            pending.push_back(std::move(p));
        }
    }
    if (pending.empty())
        return;
    DebugMsg(kDebugNormal, "building the message search index: %lld rows", static_cast<long long>(total));
    std::int64_t position = 0;
    WordBool cancel = VARIANT_FALSE;
    if (progress)
        progress(0, Scaled(total, total), cancel);
    for (const Pending& p : pending) {
        const WideString table = QuotedTable(p.Table);
        std::int64_t indexed = p.Indexed;
        for (bool last = false; !last && !cancel;) {
            TSQLiteTransaction step(db);
            // The step ends at the ID kBuildStep rows on, or at the last row.
            TSQLiteTable upper(db, u"select \"ID\" from " + table + u" where \"ID\" > ? order by \"ID\" limit 1 offset ?",
                               {indexed, std::int64_t(kBuildStep - 1)});
            last = upper.RowCount() == 0;
            const std::int64_t to = last ? std::max(indexed, MaxId(db, p.Table)) : upper.AsInteger(0);
            if (to > kMaxId)
                break;
            db.Execute(u"insert into " + WideString(kIndex) + u" (docid, \"Body\") select ? + \"ID\", \"Body\" from " +
                           table + u" where \"ID\" > ? and \"ID\" <= ?",
                       {Base(p.Log), indexed, to});
            db.Execute(u"update " + WideString(kLogs) + u" set \"Indexed\" = ?, \"Done\" = ? where \"Log\" = ?",
                       {to, std::int64_t(last ? 1 : 0), p.Log});
            mergeDue_ = true;
            step.Commit();
            position += to - indexed;
            indexed = to;
            if (progress)
                progress(Scaled(std::min(position, total), total), Scaled(total, total), cancel);
        }
        if (cancel) {
            DebugMsg(kDebugNormal, "building the message search index was stopped; it goes on at the next login");
            return;
        }
    }
    DebugMsg(kDebugNormal, "the message search index is built");
}

void TVxSearchIndex::TableCreated(TSQLiteDatabase& db, const std::string& table)
{
    if (usable_)
        Register(db, table, true);
}

void TVxSearchIndex::RowAdded(TSQLiteDatabase& db, const std::string& table, std::int64_t id,
                              const WideString& body)
{
    if (!usable_)
        return;
    const auto held = held_.find(table);
    if (held != held_.end()) {
        if (id == held->second.Last + 1 && id <= kMaxId) {
            heldBytes_ += held->second.Add(id, body) + kHeldRowBytes;
            held->second.Last = id;
            if (heldBytes_ > kMaxHeldBytes)
                WriteHeld(db);
            return;
        }
        // Not the next row: what is held goes in first, and the log's state decides.
        WriteHeld(db);
    }
    const std::optional<LogState> state = StateOf(db, table);
    if (!state || !state->Done)
        return;
    // Rows between the last indexed one and this one, added meanwhile by a
    // build without the index, are indexed at the next opening.
    bool gap = id > kMaxId;
    if (!gap && id > state->Indexed + 1) {
        TSQLiteTable between(db, u"select 1 from " + QuotedTable(table) + u" where \"ID\" > ? and \"ID\" < ? limit 1",
                             {state->Indexed, id});
        gap = between.RowCount() > 0;
    }
    if (gap) {
        db.Execute(u"update " + WideString(kLogs) + u" set \"Done\" = 0 where \"Log\" = ?", {state->Log});
        return;
    }
    Held& rows = held_[table];
    rows.Log = state->Log;
    rows.Last = id;
    heldBytes_ += rows.Add(id, body) + kHeldRowBytes;
    if (heldBytes_ > kMaxHeldBytes)
        WriteHeld(db);
}

std::size_t TVxSearchIndex::Held::Add(std::int64_t id, const WideString& body)
{
    // Written in place: at most three bytes a UTF-16 unit.
    const std::size_t at = Text.size();
    Text.resize(at + body.size() * 3);
    const std::size_t bytes = WideToUtf8Into(body, Text.data() + at);
    Text.resize(at + bytes);
    Rows.push_back(Row{id, at, bytes});
    return bytes;
}

void TVxSearchIndex::WriteHeld(TSQLiteDatabase& db)
{
    // Taken first: a failure leaves nothing held twice.
    const std::map<std::string, Held> held = std::exchange(held_, {});
    heldBytes_ = 0;
    mergeDue_ = true;
    // One row per run of the statement: one that needs a statement journal
    // has the full-text table write out what it holds, a segment per run.
    const std::string text = "insert into " + WideToUtf8(kIndex) + " (docid, \"Body\") values (?, ?)";
    TSQLiteStatement insert = db.Prepare(text, {}, nullptr);
    sqlite3_stmt* statement = insert.Get();
    for (const auto& [table, rows] : held) {
        const std::int64_t base = Base(rows.Log);
        for (const Held::Row& row : rows.Rows) {
            sqlite3_bind_int64(statement, 1, base + row.Id);
            sqlite3_bind_text(statement, 2, rows.Text.data() + row.At, static_cast<int>(row.Bytes), SQLITE_STATIC);
            const int rc = sqlite3_step(statement);
            sqlite3_reset(statement);
            if (rc != SQLITE_DONE)
                db.RaiseLastError(SQLiteResultText(rc), text, rc);
        }
        db.Execute(u"update " + WideString(kLogs) + u" set \"Indexed\" = ? where \"Log\" = ? and \"Indexed\" < ?",
                   {rows.Last, rows.Log, rows.Last});
    }
    sqlite3_clear_bindings(statement);
}

void TVxSearchIndex::Merge(TSQLiteDatabase& db) noexcept
{
    if (!usable_ || !mergeDue_ || db.InTransaction())
        return;
    mergeDue_ = false;
    // A step stopped midway rolls back its whole transaction, which is why
    // the steps have one of their own.
    const auto start = std::chrono::steady_clock::now();
    int budget = 0;
    bool stopped = false;
    try {
        TSQLiteTransaction steps(db);
        sqlite3_progress_handler(
            db.Handle(), kMergeBudgetGrain, +[](void* left) { return --*static_cast<int*>(left) < 0 ? 1 : 0; }, &budget);
        struct Unhook {
            sqlite3* db;
            ~Unhook() { sqlite3_progress_handler(db, 0, nullptr, nullptr); }
        } unhook{db.Handle()};
        for (;;) {
            budget = kMergeBudget / kMergeBudgetGrain;
            const int changes = sqlite3_total_changes(db.Handle());
            try {
                db.Execute(kMergeStep);
            } catch (const ESQLiteException& e) {
                if (e.Code() != SQLITE_INTERRUPT)
                    throw;
                stopped = true;
                break;
            }
            // The command itself counts as one change: a step that merged
            // nothing made no other.
            if (sqlite3_total_changes(db.Handle()) - changes <= 1 ||
                std::chrono::steady_clock::now() - start >= kMergeTime)
                break;
        }
        if (!stopped)
            steps.Commit();
    } catch (const ESQLiteException& e) {
        // A busy file leaves the merging to the next commit.
        DebugMsg(kDebugError, "merging the message search index failed: %s", e.what());
        if (IsIndexFault(e))
            Broken(db);
        return;
    }
    if (!stopped)
        return;
    DebugMsg(kDebugNormal, "the message search index holds segments of rows taken out only: it is merged whole");
    try {
        TSQLiteTransaction whole(db);
        db.Execute(kMergeWhole);
        whole.Commit();
    } catch (const ESQLiteException& e) {
        DebugMsg(kDebugError, "merging the message search index failed: %s", e.what());
        if (IsIndexFault(e))
            Broken(db);
    }
}

void TVxSearchIndex::Flush(TSQLiteDatabase& db) noexcept
{
    if (held_.empty())
        return;
    if (!usable_) {
        held_.clear();
        heldBytes_ = 0;
        return;
    }
    try {
        WriteHeld(db);
    } catch (const std::exception& e) {
        // The messages are stored all the same; searches scan until the
        // index is built anew at the next opening.
        DebugMsg(kDebugError, "the message search index failed: %s", e.what());
        Broken(db);
    }
}

TVxLeavingRows TVxSearchIndex::RowsLeaving(TSQLiteDatabase& db, const std::string& table,
                                          const WideString& condition, const TSQLiteParams& params)
{
    TVxLeavingRows leaving;
    Flush(db);
    if (!usable_)
        return leaving;
    TSQLiteTable row(db, u"select \"Log\", \"Indexed\", \"Stale\" from " + WideString(kLogs) + u" where \"Name\" = ?",
                     {Utf8ToWide(table)});
    if (row.RowCount() == 0)
        return leaving;
    leaving.Kept = true;
    mergeDue_ = true;
    leaving.Log = row.AsInteger(0);
    leaving.WasStale = row.AsInteger(2) != 0;
    const std::int64_t base = Base(leaving.Log);
    TSQLiteParams values{base};
    values.insert(values.end(), params.begin(), params.end());
    values.emplace_back(row.AsInteger(1));
    db.Execute(u"insert into " + WideString(kLeaving) + u" (\"docid\", \"Body\") select ? + \"ID\", \"Body\" from " +
                   QuotedTable(table) + u" where" + (condition.empty() ? u"" : condition + u" and") + u" (\"ID\" <= ?)",
               values);
    {
        TSQLiteTable ids(db, u"select \"docid\" - ? from " + WideString(kLeaving), {base});
        leaving.Ids.reserve(ids.RowCount());
        for (bool more = ids.First(); more && !ids.AtEnd(); more = ids.Next())
            leaving.Ids.push_back(ids.AsInteger(0));
    }
    db.Execute(u"delete from " + WideString(kIndex) + u" where docid in (select \"docid\" from " + kLeaving + u")");
    db.Execute(u"delete from " + WideString(kLeaving));
    return leaving;
}

void TVxSearchIndex::RowsBack(TSQLiteDatabase& db, const std::string& table, const TVxLeavingRows& leaving)
{
    if (!usable_ || !leaving.Kept)
        return;
    const WideString insert = u"insert into " + WideString(kIndex) + u" (docid, \"Body\") select ? + \"ID\", \"Body\" from " +
                              QuotedTable(table) + u" where \"ID\" = ?";
    for (const std::int64_t id : leaving.Ids)
        db.Execute(insert, {Base(leaving.Log), id});
    // The table's trigger marked the update as one made without the index.
    db.Execute(u"update " + WideString(kLogs) + u" set \"Stale\" = ? where \"Log\" = ?",
               {std::int64_t(leaving.WasStale ? 1 : 0), leaving.Log});
}

void TVxSearchIndex::TableDropping(TSQLiteDatabase& db, const std::string& table)
{
    if (!usable_)
        return;
    RowsLeaving(db, table, u"", {});
    db.Execute(u"delete from " + WideString(kLogs) + u" where \"Name\" = ?", {Utf8ToWide(table)});
}

std::optional<WideString> TVxSearchIndex::Candidates(TSQLiteDatabase& db, const std::string& table,
                                                     const WideString& likePattern, TSQLiteParams& params)
{
    Flush(db);
    if (!usable_)
        return std::nullopt;
    const std::string pattern = WideToUtf8(likePattern);
    // A pattern too long for LIKE fails there, as it always did.
    if (pattern.size() > static_cast<std::size_t>(sqlite3_limit(db.Handle(), SQLITE_LIMIT_LIKE_PATTERN_LENGTH, -1)))
        return std::nullopt;
    const std::optional<std::string> query = TrigramQueryOf(pattern);
    if (!query)
        return std::nullopt;
    const std::optional<LogState> state = StateOf(db, table);
    if (!state || !state->Done)
        return std::nullopt;
    const std::int64_t base = Base(state->Log);
    params.emplace_back(base);
    params.emplace_back(Utf8ToWide(*query));
    params.emplace_back(base);
    params.emplace_back(base + kMaxId);
    return u"(\"ID\" in (select docid - ? from " + WideString(kIndex) + u" where " + kIndex +
           u" match ? and docid between ? and ?))";
}

void TVxSearchIndex::Broken(TSQLiteDatabase& db) noexcept
{
    held_.clear();
    heldBytes_ = 0;
    if (!usable_)
        return;
    usable_ = false;
    DebugMsg(kDebugError, "the message search index is turned off until the next login");
    // Every log is marked, so another instance of the program stops reading
    // through the index too; without its table of leaving rows the index is
    // made anew at the next opening (no trigger names that table).
    try {
        db.Execute(u"update " + WideString(kLogs) + u" set \"Stale\" = 1");
    } catch (const std::exception& e) {
        DebugMsg(kDebugError, "the message search index could not be marked: %s", e.what());
    }
    try {
        db.Execute(u"drop table if exists " + WideString(kLeaving));
    } catch (const std::exception& e) {
        DebugMsg(kDebugError, "the message search index could not be marked for building anew: %s", e.what());
    }
}

} // namespace vx::history
