// Keeping the body search's index beside the peer tables, building it in
// committed steps, and narrowing a LIKE search through it. Main thread only.
#include "kelvo/history/SearchIndex.h"

#include "VxCommon/VxDebug.h"
#include "kelvo/history/MessageStore.h"
#include "kelvo/sqlite/SQLiteTable.h"
#include "kelvo/sqlite/SQLiteTrigram.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <map>
#include <set>
#include <string_view>

namespace vx::history {

using namespace sqlite;

namespace {

// The names hold a blank, which no peer table's name does.
constexpr const char16_t* kIndex = u"\"kelvo search\"";
constexpr const char* kIndexName = "kelvo search";
// The full-text table keeps its words in segments, and merges a level of
// them whole once it holds 16, inside the transaction that made the 16th:
// near 70,000 messages one message's commit waited seconds for that. After
// each commit that wrote to the index, steps of merging run in a transaction
// of their own, so no level reaches 16. A step merges the oldest 8 segments
// of the lowest level that holds as many up to the end of one written block
// (a word's whole list of rows, for a word in many rows); steps follow one
// another until one finds nothing to merge or kMergeTime has passed, so a
// commit waits for a few blocks at most. The part taking new rows is merged
// first; parts that take no more are merged down to one segment a level
// (which a search reads one by one) with the time left.
constexpr const char* kMergeStep = "merge=1,8";
constexpr const char* kSettleStep = "merge=1,2";
constexpr auto kMergeTime = std::chrono::milliseconds(4);
// Segments of a part's lowest level that have its merging come first.
constexpr std::int64_t kCrowdedLevel = 4;
// A step finds no end when the segments it merges hold only rows taken out
// again and no level lies above theirs: the library then writes nothing and
// starts the same step over, forever. A step may run this many of the
// library's instructions (one takes some hundreds); past them it is stopped,
// and that part merged whole once, which drops those segments.
constexpr int kMergeBudget = 50000;
constexpr int kMergeBudgetGrain = 100;
constexpr const char* kMergeWhole = "optimize";
// A part made anew leaves its old tables under a name of this prefix, then a
// number, until they are emptied and dropped; blocks of its segments deleted
// a turn, up to this many bytes, looked at this many at a time.
constexpr const char* kRetiredPrefix = "kelvo search retired ";
constexpr std::int64_t kRetiredBytes = 256 * 1024;
constexpr std::int64_t kRetiredRows = 32;
// Rows taken out of a part leave segments that cancel its older ones: once
// every row of a part is gone, merging them writes nothing and reads the
// whole part in one step that cannot stop midway (over a second, cold, for a
// part of 65,536 messages cleared). Such a part is made anew, empty, instead:
// its ranges stay, as no row of theirs is left, and IDs are never given out twice.
// The rows leaving the index, held for the statement that takes them out.
constexpr const char16_t* kLeaving = u"\"kelvo search old\"";
constexpr const char16_t* kLogs = u"\"kelvo search logs\"";
// The parts and the documents written to each; the last one takes new rows.
constexpr const char16_t* kPartList = u"\"kelvo search parts\"";
// Each log's ranges of IDs, one a part: consecutive, from 0 up to the last
// indexed row.
constexpr const char16_t* kRanges = u"\"kelvo search ranges\"";
constexpr const char* kTriggerPrefix = "kelvo search ";
// The tables that make one part, after its name.
constexpr const char* kPartTables[] = {"", "_segments", "_segdir"};

// Documents a part takes: a merge step writes a word's list of rows in at
// most this many rows. Over 1,200,000 messages each committed alone the
// longest step took 14 ms (35-50 ms with one table of 260,000 rows a list),
// and a search reads 19 parts about as fast as it read the one table.
constexpr std::int64_t kPartSize = 65536;
std::int64_t partSize = kPartSize;

// Part 0 is the table of an index of one table, as stores before the parts
// have it.
std::string PartName(std::int64_t part)
{
    return part == 0 ? std::string(kIndexName) : std::string(kIndexName) + " part " + std::to_string(part);
}
WideString Quoted(const std::string& name) { return u"\"" + Utf8ToWide(name) + u"\""; }
WideString PartTable(std::int64_t part) { return Quoted(PartName(part)); }
// Makes a part's full-text table. It keeps no copy of the bodies: what one
// must read back to take a row out is put in the table of leaving rows first.
WideString PartCreation(std::int64_t part)
{
    return u"create virtual table " + PartTable(part) + u" using fts4(\"Body\", tokenize=" +
           Utf8ToWide(kTrigramTokenizer) + u", content=" + kLeaving + u", matchinfo=fts3)";
}
// A command to the part's full-text table ("merge=1,8", "optimize").
std::string Command(std::int64_t part, const char* command)
{
    const std::string name = "\"" + PartName(part) + "\"";
    return "insert into " + name + " (" + name + ") values ('" + command + "')";
}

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

// One of a log's ranges of IDs: the part holding its rows from Low to High.
struct Range {
    std::int64_t Part, Low, High;
    bool Changed = false;
};

std::vector<Range> RangesOf(TSQLiteDatabase& db, std::int64_t log)
{
    std::vector<Range> ranges;
    TSQLiteTable rows(db, u"select \"Part\", \"Low\", \"High\" from " + WideString(kRanges) +
                              u" where \"Log\" = ? order by \"Part\"",
                      {log});
    for (bool more = rows.First(); more && !rows.AtEnd(); more = rows.Next())
        ranges.push_back(Range{rows.AsInteger(0), rows.AsInteger(1), rows.AsInteger(2)});
    return ranges;
}

// Places rows in parts inside one transaction: a row of a log goes to the
// part whose range holds its ID, a row past every range to the last part,
// which a new part follows once it is full.
class Placing {
public:
    Placing(TSQLiteDatabase& db, std::set<std::int64_t>& unsettled, std::set<std::int64_t>& tookOut)
        : db_(db), unsettled_(unsettled), tookOut_(tookOut)
    {
    }

    // The part that takes the log's row `id`; past the ranges, the last
    // range reaches up to it (Save writes that).
    std::int64_t PartFor(std::vector<Range>& ranges, std::int64_t id)
    {
        const std::int64_t top = ranges.empty() ? -1 : ranges.back().High;
        if (id <= top) {
            for (const Range& range : ranges) {
                if (id <= range.High)
                    return range.Part;
            }
        }
        const std::int64_t part = Active(true);
        if (ranges.empty() || ranges.back().Part != part)
            ranges.push_back(Range{part, top + 1, id});
        ranges.back().High = id;
        ranges.back().Changed = true;
        return part;
    }
    // The room left in the last part (a new one opens when it is full).
    std::int64_t Room()
    {
        Active(true);
        return partSize - activeDocuments_;
    }
    // Documents written to a part (or taken out of a part no longer
    // taking new rows, which then has segments to merge).
    void Wrote(std::int64_t part, std::int64_t documents)
    {
        if (documents <= 0)
            return;
        added_[part] += documents;
        if (part == Active(false))
            activeDocuments_ += documents;
        else
            unsettled_.insert(part);
    }
    void TookOut(std::int64_t part, std::int64_t documents)
    {
        if (documents <= 0)
            return;
        tookOut_.insert(part);
        if (part != Active(false))
            unsettled_.insert(part);
    }
    // Inserts one document into a part.
    void Insert(std::int64_t part, std::int64_t docid, const char* text, std::size_t bytes)
    {
        auto statement = inserts_.find(part);
        if (statement == inserts_.end()) {
            const std::string sql = "insert into \"" + PartName(part) + "\" (docid, \"Body\") values (?, ?)";
            statement = inserts_.emplace(part, std::make_pair(sql, db_.Prepare(sql, {}, nullptr))).first;
        }
        sqlite3_stmt* insert = statement->second.second.Get();
        sqlite3_bind_int64(insert, 1, docid);
        sqlite3_bind_text(insert, 2, text, static_cast<int>(bytes), SQLITE_STATIC);
        const int rc = sqlite3_step(insert);
        sqlite3_reset(insert);
        sqlite3_clear_bindings(insert);
        if (rc != SQLITE_DONE)
            db_.RaiseLastError(SQLiteResultText(rc), statement->second.first, rc);
        Wrote(part, 1);
    }
    // Writes the ranges changed.
    void Save(std::int64_t log, std::vector<Range>& ranges)
    {
        for (Range& range : ranges) {
            if (!range.Changed)
                continue;
            db_.Execute(u"insert or replace into " + WideString(kRanges) +
                            u" (\"Log\", \"Part\", \"Low\", \"High\") values (?, ?, ?, ?)",
                        {log, range.Part, range.Low, range.High});
            range.Changed = false;
        }
    }
    // Writes the documents each part took.
    void Finish()
    {
        for (const auto& [part, documents] : added_)
            db_.Execute(u"update " + WideString(kPartList) + u" set \"Documents\" = \"Documents\" + ? where \"Part\" = ?",
                        {documents, part});
        added_.clear();
    }

private:
    // The last part, opening the next one first when asked to and it is full.
    std::int64_t Active(bool opening)
    {
        if (active_ < 0) {
            TSQLiteTable last(db_, u"select \"Part\", \"Documents\" from " + WideString(kPartList) +
                                       u" order by \"Part\" desc limit 1");
            if (last.RowCount() == 0)
                throw ESQLiteException("the message search index has no parts", SQLITE_CORRUPT);
            active_ = last.AsInteger(0);
            activeDocuments_ = last.AsInteger(1) + added_[active_];
        }
        if (opening && activeDocuments_ >= partSize) {
            const std::int64_t next = active_ + 1;
            db_.Execute(PartCreation(next));
            db_.Execute(u"insert into " + WideString(kPartList) + u" (\"Part\", \"Documents\") values (?, 0)", {next});
            unsettled_.insert(active_);
            active_ = next;
            activeDocuments_ = 0;
        }
        return active_;
    }

    TSQLiteDatabase& db_;
    std::set<std::int64_t>& unsettled_;
    std::set<std::int64_t>& tookOut_;
    std::int64_t active_ = -1;
    std::int64_t activeDocuments_ = 0;
    std::map<std::int64_t, std::int64_t> added_;
    std::map<std::int64_t, std::pair<std::string, TSQLiteStatement>> inserts_;
};

} // namespace

void SetSearchPartSize(std::int64_t documents) noexcept { partSize = documents > 0 ? documents : kPartSize; }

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

TVxIndexCheck TVxSearchIndex::Check(TSQLiteDatabase& db)
{
    TVxIndexCheck check;
    RegisterTrigramTokenizer(db);
    check.Intact = Intact(db, check.Single);
    return check;
}

void TVxSearchIndex::Open(TSQLiteDatabase& db, const std::vector<std::string>& tables,
                          const TVxSearchIndexProgress& progress, std::optional<TVxIndexCheck> checked)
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
    // Merging waits for a turn of its own where a loop gives one, so no
    // step the user waits on carries it.
    db.SetAfterCommit([this, &db] {
        if (!(usable_ && mergeDue_ && mergeSoon_ && mergeSoon_()))
            Merge(db);
    });
    mergeDue_ = false;
    unsettled_.clear();
    tookOut_.clear();
    retired_.clear();
    retiredCount_ = 0;
    try {
        // Check registered the tokenizer on this connection already.
        if (!checked)
            RegisterTrigramTokenizer(db);
        bool single = checked && checked->Single;
        if (checked ? !checked->Intact : !Intact(db, single))
            Recreate(db);
        TSQLiteTransaction transaction(db);
        if (single)
            AddParts(db);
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
        db.Execute(u"delete from " + WideString(kRanges) + u" where \"Log\" not in (select \"Log\" from " + kLogs + u")");
        PlaceOutsideRows(db);
        transaction.Commit();
        // Parts whose segments a merge would still join (the last one's are
        // merged in any case).
        TSQLiteTable parts(db, u"select \"Part\" from " + WideString(kPartList));
        for (bool more = parts.First(); more && !parts.AtEnd(); more = parts.Next()) {
            const std::int64_t part = parts.AsInteger(0);
            TSQLiteTable crowded(db, u"select 1 from " + Quoted(PartName(part) + "_segdir") +
                                         u" group by \"level\" having count(*) > 1 limit 1");
            if (crowded.RowCount() > 0)
                unsettled_.insert(part);
        }
        // A part emptied at the last session whose merging was cut short.
        tookOut_ = unsettled_;
        // Parts set aside at the last session and not dropped yet.
        {
            TSQLiteTable rows(db, u"select name from sqlite_master where type = 'table' and substr(name, 1, ?) = ? "
                                  u"and lower(substr(sql, 1, 14)) = 'create virtual'",
                              {std::int64_t(std::string_view(kRetiredPrefix).size()), Utf8ToWide(kRetiredPrefix)});
            for (bool more = rows.First(); more && !rows.AtEnd(); more = rows.Next()) {
                retired_.push_back(WideToUtf8(rows.AsText(0)));
                retiredCount_ = std::max<std::int64_t>(
                    retiredCount_, std::atoll(retired_.back().c_str() + std::string_view(kRetiredPrefix).size()));
            }
            mergeDue_ = !retired_.empty();
        }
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

bool TVxSearchIndex::Intact(TSQLiteDatabase& db, bool& single)
{
    single = false;
    try {
        for (const char* table : {"kelvo search old", "kelvo search logs"}) {
            if (!db.TableExists(Utf8ToWide(table)))
                return false;
        }
        TSQLiteTable logs(db, u"select \"Log\", \"Name\", \"Indexed\", \"Done\", \"Stale\" from " + WideString(kLogs) +
                                  u" limit 0");
        TSQLiteTable leaving(db, u"select \"docid\", \"Body\" from " + WideString(kLeaving) + u" limit 0");
        // An index of one table has no records of parts: its table is the first part.
        std::vector<std::int64_t> parts;
        const bool list = db.TableExists(u"kelvo search parts"), ranges = db.TableExists(u"kelvo search ranges");
        if (!list && !ranges) {
            single = true;
            parts.push_back(0);
        } else {
            TSQLiteTable records(db, u"select \"Log\", \"Part\", \"Low\", \"High\" from " + WideString(kRanges) +
                                         u" limit 0");
            TSQLiteTable rows(db, u"select \"Part\", \"Documents\" from " + WideString(kPartList) + u" order by \"Part\"");
            for (bool more = rows.First(); more && !rows.AtEnd(); more = rows.Next())
                parts.push_back(rows.AsInteger(0));
            if (parts.empty() || parts.front() != 0)
                return false;
        }
        for (const std::int64_t part : parts) {
            for (const char* table : kPartTables) {
                if (!db.TableExists(Utf8ToWide(PartName(part) + table)))
                    return false;
            }
            // A full-text table whose parts are damaged fails its first read.
            TSQLiteTable probe(db, u"select count(*) from " + PartTable(part) + u" where " + PartTable(part) + u" match ?",
                               {WideString(u"\"kelvo\"")});
        }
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
    // Every table of the index, the full-text tables first (dropping one
    // drops the tables it keeps its segments in), then what a damaged one
    // leaves behind and the rest.
    std::vector<std::string> virtuals, tables;
    {
        TSQLiteTable rows(db, u"select type, name, sql from sqlite_master where type in ('trigger', 'table')");
        for (bool more = rows.First(); more && !rows.AtEnd(); more = rows.Next()) {
            const std::string name = WideToUtf8(rows.AsText(1));
            if (!name.starts_with(kIndexName))
                continue;
            if (rows.AsText(0) == u"trigger") {
                if (name.starts_with(kTriggerPrefix))
                    triggers.push_back(name);
            } else if (name == kIndexName || name.starts_with(kTriggerPrefix) ||
                       name.starts_with(std::string(kIndexName) + "_")) {
                std::string sql = WideToUtf8(rows.AsText(2)).substr(0, 14);
                std::transform(sql.begin(), sql.end(), sql.begin(), [](unsigned char c) { return std::tolower(c); });
                (sql == "create virtual" ? virtuals : tables).push_back(name);
            }
        }
    }
    for (const std::string& name : triggers)
        db.Execute(u"drop trigger if exists " + TriggerName(name.substr(std::string_view(kTriggerPrefix).size())));
    for (const std::string& name : virtuals)
        db.Execute(u"drop table if exists " + Quoted(name));
    for (const std::string& name : tables)
        db.Execute(u"drop table if exists " + Quoted(name));
    db.Execute(u"create table " + WideString(kLogs) +
               u" (\"Log\" INTEGER PRIMARY KEY AUTOINCREMENT, \"Name\" TEXT NOT NULL UNIQUE, "
               u"\"Indexed\" INTEGER, \"Done\" INTEGER, \"Stale\" INTEGER)");
    db.Execute(u"create table " + WideString(kLeaving) + u" (\"docid\" INTEGER PRIMARY KEY, \"Body\")");
    // The full-text tables keep no copy of the bodies: what one must read
    // back to take a row out is put in the table of leaving rows first.
    db.Execute(u"create virtual table " + WideString(kIndex) + u" using fts4(\"Body\", tokenize=" +
               Utf8ToWide(kTrigramTokenizer) + u", content=" + kLeaving + u", matchinfo=fts3)");
    AddParts(db);
    transaction.Commit();
}

void TVxSearchIndex::AddParts(TSQLiteDatabase& db)
{
    db.Execute(u"create table " + WideString(kPartList) + u" (\"Part\" INTEGER PRIMARY KEY, \"Documents\" INTEGER NOT NULL)");
    db.Execute(u"create table " + WideString(kRanges) +
               u" (\"Log\" INTEGER NOT NULL, \"Part\" INTEGER NOT NULL, \"Low\" INTEGER NOT NULL, "
               u"\"High\" INTEGER NOT NULL, PRIMARY KEY (\"Log\", \"Part\"))");
    // The documents the table holds are no more than its logs' indexed
    // marks add up to (PlaceOutsideRows counts them).
    db.Execute(u"insert into " + WideString(kPartList) + u" (\"Part\", \"Documents\") values (0, 0)");
}

void TVxSearchIndex::PlaceOutsideRows(TSQLiteDatabase& db)
{
    struct Log {
        std::string Name;
        std::int64_t Indexed;
    };
    std::map<std::int64_t, Log> logs;
    {
        TSQLiteTable rows(db, u"select \"Log\", \"Name\", \"Indexed\" from " + WideString(kLogs) +
                                  u" where \"Indexed\" > 0");
        for (bool more = rows.First(); more && !rows.AtEnd(); more = rows.Next())
            logs[rows.AsInteger(0)] = Log{WideToUtf8(rows.AsText(1)), rows.AsInteger(2)};
    }
    for (const auto& [log, state] : logs) {
        std::vector<Range> ranges = RangesOf(db, log);
        const std::int64_t top = ranges.empty() ? 0 : ranges.back().High;
        if (state.Indexed <= top)
            continue;
        // Rows past the ranges went to the first part, the only one a build
        // without parts knows (a store from before them, or such a build
        // writing after this one): they are placed there when the log's
        // rows below them are there too, else the log is indexed anew.
        if (!ranges.empty() && ranges.back().Part != 0) {
            DebugMsg(kDebugNormal, "the message search index is built anew for a log another build indexed");
            Register(db, state.Name, false);
            continue;
        }
        db.Execute(u"insert or replace into " + WideString(kRanges) + u" (\"Log\", \"Part\", \"Low\", \"High\") values (?, 0, 0, ?)",
                   {log, state.Indexed});
        db.Execute(u"update " + WideString(kPartList) + u" set \"Documents\" = \"Documents\" + ? where \"Part\" = 0",
                   {state.Indexed - top});
    }
}

void TVxSearchIndex::Register(TSQLiteDatabase& db, const std::string& table, bool done)
{
    const WideString name = Utf8ToWide(table);
    // Rows of the log indexed before stay in their parts under its old
    // number, which no search asks for again.
    db.Execute(u"delete from " + WideString(kRanges) + u" where \"Log\" in (select \"Log\" from " + kLogs +
                   u" where \"Name\" = ?)",
               {name});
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
            Placing placing(db, unsettled_, tookOut_);
            std::vector<Range> ranges = RangesOf(db, p.Log);
            // The step ends at the ID kBuildStep rows on (or as many as the
            // last part has room for), or at the last row.
            const std::int64_t rows = std::min(kBuildStep, placing.Room());
            TSQLiteTable upper(db, u"select \"ID\" from " + table + u" where \"ID\" > ? order by \"ID\" limit 1 offset ?",
                               {indexed, rows - 1});
            last = upper.RowCount() == 0;
            const std::int64_t to = last ? std::max(indexed, MaxId(db, p.Table)) : upper.AsInteger(0);
            if (to > kMaxId)
                break;
            if (to > indexed) {
                const std::int64_t part = placing.PartFor(ranges, to);
                db.Execute(u"insert into " + PartTable(part) + u" (docid, \"Body\") select ? + \"ID\", \"Body\" from " +
                               table + u" where \"ID\" > ? and \"ID\" <= ?",
                           {Base(p.Log), indexed, to});
                placing.Wrote(part, sqlite3_changes(db.Handle()));
                placing.Save(p.Log, ranges);
                placing.Finish();
            }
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
    Placing placing(db, unsettled_, tookOut_);
    for (const auto& [table, rows] : held) {
        const std::int64_t base = Base(rows.Log);
        std::vector<Range> ranges = RangesOf(db, rows.Log);
        for (const Held::Row& row : rows.Rows)
            placing.Insert(placing.PartFor(ranges, row.Id), base + row.Id, rows.Text.data() + row.At, row.Bytes);
        placing.Save(rows.Log, ranges);
        db.Execute(u"update " + WideString(kLogs) + u" set \"Indexed\" = ? where \"Log\" = ? and \"Indexed\" < ?",
                   {rows.Last, rows.Log, rows.Last});
    }
    placing.Finish();
}

bool TVxSearchIndex::Merge(TSQLiteDatabase& db) noexcept
{
    if (!usable_ || !mergeDue_ || db.InTransaction())
        return false;
    mergeDue_ = false;
    const auto start = std::chrono::steady_clock::now();
    if (!tookOut_.empty() && RenewEmptied(db) && std::chrono::steady_clock::now() - start >= kMergeTime) {
        mergeDue_ = true;
        return true;
    }
    if (!retired_.empty() && EmptyRetired(db)) {
        mergeDue_ = true;
        return true;
    }
    // A step stopped midway rolls back its whole transaction, which is why
    // the steps have one of their own.
    int budget = 0;
    bool timeUp = false;
    std::optional<std::int64_t> stopped;
    std::vector<std::int64_t> settled;
    try {
        TSQLiteTransaction steps(db);
        // The last part first, then the others, each with its step: a part
        // past the size of one (an index of one table from before the parts)
        // is merged as the last part is, since a step there may write long
        // lists.
        std::vector<std::pair<std::int64_t, const char*>> order;
        {
            TSQLiteTable parts(db, u"select \"Part\", \"Documents\" from " + WideString(kPartList) +
                                       u" order by \"Part\" desc");
            for (bool more = parts.First(); more && !parts.AtEnd(); more = parts.Next()) {
                const std::int64_t part = parts.AsInteger(0);
                if (order.empty())
                    order.emplace_back(part, kMergeStep);
                else if (unsettled_.contains(part))
                    order.emplace_back(part, parts.AsInteger(1) > partSize ? kMergeStep : kSettleStep);
            }
        }
        // A part whose lowest level fills (a clear taking rows out of it a
        // step at a time, while the time of each turn went to the part taking
        // new rows) comes first, its lowest level merged by pairs: at 16
        // segments the commit that writes the next would merge them all itself.
        std::stable_partition(order.begin(), order.end(), [&](std::pair<std::int64_t, const char*>& each) {
            TSQLiteTable lowest(db, u"select count(*) from " + Quoted(PartName(each.first) + "_segdir") +
                                        u" where \"level\" = 0");
            if (lowest.AsInteger(0) < kCrowdedLevel)
                return false;
            each.second = kSettleStep;
            return true;
        });
        sqlite3_progress_handler(
            db.Handle(), kMergeBudgetGrain, +[](void* left) { return --*static_cast<int*>(left) < 0 ? 1 : 0; }, &budget);
        struct Unhook {
            sqlite3* db;
            ~Unhook() { sqlite3_progress_handler(db, 0, nullptr, nullptr); }
        } unhook{db.Handle()};
        for (std::size_t i = 0; i < order.size() && !timeUp && !stopped; ++i) {
            const std::string step = Command(order[i].first, order[i].second);
            for (;;) {
                budget = kMergeBudget / kMergeBudgetGrain;
                const int changes = sqlite3_total_changes(db.Handle());
                try {
                    db.Execute(step);
                } catch (const ESQLiteException& e) {
                    if (e.Code() != SQLITE_INTERRUPT)
                        throw;
                    stopped = order[i].first;
                    break;
                }
                // The command itself counts as one change: a step that merged
                // nothing made no other.
                if (sqlite3_total_changes(db.Handle()) - changes <= 1) {
                    settled.push_back(order[i].first);
                    break;
                }
                if (std::chrono::steady_clock::now() - start >= kMergeTime) {
                    timeUp = true;
                    break;
                }
            }
            if (!timeUp && !stopped && std::chrono::steady_clock::now() - start >= kMergeTime)
                timeUp = true;
        }
        if (!stopped) {
            steps.Commit();
            for (const std::int64_t part : settled)
                unsettled_.erase(part);
        }
    } catch (const ESQLiteException& e) {
        // A busy file leaves the merging to the next commit.
        DebugMsg(kDebugError, "merging the message search index failed: %s", e.what());
        if (IsIndexFault(e))
            Broken(db);
        return false;
    }
    if (!stopped) {
        // Steps left for the next turn.
        mergeDue_ = mergeDue_ || timeUp;
        return mergeDue_;
    }
    DebugMsg(kDebugNormal, "a part of the message search index holds segments of rows taken out only: it is merged whole");
    try {
        TSQLiteTransaction whole(db);
        db.Execute(Command(*stopped, kMergeWhole));
        whole.Commit();
        // The other parts' steps went with the rolled-back transaction.
        mergeDue_ = true;
    } catch (const ESQLiteException& e) {
        DebugMsg(kDebugError, "merging the message search index failed: %s", e.what());
        if (IsIndexFault(e))
            Broken(db);
    }
    return mergeDue_;
}

bool TVxSearchIndex::RenewEmptied(TSQLiteDatabase& db) noexcept
{
    bool renewed = false;
    const std::set<std::int64_t> parts = std::exchange(tookOut_, {});
    for (const std::int64_t part : parts) {
        try {
            // The first part may hold rows that a build keeping no ranges
            // indexed while this one ran: a log indexed past its last range.
            // Else every row it holds lies in a range (the opening placed
            // those of such a build), and it is made anew as any part is.
            if (part == 0) {
                TSQLiteTable outside(db, u"select exists (select 1 from " + WideString(kLogs) +
                                             u" l where l.\"Indexed\" > coalesce((select max(r.\"High\") from " +
                                             kRanges + u" r where r.\"Log\" = l.\"Log\"), 0))");
                if (outside.AsInteger(0) != 0)
                    continue;
            }
            bool empty = true, ranged = false;
            {
                TSQLiteTable ranges(db, u"select l.\"Name\", r.\"Low\", r.\"High\" from " + WideString(kRanges) +
                                            u" r join " + kLogs + u" l on l.\"Log\" = r.\"Log\" where r.\"Part\" = ?",
                                    {part});
                for (bool more = ranges.First(); more && !ranges.AtEnd() && empty; more = ranges.Next()) {
                    ranged = true;
                    const std::string table = WideToUtf8(ranges.AsText(0));
                    if (!db.TableExists(Utf8ToWide(table)))
                        continue;
                    TSQLiteTable left(db, u"select exists (select 1 from " + QuotedTable(table) +
                                              u" where ID between ? and ?)",
                                      {ranges.AsInteger(1), ranges.AsInteger(2)});
                    empty = left.AsInteger(0) == 0;
                }
            }
            if (!ranged || !empty)
                continue;
            // Dropping the part reads each of its pages (hundreds of
            // milliseconds for a part not read lately): it is set aside under
            // another name, and its tables emptied a little a turn.
            const std::string aside = std::string(kRetiredPrefix) + std::to_string(++retiredCount_);
            TSQLiteTransaction renewal(db);
            db.Execute(u"alter table " + PartTable(part) + u" rename to " + Quoted(aside));
            db.Execute(PartCreation(part));
            db.Execute(u"update " + WideString(kPartList) + u" set \"Documents\" = 0 where \"Part\" = ?", {part});
            renewal.Commit();
            unsettled_.erase(part);
            retired_.push_back(aside);
            renewed = true;
        } catch (const ESQLiteException& e) {
            // Merged as any other part then.
            DebugMsg(kDebugError, "emptying a part of the message search index failed: %s", e.what());
            if (IsIndexFault(e)) {
                Broken(db);
                return renewed;
            }
        }
    }
    return renewed;
}

bool TVxSearchIndex::EmptyRetired(TSQLiteDatabase& db) noexcept
{
    const std::string name = retired_.front();
    try {
        const WideString segments = Quoted(name + "_segments");
        const auto start = std::chrono::steady_clock::now();
        TSQLiteTransaction step(db);
        // A few blocks at a time while the turn's time lasts: each of a part
        // not read lately is read from the disk and decrypted.
        bool empty = false;
        std::int64_t bytes = 0;
        do {
            std::vector<std::int64_t> blocks;
            {
                // length() reads no block's bytes, only its size.
                TSQLiteTable rows(db, u"select blockid, length(block) from " + segments + u" limit ?",
                                  {kRetiredRows});
                for (bool more = rows.First(); more && !rows.AtEnd() && bytes < kRetiredBytes; more = rows.Next()) {
                    blocks.push_back(rows.AsInteger(0));
                    bytes += rows.AsInteger(1);
                }
            }
            if (blocks.empty()) {
                // What is left is small: the list of segments and the counts.
                db.Execute(u"drop table " + Quoted(name));
                empty = true;
                break;
            }
            WideString marks;
            TSQLiteParams ids;
            for (const std::int64_t id : blocks) {
                marks += marks.empty() ? u"?" : u", ?";
                ids.emplace_back(id);
            }
            db.Execute(u"delete from " + segments + u" where blockid in (" + marks + u")", ids);
        } while (bytes < kRetiredBytes && std::chrono::steady_clock::now() - start < kMergeTime);
        step.Commit();
        if (empty)
            retired_.erase(retired_.begin());
    } catch (const ESQLiteException& e) {
        // Tried again at the next opening.
        DebugMsg(kDebugError, "dropping a part of the message search index set aside failed: %s", e.what());
        retired_.erase(retired_.begin());
    }
    return !retired_.empty();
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
        TSQLiteTable ids(db, u"select \"docid\" - ? from " + WideString(kLeaving) + u" order by \"docid\"", {base});
        leaving.Ids.reserve(ids.RowCount());
        for (bool more = ids.First(); more && !ids.AtEnd(); more = ids.Next())
            leaving.Ids.push_back(ids.AsInteger(0));
    }
    // Each part takes out only the rows it holds: one taking out a row it
    // never held would still write the row's pieces as taken out.
    if (!leaving.Ids.empty()) {
        Placing placing(db, unsettled_, tookOut_);
        for (const Range& range : RangesOf(db, leaving.Log)) {
            if (range.High < leaving.Ids.front() || range.Low > leaving.Ids.back())
                continue;
            db.Execute(u"delete from " + PartTable(range.Part) + u" where docid in (select \"docid\" from " + kLeaving +
                           u" where \"docid\" between ? and ?)",
                       {base + range.Low, base + range.High});
            placing.TookOut(range.Part, sqlite3_changes(db.Handle()));
        }
    }
    db.Execute(u"delete from " + WideString(kLeaving));
    return leaving;
}

void TVxSearchIndex::RowsBack(TSQLiteDatabase& db, const std::string& table, const TVxLeavingRows& leaving)
{
    if (!usable_ || !leaving.Kept)
        return;
    // Each row goes back to the part its range names.
    Placing placing(db, unsettled_, tookOut_);
    std::vector<Range> ranges = RangesOf(db, leaving.Log);
    for (const std::int64_t id : leaving.Ids) {
        const std::int64_t part = placing.PartFor(ranges, id);
        db.Execute(u"insert into " + PartTable(part) + u" (docid, \"Body\") select ? + \"ID\", \"Body\" from " +
                       QuotedTable(table) + u" where \"ID\" = ?",
                   {Base(leaving.Log), id});
        placing.Wrote(part, sqlite3_changes(db.Handle()));
    }
    placing.Save(leaving.Log, ranges);
    placing.Finish();
    // The table's trigger marked the update as one made without the index.
    db.Execute(u"update " + WideString(kLogs) + u" set \"Stale\" = ? where \"Log\" = ?",
               {std::int64_t(leaving.WasStale ? 1 : 0), leaving.Log});
}

void TVxSearchIndex::TableDropping(TSQLiteDatabase& db, const std::string& table)
{
    if (!usable_)
        return;
    RowsLeaving(db, table, u"", {});
    db.Execute(u"delete from " + WideString(kRanges) + u" where \"Log\" in (select \"Log\" from " + kLogs +
                   u" where \"Name\" = ?)",
               {Utf8ToWide(table)});
    db.Execute(u"delete from " + WideString(kLogs) + u" where \"Name\" = ?", {Utf8ToWide(table)});
}

std::optional<WideString> TVxSearchIndex::Candidates(TSQLiteDatabase& db, const std::string& table,
                                                     const WideString& likePattern, TSQLiteParams& params,
                                                     std::int64_t low, std::int64_t high)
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
    // The parts holding the log's rows, each read within the log's range there.
    std::vector<Range> ranges;
    for (Range range : RangesOf(db, state->Log)) {
        if (range.High < low || range.Low > high)
            continue;
        range.Low = std::max(range.Low, low);
        range.High = std::min(range.High, high);
        ranges.push_back(range);
    }
    if (ranges.empty())
        return WideString(u"(0)"); // no row of the log is indexed there, so none is stored
    const WideString match = Utf8ToWide(*query);
    WideString condition = u"(\"ID\" in (";
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        const WideString part = PartTable(ranges[i].Part);
        condition += (i == 0 ? u"select docid - ? from " : u" union all select docid - ? from ") + part + u" where " + part +
                     u" match ? and docid between ? and ?";
        params.emplace_back(base);
        params.emplace_back(match);
        params.emplace_back(base + ranges[i].Low);
        params.emplace_back(base + ranges[i].High);
    }
    return condition + u"))";
}

std::optional<std::int64_t> TVxSearchIndex::RangeLow(TSQLiteDatabase& db, const std::string& table, std::int64_t id)
{
    if (!usable_)
        return std::nullopt;
    const std::optional<LogState> state = StateOf(db, table);
    if (!state || !state->Done)
        return std::nullopt;
    for (const Range& range : RangesOf(db, state->Log)) {
        if (id >= range.Low && id <= range.High)
            return range.Low;
    }
    return std::nullopt;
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
