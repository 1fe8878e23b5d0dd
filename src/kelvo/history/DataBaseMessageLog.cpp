// A peer's log over its table. Every value and filter text is bound; rows are
// read in windows of the current filter's result, so a long history is never
// held whole. Main thread only.
#include "kelvo/history/DataBaseMessageLog.h"

#include "VxCommon/VxDebug.h"
#include "VxCommon/VxUtils.h"
#include "VxCommon/VxWideStringList.h"

#include <sqlite3.h>

#include <algorithm>
#include <iterator>
#include <optional>
#include <string_view>
#include <utility>

namespace vx::history {

using namespace sqlite;

namespace {

// Rows read at once around the one asked for.
constexpr std::int32_t kWindowRows = 64;
// Known positions kept for one filter before they are forgotten.
constexpr std::size_t kMaxAnchors = 4096;
// At most this many rows of a search through the index are kept by their IDs.
constexpr std::uint32_t kMaxListed = 65536;

// The log's lowest and highest ID. Each in a query of its own: the library
// reads one end of the table for min() or max() alone, but the whole table
// for both in one.
WideString BoundsQuery(const std::string& table)
{
    return u"select (select min(ID) from " + QuotedTable(table) + u"), (select max(ID) from " + QuotedTable(table) +
           u")";
}

} // namespace

TVxDataBaseMessageLog2::TVxDataBaseMessageLog2(std::shared_ptr<TVxMessageStore> store, WideStringView jid)
    : store_(std::move(store)), jid_(LogJIDOf(jid)), key_(jid_), table_(TableNameOf(jid_))
{
    TSQLiteDatabase& db = store_->Db();
    if (!db.TableExists(Utf8ToWide(table_))) {
        TSQLiteTransaction transaction(db);
        CreateLogTable(db, table_);
        AddStampIndex(db, table_);
        store_->Search.TableCreated(db, table_);
        transaction.Commit();
    }
}

TVxDataBaseMessageLog2::TVxDataBaseMessageLog2(std::shared_ptr<TVxMessageStore> store, WideStringView jid,
                                               std::string table)
    : store_(std::move(store)), jid_(JIDWithoutRes(jid)), key_(LogJIDOf(jid_)), table_(std::move(table))
{
}

void TVxDataBaseMessageLog2::Invalidate() noexcept
{
    count_.reset();
    window_.reset();
    windowStart_ = 0;
    anchors_.clear();
    listed_.reset();
}

void TVxDataBaseMessageLog2::ForgetStale() noexcept
{
    if (seenWrites_ == store_->Writes)
        return;
    Invalidate();
    seenWrites_ = store_->Writes;
}

WideString TVxDataBaseMessageLog2::Condition(TSQLiteParams& params, bool useIndex, bool* usedIndex) const
{
    return Condition(filter_, params, useIndex, usedIndex);
}

WideString TVxDataBaseMessageLog2::Condition(const TFilter& filter, TSQLiteParams& params, bool useIndex,
                                             bool* usedIndex, std::int64_t low, std::int64_t high) const
{
    std::vector<WideString> parts;
    if (filter.Type != -1) {
        parts.push_back(u"(\"Types\"=?)");
        params.emplace_back(std::int64_t(filter.Type));
    }
    if (filter.FromStamp != 0 && filter.ToStamp != 0) {
        // Not through the stamp index: the rows are read in the order of
        // their IDs, a page at a time, which the index would sort whole.
        parts.push_back(u"((+\"Stamp\">?) and (+\"Stamp\"<?))");
        params.emplace_back(filter.FromStamp);
        params.emplace_back(filter.ToStamp);
    }
    // LIKE keeps "%" and "_" of the text as wild cards.
    if (!filter.Subject.empty()) {
        parts.push_back(u"(\"Subject\" like ?)");
        params.emplace_back(u"%" + filter.Subject + u"%");
    }
    if (!filter.Body.empty()) {
        const WideString pattern = u"%" + filter.Body + u"%";
        parts.push_back(u"(\"Body\" like ?)");
        params.emplace_back(pattern);
        // The index narrows the rows LIKE reads to those that may match.
        if (useIndex) {
            if (auto candidates = store_->Search.Candidates(store_->Db(), table_, pattern, params, low, high)) {
                parts.push_back(std::move(*candidates));
                if (usedIndex)
                    *usedIndex = true;
            }
        }
    }
    const auto addressPart = [&](const WideString& address) {
        parts.push_back(u"((\"From\" = ?) or (\"To\" = ?))");
        params.emplace_back(address);
        params.emplace_back(address);
    };
    if (!filter.OwnResource.empty())
        addressPart(store_->Host.OwnJID() + u"/" + filter.OwnResource);
    if (!filter.PeerResource.empty())
        addressPart(jid_ + u"/" + filter.PeerResource);
    WideString condition;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        condition += i == 0 ? u" " : u" and ";
        condition += parts[i];
    }
    return condition;
}

template <class Read>
decltype(auto) TVxDataBaseMessageLog2::UnderFilter(Read read)
{
    bool usedIndex = false;
    TSQLiteParams params;
    const WideString condition = Condition(params, true, &usedIndex);
    try {
        return read(condition, std::move(params), usedIndex);
    } catch (const ESQLiteException& e) {
        if (!usedIndex || !IsIndexFault(e))
            throw;
        // The index failed: it is off, and the read scans as without it.
        store_->Search.Broken(store_->Db());
    }
    TSQLiteParams plain;
    const WideString scan = Condition(plain, false, nullptr);
    return read(scan, std::move(plain), false);
}

std::int32_t TVxDataBaseMessageLog2::RowCount()
{
    // Rows read before a logout are not answered after it.
    TSQLiteDatabase& db = store_->Db();
    ForgetStale();
    if (!count_) {
        TSQLiteParams plain;
        if (Condition(plain, false, nullptr).empty()) {
            count_ = static_cast<std::int32_t>(store_->Counts.Count(db, table_));
        } else {
            count_ = UnderFilter([&](const WideString& condition, TSQLiteParams params, bool indexed) {
                if (indexed) {
                    // The rows the index narrowed the search to are kept by
                    // their IDs, so a page reads them without searching again.
                    params.emplace_back(std::int64_t(kMaxListed + 1));
                    TSQLiteTable rows(db,
                                      u"select ID from " + QuotedTable(table_) + u" where" + condition +
                                          u" order by ID ASC limit ?",
                                      params);
                    if (rows.RowCount() <= kMaxListed) {
                        std::vector<std::int64_t> ids;
                        ids.reserve(rows.RowCount());
                        for (bool more = rows.First(); more && !rows.AtEnd(); more = rows.Next())
                            ids.push_back(rows.AsInteger(0));
                        listed_ = std::move(ids);
                        return static_cast<std::int32_t>(listed_->size());
                    }
                    params.pop_back();
                }
                TSQLiteTable table(db,
                                   u"select count(*) from " + QuotedTable(table_) +
                                       (condition.empty() ? u"" : u" where" + condition),
                                   params);
                return static_cast<std::int32_t>(table.AsInteger(0));
            });
        }
    }
    return *count_;
}

const TSQLiteTable& TVxDataBaseMessageLog2::WindowAt(std::int32_t index)
{
    ForgetStale();
    if (window_ && index >= windowStart_ && index < windowStart_ + static_cast<std::int32_t>(window_->RowCount()))
        return *window_;
    if (listed_) {
        if (const TSQLiteTable* rows = ReadListed(index))
            return *rows;
    }
    return UnderFilter([&](const WideString& condition, TSQLiteParams params, bool) -> const TSQLiteTable& {
        return ReadWindow(index, condition, std::move(params));
    });
}

const TSQLiteTable* TVxDataBaseMessageLog2::ReadListed(std::int32_t index)
{
    const auto listed = static_cast<std::int32_t>(listed_->size());
    if (index >= listed)
        return nullptr;
    // A walk backwards reads the window that ends at the row.
    const std::int32_t start = window_ && index == windowStart_ - 1 ? std::max(0, index - kWindowRows + 1) : index;
    const std::int32_t end = std::min(listed, start + kWindowRows);
    WideString marks;
    TSQLiteParams params;
    for (std::int32_t i = start; i < end; ++i) {
        marks += i == start ? u"?" : u", ?";
        params.emplace_back((*listed_)[static_cast<std::size_t>(i)]);
    }
    auto rows = std::make_unique<TSQLiteTable>(store_->Db(),
                                               u"select " + WideString(kReadColumns) + u" from " + QuotedTable(table_) +
                                                   u" where ID in (" + marks + u") order by ID ASC",
                                               params);
    if (static_cast<std::int32_t>(rows->RowCount()) != end - start) {
        // Rows went meanwhile, under another program: read as without the list.
        listed_.reset();
        return nullptr;
    }
    window_ = std::move(rows);
    windowStart_ = start;
    return window_.get();
}

TVxDataBaseMessageLog2::TNearest TVxDataBaseMessageLog2::NearestKnown(std::int32_t index)
{
    TNearest near;
    near.After = RowCount();
    const auto next = anchors_.upper_bound(index);
    if (next != anchors_.end()) {
        near.After = next->first;
        near.AfterId = next->second;
    }
    if (next != anchors_.begin()) {
        near.Before = std::prev(next)->first;
        near.BeforeId = std::prev(next)->second;
    }
    // Read backwards, the window ends as far past the row as it can.
    near.Last = std::min(index + kWindowRows - 1, near.After - 1);
    near.Index = index;
    return near;
}

const TSQLiteTable& TVxDataBaseMessageLog2::ReadWindow(std::int32_t index, const WideString& condition,
                                                       TSQLiteParams params)
{
    // A row is found from the nearest row whose ID is known under this
    // filter: an end of the log, or the first or last row of a window read
    // before. So the last page of a long log reads only its own rows, a walk
    // to the next or the previous row goes on from the row next to it, and
    // only a jump into the middle steps over the rows in between.
    const TNearest near = NearestKnown(index);
    const std::int32_t before = near.Before;
    const std::int64_t beforeId = near.BeforeId;
    const std::int32_t after = near.After;
    const std::optional<std::int64_t> afterId = near.AfterId;
    const std::int32_t last = near.Last;
    bool forward = index - before <= after - 1 - last;
    // Far from any known row, without a filter: where the log's IDs have no
    // gap, at the row's own ID; else from the start of its block.
    std::optional<std::pair<std::int64_t, std::int64_t>> block;
    if (condition.empty() && near.Skipped() > kWindowRows)
        block = DenseAt(index);
    if (!block && condition.empty() && near.Skipped() > kBlockIds)
        block = BlockOf(index);

    const WideString table = QuotedTable(table_);
    WideString where = condition;
    WideString statement;
    std::int64_t offset = 0;
    if (block) {
        forward = true;
        where = u" (ID >= ?)";
        params.emplace_back(block->first);
        offset = block->second;
        statement = u"select " + WideString(kReadColumns) + u" from " + table + u" where" + where +
                    u" order by ID ASC limit ? offset ?";
    } else if (forward) {
        if (before >= 0) {
            where += (where.empty() ? u" " : u" and ") + WideString(before == index ? u"(ID >= ?)" : u"(ID > ?)");
            params.emplace_back(beforeId);
            offset = before == index ? 0 : index - before - 1;
        } else {
            offset = index;
        }
        statement = u"select " + WideString(kReadColumns) + u" from " + table + (where.empty() ? u"" : u" where" + where) +
                    u" order by ID ASC limit ? offset ?";
    } else {
        if (afterId) {
            where += (where.empty() ? u" " : u" and ") + WideString(u"(ID < ?)");
            params.emplace_back(*afterId);
        }
        offset = after - 1 - last;
        statement = u"select * from (select " + WideString(kReadColumns) + u" from " + table +
                    (where.empty() ? u"" : u" where" + where) + u" order by ID DESC limit ? offset ?) order by ID ASC";
    }
    params.emplace_back(std::int64_t(kWindowRows));
    params.emplace_back(offset);
    auto rows = std::make_unique<TSQLiteTable>(store_->Db(), statement, params);
    const auto held = static_cast<std::int32_t>(rows->RowCount());
    window_ = std::move(rows);
    windowStart_ = forward ? index : last - held + 1;
    if (held > 0) {
        if (anchors_.size() > kMaxAnchors)
            anchors_.clear();
        const int id = window_->ColumnIndex(u"ID");
        window_->MoveTo(0);
        anchors_[windowStart_] = window_->AsInteger(id);
        window_->MoveTo(static_cast<std::uint32_t>(held - 1));
        anchors_[windowStart_ + held - 1] = window_->AsInteger(id);
    }
    return *window_;
}

ComPtr<IVxXMPPMessage> TVxDataBaseMessageLog2::MessageOfCurrentRow(const TSQLiteTable& rows) const
{
    ComPtr<IVxXMPPMessage> message = store_->Host.NewMessage ? store_->Host.NewMessage() : nullptr;
    if (!message)
        throw Exception("No XMPP session to make a message");
    FillMessage(message.Get(), rows);
    return message;
}

template <class Body>
void TVxDataBaseMessageLog2::Write(Body body)
{
    TSQLiteDatabase& db = store_->Db();
    TSQLiteTransaction transaction(db);
    bool indexTouched = false;
    try {
        body(db, indexTouched);
    } catch (...) {
        // Inside a transaction of the caller's, the index may already hold
        // a change whose row write failed: it is built anew.
        if (indexTouched && !transaction.Owns())
            store_->Search.Broken(db);
        throw;
    }
    transaction.Commit();
    ++store_->Writes;
}

template <class Change>
void TVxDataBaseMessageLog2::KeepIndex(TSQLiteDatabase& db, bool& indexTouched, Change change)
{
    if (!store_->Search.Usable())
        return;
    indexTouched = true;
    try {
        change();
    } catch (const ESQLiteException& e) {
        // A busy or full file fails the write as it always did; a damaged
        // index does not: the message is stored, the index built anew.
        if (!IsIndexFault(e))
            throw;
        DebugMsg(kDebugError, "the message search index failed: %s", e.what());
        store_->Search.Broken(db);
    }
}

bool TVxDataBaseMessageLog2::AddHistory(const TVxMessageRow& row, double window)
{
    TSQLiteTable near(store_->Db(),
                      u"select ID, \"Stamp\" from " + QuotedTable(table_) +
                          u" where (\"Types\"=?) and (\"From\"=?) and (\"Subject\"=?) and (\"Body\"=?)"
                          u" and (\"Stamp\" between ? and ?)",
                      {std::int64_t(XMPPmtGroupChat), row.From, row.Subject, row.Body, row.Stamp - window,
                       row.Stamp + window});
    for (bool more = near.First(); more && !near.AtEnd(); more = near.Next()) {
        if (near.AsFloat(1) == row.Stamp || !historyRows_.contains(near.AsInteger(0)))
            return false;
    }
    AddRow(row);
    historyRows_.insert(lastAdded_);
    return true;
}

const std::string& TVxDataBaseMessageLog2::StoreFolder() const noexcept { return store_->Folder; }

HRESULT TVxDataBaseMessageLog2::Add(IVxXMPPMessage* pValMsg)
{
    return SafeCall([&] { AddRow(TVxMessageRow::Of(pValMsg)); });
}

void TVxDataBaseMessageLog2::AddRow(const TVxMessageRow& row)
{
    Write([&](TSQLiteDatabase& db, bool& indexTouched) {
        if (insert_.empty())
            insert_ = InsertStatement(table_);
        db.Execute(insert_, row.Params());
        const std::int64_t id = db.LastInsertRowId();
        lastAdded_ = id;
        KeepIndex(db, indexTouched, [&] { store_->Search.RowAdded(db, table_, id, row.Body); });
        store_->Counts.RowAdded(db, table_, id);
    });
    Invalidate();
    store_->TellAdded(key_);
}

HRESULT TVxDataBaseMessageLog2::Update(double /*stamp*/, IVxXMPPMessage* pValMsg)
{
    return SafeCall([&] {
        const TVxMessageRow row = TVxMessageRow::Of(pValMsg);
        TSQLiteParams params = row.Params();
        params.emplace_back(row.Stamp);
        Write([&](TSQLiteDatabase& db, bool& indexTouched) {
            TVxLeavingRows leaving;
            KeepIndex(db, indexTouched,
                      [&] { leaving = store_->Search.RowsLeaving(db, table_, u" (Stamp=?)", {row.Stamp}); });
            db.Execute(u"update " + QuotedTable(table_) +
                           u" set \"From\"=?, \"To\"=?, \"Subject\"=?, \"Body\"=?, \"HtmlBody\"=?, "
                           u"\"Stamp\"=?, \"Types\"=? where Stamp=?",
                       params);
            KeepIndex(db, indexTouched, [&] { store_->Search.RowsBack(db, table_, leaving); });
        });
        Invalidate();
    });
}

HRESULT TVxDataBaseMessageLog2::Delete(double stamp)
{
    return SafeCall([&] {
        Write([&](TSQLiteDatabase& db, bool& indexTouched) {
            KeepIndex(db, indexTouched, [&] { store_->Search.RowsLeaving(db, table_, u" (Stamp=?)", {stamp}); });
            db.Execute(u"delete from " + QuotedTable(table_) + u" where Stamp=?", {stamp});
        });
        ++store_->Deletes[table_];
        Invalidate();
    });
}

HRESULT TVxDataBaseMessageLog2::Clear()
{
    return SafeCall([&] {
        const std::unique_ptr<TVxLogClearing> clearing = BeginClear();
        while (!clearing->Step(std::chrono::milliseconds(50))) {
        }
    });
}


std::unique_ptr<TVxLogClearing> TVxDataBaseMessageLog2::BeginClear()
{
    // The IDs bound it: no row is counted, so a long log is not read whole
    // on the main thread; its progress is how far through the IDs it went.
    TSQLiteTable bounds(store_->Db(), BoundsQuery(table_));
    TVxPendingClear pending;
    pending.Table = table_;
    pending.Filter = filter_;
    pending.After = bounds.AsInteger(0) - 1;
    pending.Last = bounds.AsInteger(1);
    return ResumeClear(pending);
}

std::unique_ptr<TVxLogClearing> TVxDataBaseMessageLog2::ResumeClear(const TVxPendingClear& pending)
{
    auto clearing = std::make_unique<TVxLogClearing>();
    clearing->log_ = this;
    ++store_->Clears[table_];
    clearing->filter_ = pending.Filter;
    // The rows to go are chosen without the index, which changes meanwhile.
    clearing->condition_ = Condition(pending.Filter, clearing->params_, false, nullptr);
    clearing->first_ = clearing->after_ = std::max<std::int64_t>(0, pending.After);
    clearing->last_ = pending.Last;
    clearing->kept_ = pending.Record != 0;
    clearing->record_ = pending.Record;
    clearing->finished_ = clearing->last_ <= clearing->after_;
    return clearing;
}

namespace {

// The clears under way, one record each from their first step to their last.
// The name holds a blank, which no peer table's name does.
constexpr const char16_t* kClears = u"\"kelvo clears\"";

} // namespace

std::vector<TVxPendingClear> PendingClears(TSQLiteDatabase& db)
{
    std::vector<TVxPendingClear> pending;
    if (!db.TableExists(u"kelvo clears"))
        return pending;
    TSQLiteTable rows(db, u"select ID, \"Name\", \"Types\", \"OwnResource\", \"PeerResource\", \"FromStamp\", "
                          u"\"ToStamp\", \"Subject\", \"Body\", \"After\", \"Last\" from " +
                              WideString(kClears) + u" order by ID ASC");
    for (bool more = rows.First(); more && !rows.AtEnd(); more = rows.Next()) {
        TVxPendingClear clear;
        clear.Record = rows.AsInteger(0);
        clear.Table = WideToUtf8(rows.AsText(1));
        clear.Filter.Type = static_cast<std::int32_t>(rows.AsInteger(2));
        clear.Filter.OwnResource = rows.AsText(3);
        clear.Filter.PeerResource = rows.AsText(4);
        clear.Filter.FromStamp = rows.AsFloat(5);
        clear.Filter.ToStamp = rows.AsFloat(6);
        clear.Filter.Subject = rows.AsText(7);
        clear.Filter.Body = rows.AsText(8);
        clear.After = rows.AsInteger(9);
        clear.Last = rows.AsInteger(10);
        pending.push_back(std::move(clear));
    }
    return pending;
}

void ForgetPendingClear(TSQLiteDatabase& db, std::int64_t record)
{
    db.Execute(u"delete from " + WideString(kClears) + u" where ID = ?", {record});
}

bool TVxDataBaseMessageLog2::ClearRows(TVxLogClearing& clearing, std::int64_t span)
{
    // The rows of this step: those under the filter among the next IDs, so
    // a filter that selects few rows of a long log is not looked for through
    // the whole log in one step.
    const WideString range = clearing.condition_ + (clearing.condition_.empty() ? u" " : u" and ") +
                             u"(ID > ?) and (ID <= ?)";
    std::int64_t upTo = std::min(clearing.last_, clearing.after_ + span);
    // Nor more rows than a step deletes in its time: a span grown over rows
    // the filter passed by may reach as many that it selects, each leaving
    // the index too (about 120 ms at 4,096 of them).
    if (!clearing.condition_.empty()) {
        TSQLiteParams bound = clearing.params_;
        bound.emplace_back(clearing.after_);
        bound.emplace_back(upTo);
        bound.emplace_back(clearing.rows_ - 1);
        TSQLiteTable last(store_->Db(),
                          u"select ID from " + QuotedTable(table_) + u" where" + range + u" order by ID limit 1 offset ?",
                          bound);
        if (last.RowCount() > 0)
            upTo = last.AsInteger(0);
    }
    TSQLiteParams params = clearing.params_;
    params.emplace_back(clearing.after_);
    params.emplace_back(upTo);
    std::int64_t deleted = 0;
    std::int64_t record = 0;
    Write([&](TSQLiteDatabase& db, bool& indexTouched) {
        // What the user cleared leaves the index too: no word of it stays in
        // the file for a search to find.
        KeepIndex(db, indexTouched, [&] { store_->Search.RowsLeaving(db, table_, range, params); });
        db.Execute(u"delete from " + QuotedTable(table_) + u" where" + range, params);
        deleted = sqlite3_changes(db.Handle());
        // Its record goes with the step that ends it, and follows each step
        // before, in the step's own transaction.
        const bool last = upTo >= clearing.last_;
        // The whole log cleared: the addresses of its rows go with them (those
        // of rows added since are listed again).
        if (last && clearing.condition_.empty())
            ForgetAddresses(db, table_, clearing.last_);
        if (!clearing.kept_ && !last) {
            db.Execute(u"create table if not exists " + WideString(kClears) +
                       u" (ID INTEGER PRIMARY KEY, \"Name\" TEXT NOT NULL, \"Types\" INTEGER, \"OwnResource\" TEXT, "
                       u"\"PeerResource\" TEXT, \"FromStamp\" REAL, \"ToStamp\" REAL, \"Subject\" TEXT, \"Body\" TEXT, "
                       u"\"After\" INTEGER, \"Last\" INTEGER)");
            const TVxLogFilter& f = clearing.filter_;
            db.Execute(u"insert into " + WideString(kClears) +
                           u" (\"Name\", \"Types\", \"OwnResource\", \"PeerResource\", \"FromStamp\", \"ToStamp\", "
                           u"\"Subject\", \"Body\", \"After\", \"Last\") values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                       {Utf8ToWide(table_), std::int64_t(f.Type), f.OwnResource, f.PeerResource, f.FromStamp,
                        f.ToStamp, f.Subject, f.Body, upTo, clearing.last_});
            record = db.LastInsertRowId();
        } else if (clearing.kept_) {
            if (last)
                db.Execute(u"delete from " + WideString(kClears) + u" where ID = ?", {clearing.record_});
            else
                db.Execute(u"update " + WideString(kClears) + u" set \"After\" = ? where ID = ?",
                           {upTo, clearing.record_});
        }
    });
    Invalidate();
    if (deleted > 0)
        ++store_->Deletes[table_];
    // Only a committed step moves the clear on.
    if (record != 0) {
        clearing.record_ = record;
        clearing.kept_ = true;
    }
    clearing.after_ = upTo;
    clearing.done_ += deleted;
    return upTo < clearing.last_;
}

std::unique_ptr<TVxLogSearch> TVxDataBaseMessageLog2::BeginSearch()
{
    auto search = std::make_unique<TVxLogSearch>();
    search->log_ = this;
    search->filter_ = filter_;
    TSQLiteTable last(store_->Db(), u"select max(ID) from " + QuotedTable(table_));
    search->next_ = search->top_ = last.AsInteger(0);
    search->seenWrites_ = store_->Writes;
    search->seenDeletes_ = store_->Deletes[table_];
    search->finished_ = search->next_ <= 0;
    return search;
}

std::vector<std::int64_t> TVxDataBaseMessageLog2::Matching(const TFilter& filter, std::int64_t low,
                                                            std::int64_t high, bool useIndex)
{
    TSQLiteDatabase& file = store_->Db();
    std::vector<std::int64_t> ids;
    const auto read = [&](bool throughIndex, bool* usedIndex) {
        TSQLiteParams params;
        WideString where = Condition(filter, params, throughIndex, usedIndex, low, high);
        where += (where.empty() ? u" " : u" and ") + WideString(u"(ID >= ?) and (ID <= ?)");
        params.emplace_back(low);
        params.emplace_back(high);
        TSQLiteTable rows(file, u"select ID from " + QuotedTable(table_) + u" where" + where + u" order by ID desc",
                          params);
        for (bool more = rows.First(); more && !rows.AtEnd(); more = rows.Next())
            ids.push_back(rows.AsInteger(0));
    };
    bool usedIndex = false;
    try {
        read(useIndex, &usedIndex);
    } catch (const ESQLiteException& e) {
        if (!usedIndex || !IsIndexFault(e))
            throw;
        // The index failed: it is off, and the search scans as without it.
        store_->Search.Broken(file);
        ids.clear();
        read(false, nullptr);
    }
    return ids;
}

bool TVxDataBaseMessageLog2::SearchRows(TVxLogSearch& search)
{
    const std::int64_t high = search.next_;
    std::int64_t low = std::max<std::int64_t>(1, high - search.span_ + 1);
    // Through the index a step reads one part of it at most: its words'
    // rows there are read once for all the IDs the step looks at.
    bool indexed = false;
    if (!search.scan_) {
        TSQLiteParams probe;
        (void)Condition(search.filter_, probe, true, &indexed, high, high);
    }
    if (indexed) {
        if (const std::optional<std::int64_t> start = store_->Search.RangeLow(store_->Db(), table_, high))
            low = std::max(low, *start);
    }
    search.indexed_ = indexed;
    const std::vector<std::int64_t> ids = Matching(search.filter_, low, high, indexed);
    search.found_.insert(search.found_.end(), ids.begin(), ids.end());
    search.next_ = low - 1;
    return search.next_ >= 1;
}

void TVxDataBaseMessageLog2::SearchNewer(TVxLogSearch& search)
{
    if (search.seenWrites_ == store_->Writes)
        return;
    search.seenWrites_ = store_->Writes;
    TSQLiteTable last(store_->Db(), u"select max(ID) from " + QuotedTable(table_));
    const std::int64_t top = last.AsInteger(0);
    if (const std::uint64_t deletes = store_->Deletes[table_]; search.seenDeletes_ != deletes) {
        // Rows it found may be gone: it looks again from the newest, so its
        // count never holds a row no page shows.
        search.seenDeletes_ = deletes;
        search.found_.clear();
        search.next_ = search.top_ = top;
        search.span_ = TVxLogSearch::kFirstSpan;
        search.finished_ = search.next_ <= 0;
        return;
    }
    if (top <= search.top_)
        return;
    const std::vector<std::int64_t> ids = Matching(search.filter_, search.top_ + 1, top, !search.scan_);
    search.found_.insert(search.found_.begin(), ids.begin(), ids.end());
    search.top_ = top;
}

std::vector<ComPtr<IVxXMPPMessage>> TVxDataBaseMessageLog2::RowsById(const std::vector<std::int64_t>& ids)
{
    std::vector<ComPtr<IVxXMPPMessage>> messages;
    if (ids.empty())
        return messages;
    WideString marks;
    TSQLiteParams params;
    for (const std::int64_t id : ids) {
        marks += marks.empty() ? u"?" : u", ?";
        params.emplace_back(id);
    }
    TSQLiteTable rows(store_->Db(),
                      u"select " + WideString(kReadColumns) + u" from " + QuotedTable(table_) + u" where ID in (" +
                          marks + u") order by ID ASC",
                      params);
    for (bool more = rows.First(); more && !rows.AtEnd(); more = rows.Next())
        messages.push_back(MessageOfCurrentRow(rows));
    return messages;
}

bool TVxLogSearch::Step(std::chrono::milliseconds budget)
{
    if (finished_)
        return true;
    // The first step reads the newest rows themselves: through the index it
    // would read its words' whole list of rows in the newest part of it,
    // which for a word in every row takes longer than any step may (a key
    // typed into the search runs it). What it finds chooses: a word in many
    // of its rows is read from the rows from then on, a rarer one through
    // the index.
    const bool sampling = !std::exchange(sampled_, true) && !scan_;
    if (sampling)
        scan_ = true;
    const std::size_t before = found_.size();
    const std::int64_t from = next_;
    const auto start = std::chrono::steady_clock::now();
    const bool more = log_->SearchRows(*this);
    const auto took = std::chrono::steady_clock::now() - start;
    if (sampling && static_cast<std::int64_t>(found_.size() - before) * kDenseShare < from - next_) {
        scan_ = false;
        span_ = kFirstSpan;
    } else if (sampling) {
        span_ = took < budget / 2 ? std::min<std::int64_t>(span_ * 2, kMaxStepIds) : kFirstScanSpan;
    } else if (indexed_ && took > budget) {
        // Through the index a step reads its words' whole list of rows in a
        // part of it, whatever its span: for a word found in most rows that
        // is more than reading the rows. From here on the steps read the
        // rows, each no more than its span of them.
        scan_ = true;
        span_ = kFirstScanSpan;
    } else if (took < budget / 2) {
        // The next step's rows follow what this one took.
        span_ = std::min<std::int64_t>(span_ * 2, kMaxStepIds);
    } else if (took > budget) {
        span_ = std::max<std::int64_t>(span_ / 2, kMinSpan);
    }
    finished_ = !more;
    return finished_;
}

void TVxLogSearch::Newer() { log_->SearchNewer(*this); }

std::vector<ComPtr<IVxXMPPMessage>> TVxLogSearch::Page(std::int32_t first, std::int32_t last)
{
    std::vector<std::int64_t> ids;
    const std::int32_t count = Count();
    for (std::int32_t i = std::max(0, first); i <= last && i < count; ++i)
        ids.push_back(found_[static_cast<std::size_t>(count - 1 - i)]);
    return log_->RowsById(ids);
}

std::unique_ptr<TVxLogReading> TVxDataBaseMessageLog2::BeginRead()
{
    TSQLiteTable bounds(store_->Db(), BoundsQuery(table_));
    auto reading = std::make_unique<TVxLogReading>();
    reading->log_ = this;
    reading->filter_ = filter_;
    reading->first_ = reading->after_ = std::max<std::int64_t>(0, bounds.AsInteger(0) - 1);
    reading->last_ = bounds.AsInteger(1);
    reading->finished_ = reading->last_ <= reading->after_;
    return reading;
}

std::vector<ComPtr<IVxXMPPMessage>> TVxDataBaseMessageLog2::Newest(std::int32_t count, std::int64_t lookBack)
{
    count = std::min(count, 500);
    if (count <= 0)
        return {};
    TSQLiteParams params;
    WideString where = Condition(filter_, params, false, nullptr);
    // A range of the row IDs, which the table is ordered by: no more rows are read.
    where += (where.empty() ? u" " : u" and ") + WideString(u"(ID > (select max(ID) from ") + QuotedTable(table_) +
             u") - ?)";
    params.emplace_back(lookBack);
    params.emplace_back(std::int64_t(count));
    std::vector<std::int64_t> ids;
    TSQLiteTable rows(store_->Db(),
                      u"select ID from " + QuotedTable(table_) + u" where" + where + u" order by ID desc limit ?",
                      params);
    for (bool more = rows.First(); more && !rows.AtEnd(); more = rows.Next())
        ids.push_back(rows.AsInteger(0));
    return RowsById(ids);
}

std::vector<ComPtr<IVxXMPPMessage>> TVxLogReading::Step()
{
    if (finished_)
        return {};
    const std::int64_t low = after_ + 1;
    const std::int64_t high = std::min(last_, after_ + kStepIds);
    // Read without the index: a window of IDs is quicker to scan than a
    // common word's rows in the index.
    TSQLiteParams params;
    WideString where = log_->Condition(filter_, params, false, nullptr);
    where += (where.empty() ? u" " : u" and ") + WideString(u"(ID >= ?) and (ID <= ?)");
    params.emplace_back(low);
    params.emplace_back(high);
    TSQLiteTable rows(log_->store_->Db(),
                      u"select " + WideString(kReadColumns) + u" from " + QuotedTable(log_->table_) + u" where" +
                          where + u" order by ID ASC",
                      params);
    std::vector<ComPtr<IVxXMPPMessage>> messages;
    for (bool more = rows.First(); more && !rows.AtEnd(); more = rows.Next())
        messages.push_back(log_->MessageOfCurrentRow(rows));
    after_ = high;
    finished_ = after_ >= last_;
    return messages;
}

std::int32_t TVxLogReading::Permille() const noexcept
{
    if (finished_ || last_ <= first_)
        return 1000;
    return static_cast<std::int32_t>((after_ - first_) * 1000 / (last_ - first_));
}

TVxLogClearing::~TVxLogClearing()
{
    if (!log_)
        return;
    std::map<std::string, int>& clears = log_->store_->Clears;
    if (const auto it = clears.find(log_->table_); it != clears.end() && --it->second <= 0)
        clears.erase(it);
}

bool TVxDataBaseMessageLog2::ClearUnderWay() const
{
    const auto it = store_->Clears.find(table_);
    return it != store_->Clears.end() && it->second > 0;
}

std::int32_t TVxLogClearing::Permille() const noexcept
{
    if (finished_ || last_ <= first_)
        return 1000;
    return static_cast<std::int32_t>((after_ - first_) * 1000 / (last_ - first_));
}

bool TVxLogClearing::Step(std::chrono::milliseconds budget, TVxLogPace pace)
{
    if (finished_)
        return true;
    TSQLiteDatabase& db = log_->store_->Db();
    waiting_ = pace == TVxLogPace::WaitForCopy && db.LogCopyBehind();
    if (waiting_)
        return false;
    // A step commits on its own: inside another transaction its progress and
    // its record would stand for rows that transaction's rollback brings back.
    // The pool's turn is committed first; another writer's is waited for.
    if (db.InTransaction() && log_->store_->EndTurn)
        log_->store_->EndTurn();
    if (db.InTransaction() && pace == TVxLogPace::WaitForCopy) {
        waiting_ = true;
        return false;
    }
    const std::int64_t before = done_;
    const auto start = std::chrono::steady_clock::now();
    const bool more = log_->ClearRows(*this, span_);
    const auto took = std::chrono::steady_clock::now() - start;
    // The next step's IDs follow what this one took, and so do the rows of a
    // filter's: rows it passed by grow the span alone, and where the rows it
    // selects lie close the step's rows are what takes its time.
    if (took < budget / 2) {
        span_ = std::min(span_ * 2, kMaxStepIds);
        if (done_ - before >= rows_)
            rows_ = std::min(rows_ * 2, kMaxStepRows);
    } else if (took > budget) {
        span_ = std::max<std::int64_t>(span_ / 2, 16);
        rows_ = std::max<std::int64_t>(rows_ / 2, 16);
    }
    finished_ = !more;
    return finished_;
}

HRESULT TVxDataBaseMessageLog2::Commit()
{
    return SafeCall([&] { store_->Db().Commit(); });
}

HRESULT TVxDataBaseMessageLog2::JID(WideString* result)
{
    return SafeCall([&] { *result = jid_; });
}

HRESULT TVxDataBaseMessageLog2::Count(std::int32_t* result)
{
    return SafeCall([&] {
        *result = 0;
        *result = RowCount();
    });
}

HRESULT TVxDataBaseMessageLog2::Item(std::int32_t index, IVxXMPPMessage** result)
{
    return SafeCall([&] {
        *result = nullptr;
        if (index < 0 || index >= RowCount())
            return;
        TSQLiteTable& rows = const_cast<TSQLiteTable&>(WindowAt(index));
        if (!rows.MoveTo(static_cast<std::uint32_t>(index - windowStart_)))
            return;
        *result = MessageOfCurrentRow(rows).Detach();
    });
}

HRESULT TVxDataBaseMessageLog2::SetFilter(std::int32_t msgType, const WideString& ownResource,
                                          const WideString& peerResource, double fromStamp, double toStamp,
                                          const WideString& subject, const WideString& body)
{
    return SafeCall([&] {
        filter_ = TFilter{msgType, ownResource, peerResource, fromStamp, toStamp, subject, body};
        Invalidate();
        store_->Db();
    });
}

HRESULT TVxDataBaseMessageLog2::ResetFilter()
{
    return SafeCall([&] {
        filter_ = TFilter{};
        Invalidate();
        store_->Db();
    });
}

HRESULT TVxDataBaseMessageLog2::GetResources(IVxWideStringList** result)
{
    return SafeCall([&] {
        *result = nullptr;
        const std::unique_ptr<TVxResourceListing> listing = BeginResources();
        while (!listing->Step()) {
        }
        ComPtr<TVxWideStringList> list = MakeCom<TVxWideStringList>();
        for (const WideString& resource : listing->Resources())
            OleCheck(list->Add(resource));
        *result = static_cast<IVxWideStringList*>(list.Detach());
    });
}

namespace {

// The addresses of each log's rows, and how far each log's rows are listed
// there. The names hold a blank, which no peer table's name does.
constexpr const char16_t* kAddresses = u"\"kelvo addresses\"";
constexpr const char16_t* kAddressLogs = u"\"kelvo address logs\"";
constexpr std::string_view kAddressAdded = "kelvo addresses+ ";
constexpr std::string_view kAddressChanged = "kelvo addresses~ ";

WideString AddressTrigger(std::string_view prefix, const std::string& table)
{
    WideString name = u"\"";
    name.append(Utf8ToWide(std::string(prefix) + table)).append(u"\"");
    return name;
}

// The log's rows up to this ID have their addresses kept; none when the
// log's record or one of its triggers is missing (its table made anew
// elsewhere, which drops them).
std::optional<std::int64_t> ListedUpTo(TSQLiteDatabase& db, const std::string& table)
{
    if (!db.TableExists(u"kelvo address logs"))
        return std::nullopt;
    TSQLiteTable triggers(db, u"select count(*) from sqlite_master where type = 'trigger' and name in (?, ?)",
                          {Utf8ToWide(std::string(kAddressAdded) + table),
                           Utf8ToWide(std::string(kAddressChanged) + table)});
    if (triggers.AsInteger(0) != 2)
        return std::nullopt;
    TSQLiteTable record(db, u"select \"Listed\" from " + WideString(kAddressLogs) + u" where \"Name\" = ?",
                        {Utf8ToWide(table)});
    if (record.RowCount() == 0)
        return std::nullopt;
    return record.AsInteger(0);
}

// Starts keeping the log's addresses: its record (no row listed yet) and the
// triggers that add those of each row written from now on. The insert takes
// no constraint it could fail: the message's own insert never needs a
// statement journal for it.
void KeepAddresses(TSQLiteDatabase& db, const std::string& table)
{
    TSQLiteTransaction transaction(db);
    db.Execute(u"create table if not exists " + WideString(kAddresses) +
               u" (\"Name\" TEXT NOT NULL, \"Address\" TEXT NOT NULL, PRIMARY KEY (\"Name\", \"Address\")) WITHOUT ROWID");
    db.Execute(u"create table if not exists " + WideString(kAddressLogs) +
               u" (\"Name\" TEXT PRIMARY KEY NOT NULL, \"Listed\" INTEGER NOT NULL)");
    const WideString name = Utf8ToWide(table);
    db.Execute(u"delete from " + WideString(kAddresses) + u" where \"Name\" = ?", {name});
    db.Execute(u"insert or replace into " + WideString(kAddressLogs) + u" (\"Name\", \"Listed\") values (?, 0)", {name});
    // The table's name holds no quote, so it stands in the literal as it is.
    const WideString add = u" begin insert or ignore into " + WideString(kAddresses) + u" (\"Name\", \"Address\") values ('" +
                           name + u"', new.\"From\"); insert or ignore into " + kAddresses +
                           u" (\"Name\", \"Address\") values ('" + name + u"', new.\"To\"); end";
    for (const std::string_view prefix : {kAddressAdded, kAddressChanged})
        db.Execute(u"drop trigger if exists " + AddressTrigger(prefix, table));
    db.Execute(u"create trigger " + AddressTrigger(kAddressAdded, table) + u" after insert on " + QuotedTable(table) + add);
    db.Execute(u"create trigger " + AddressTrigger(kAddressChanged, table) + u" after update of \"From\", \"To\" on " +
               QuotedTable(table) + add);
    transaction.Commit();
}

} // namespace

void ForgetAddresses(TSQLiteDatabase& db, const std::string& table, std::int64_t gone)
{
    if (!db.TableExists(u"kelvo address logs"))
        return;
    db.Execute(u"delete from " + WideString(kAddresses) + u" where \"Name\" = ?", {Utf8ToWide(table)});
    if (gone == INT64_MAX)
        db.Execute(u"delete from " + WideString(kAddressLogs) + u" where \"Name\" = ?", {Utf8ToWide(table)});
    else
        db.Execute(u"update " + WideString(kAddressLogs) + u" set \"Listed\" = min(\"Listed\", ?) where \"Name\" = ?",
                   {gone, Utf8ToWide(table)});
}

namespace {

// The rows of each log by blocks of IDs, and how far each log's blocks are
// counted. The names hold a blank, which no peer table's name does.
constexpr const char16_t* kBlocks = u"\"kelvo blocks\"";
constexpr const char16_t* kBlockLogs = u"\"kelvo block logs\"";
constexpr std::string_view kBlockAdded = "kelvo blocks+ ";
constexpr std::string_view kBlockRemoved = "kelvo blocks- ";

// The log's blocks before this one are counted; none when the log's record
// or one of its triggers is missing (its table made anew elsewhere).
std::optional<std::int64_t> BlocksCounted(TSQLiteDatabase& db, const std::string& table)
{
    if (!db.TableExists(u"kelvo block logs"))
        return std::nullopt;
    TSQLiteTable triggers(db, u"select count(*) from sqlite_master where type = 'trigger' and name in (?, ?)",
                          {Utf8ToWide(std::string(kBlockAdded) + table), Utf8ToWide(std::string(kBlockRemoved) + table)});
    if (triggers.AsInteger(0) != 2)
        return std::nullopt;
    TSQLiteTable record(db, u"select \"Counted\" from " + WideString(kBlockLogs) + u" where \"Name\" = ?",
                        {Utf8ToWide(table)});
    if (record.RowCount() == 0)
        return std::nullopt;
    return record.AsInteger(0);
}

// Starts keeping the log's counts by blocks: its record (no block counted)
// and the triggers that count each row written or deleted from now on, in
// any block (a block counted later is counted over). No constraint the
// triggers could fail: the message's own insert needs no statement journal.
void KeepBlocks(TSQLiteDatabase& db, const std::string& table)
{
    TSQLiteTransaction transaction(db);
    db.Execute(u"create table if not exists " + WideString(kBlocks) +
               u" (\"Name\" TEXT NOT NULL, \"Block\" INTEGER NOT NULL, \"Rows\" INTEGER, PRIMARY KEY (\"Name\", \"Block\")) "
               u"WITHOUT ROWID");
    db.Execute(u"create table if not exists " + WideString(kBlockLogs) +
               u" (\"Name\" TEXT PRIMARY KEY NOT NULL, \"Counted\" INTEGER NOT NULL)");
    const WideString name = Utf8ToWide(table);
    db.Execute(u"delete from " + WideString(kBlocks) + u" where \"Name\" = ?", {name});
    db.Execute(u"insert or replace into " + WideString(kBlockLogs) + u" (\"Name\", \"Counted\") values (?, 0)", {name});
    const WideString block = u"ID >> " + Utf8ToWide(std::to_string(TVxDataBaseMessageLog2::kBlockBits));
    // The table's name holds no quote, so it stands in the literal as it is.
    for (const std::string_view prefix : {kBlockAdded, kBlockRemoved})
        db.Execute(u"drop trigger if exists " + AddressTrigger(prefix, table));
    db.Execute(u"create trigger " + AddressTrigger(kBlockAdded, table) + u" after insert on " + QuotedTable(table) +
               u" begin insert or ignore into " + kBlocks + u" (\"Name\", \"Block\", \"Rows\") values ('" + name +
               u"', new." + block + u", 0); update " + kBlocks + u" set \"Rows\" = \"Rows\" + 1 where \"Name\" = '" +
               name + u"' and \"Block\" = new." + block + u"; end");
    db.Execute(u"create trigger " + AddressTrigger(kBlockRemoved, table) + u" after delete on " + QuotedTable(table) +
               u" begin update " + kBlocks + u" set \"Rows\" = \"Rows\" - 1 where \"Name\" = '" + name +
               u"' and \"Block\" = old." + block + u"; end");
    transaction.Commit();
}

} // namespace

void ForgetBlocks(TSQLiteDatabase& db, const std::string& table)
{
    if (!db.TableExists(u"kelvo block logs"))
        return;
    db.Execute(u"delete from " + WideString(kBlocks) + u" where \"Name\" = ?", {Utf8ToWide(table)});
    db.Execute(u"delete from " + WideString(kBlockLogs) + u" where \"Name\" = ?", {Utf8ToWide(table)});
}

bool TVxDataBaseMessageLog2::CountBlocks(std::chrono::milliseconds budget)
{
    // A block at least, then more while the budget lasts.
    const auto start = std::chrono::steady_clock::now();
    bool done = CountBlock();
    while (!done && std::chrono::steady_clock::now() - start < budget)
        done = CountBlock();
    return done;
}

bool TVxDataBaseMessageLog2::CountBlock()
{
    TSQLiteDatabase& db = store_->Db();
    std::optional<std::int64_t> counted = BlocksCounted(db, table_);
    if (!counted) {
        KeepBlocks(db, table_);
        counted = 0;
    }
    TSQLiteTable last(db, u"select max(ID) from " + QuotedTable(table_));
    const std::int64_t top = last.AsInteger(0) >> kBlockBits;
    if (*counted > top)
        return true;
    const std::int64_t low = *counted << kBlockBits;
    TSQLiteTransaction transaction(db);
    db.Execute(u"insert or replace into " + WideString(kBlocks) + u" (\"Name\", \"Block\", \"Rows\") select ?, ?, count(*) from " +
                   QuotedTable(table_) + u" where ID >= ? and ID < ?",
               {Utf8ToWide(table_), *counted, low, low + kBlockIds});
    db.Execute(u"update " + WideString(kBlockLogs) + u" set \"Counted\" = ? where \"Name\" = ?",
               {*counted + 1, Utf8ToWide(table_)});
    transaction.Commit();
    return *counted + 1 > top;
}

std::optional<std::pair<std::int64_t, std::int64_t>> TVxDataBaseMessageLog2::BlockOf(std::int32_t index)
{
    TSQLiteDatabase& db = store_->Db();
    const std::optional<std::int64_t> counted = BlocksCounted(db, table_);
    if (!counted)
        return std::nullopt;
    TSQLiteTable last(db, u"select max(ID) from " + QuotedTable(table_));
    const bool all = *counted > (last.AsInteger(0) >> kBlockBits);
    // The blocks counted so far hold their rows exactly (the triggers keep
    // them since), so a row among them is found before the count ends.
    TSQLiteTable blocks(db,
                        u"select \"Block\", \"Rows\" from " + WideString(kBlocks) +
                            u" where \"Name\" = ? and \"Block\" < ? order by \"Block\"",
                        {Utf8ToWide(table_), *counted});
    std::int64_t before = 0;
    std::optional<std::pair<std::int64_t, std::int64_t>> found;
    for (bool more = blocks.First(); more && !blocks.AtEnd(); more = blocks.Next()) {
        const std::int64_t rows = blocks.AsInteger(1);
        if (!found && before + rows > index)
            found = std::make_pair(blocks.AsInteger(0) << kBlockBits, index - before);
        before += rows;
    }
    // Counts that do not add up to the log's own (or, before the count
    // ends, exceed it) are not believed.
    const std::int64_t count = RowCount();
    if (all ? before != count : before > count)
        return std::nullopt;
    return found;
}

std::optional<std::pair<std::int64_t, std::int64_t>> TVxDataBaseMessageLog2::DenseAt(std::int32_t index)
{
    TSQLiteTable bounds(store_->Db(), BoundsQuery(table_));
    if (bounds.IsNull(0))
        return std::nullopt;
    // IDs are distinct: as many rows as IDs from the lowest to the highest
    // leave no gap between them.
    const std::int64_t low = bounds.AsInteger(0);
    if (bounds.AsInteger(1) - low + 1 != RowCount())
        return std::nullopt;
    return std::make_pair(low + index, std::int64_t(0));
}

bool TVxDataBaseMessageLog2::WaitsForBlocks(std::int32_t index)
{
    ForgetStale();
    if (window_ && index >= windowStart_ && index < windowStart_ + static_cast<std::int32_t>(window_->RowCount()))
        return false;
    if (listed_ && index < static_cast<std::int32_t>(listed_->size()))
        return false;
    // Only a read without a filter starts at a block.
    TSQLiteParams plain;
    if (!Condition(plain, false, nullptr).empty())
        return false;
    if (index < 0 || index >= RowCount() || NearestKnown(index).Skipped() <= kBlockIds || DenseAt(index))
        return false;
    TSQLiteDatabase& db = store_->Db();
    const std::optional<std::int64_t> counted = BlocksCounted(db, table_);
    if (!counted)
        return true;
    TSQLiteTable last(db, u"select max(ID) from " + QuotedTable(table_));
    // Once all are counted a read no longer waits, from its block or not.
    return *counted <= (last.AsInteger(0) >> kBlockBits) && !BlockOf(index);
}

std::unique_ptr<TVxResourceListing> TVxDataBaseMessageLog2::BeginResources()
{
    auto listing = std::make_unique<TVxResourceListing>();
    listing->log_ = this;
    if (!ListedUpTo(store_->Db(), table_))
        KeepAddresses(store_->Db(), table_);
    return listing;
}

bool TVxResourceListing::Step()
{
    if (finished_)
        return true;
    TSQLiteDatabase& db = log_->store_->Db();
    const std::string& table = log_->table_;
    std::optional<std::int64_t> listed = ListedUpTo(db, table);
    if (!listed) {
        // Its table was made anew meanwhile.
        KeepAddresses(db, table);
        listed = 0;
    }
    TSQLiteTable last(db, u"select max(ID) from " + QuotedTable(table));
    const std::int64_t top = last.AsInteger(0);
    if (*listed >= top) {
        finished_ = true;
        return true;
    }
    const std::int64_t high = std::min(top, *listed + span_);
    const WideString name = Utf8ToWide(table);
    const auto start = std::chrono::steady_clock::now();
    TSQLiteTransaction transaction(db);
    for (const char16_t* column : {u"\"From\"", u"\"To\""})
        db.Execute(u"insert or ignore into " + WideString(kAddresses) + u" (\"Name\", \"Address\") select ?, " + column +
                       u" from " + QuotedTable(table) + u" where ID > ? and ID <= ?",
                   {name, *listed, high});
    db.Execute(u"update " + WideString(kAddressLogs) + u" set \"Listed\" = ? where \"Name\" = ?", {high, name});
    transaction.Commit();
    const auto took = std::chrono::steady_clock::now() - start;
    if (took < std::chrono::milliseconds(4))
        span_ = std::min(span_ * 2, kStepIds);
    else if (took > std::chrono::milliseconds(16))
        span_ = std::max<std::int64_t>(span_ / 2, kFirstStepIds / 2);
    finished_ = high >= top;
    return finished_;
}

std::vector<WideString> TVxResourceListing::Resources()
{
    std::vector<WideString> resources;
    TSQLiteDatabase& db = log_->store_->Db();
    if (!db.TableExists(u"kelvo addresses"))
        return resources;
    TSQLiteTable rows(db, u"select \"Address\" from " + WideString(kAddresses) + u" where \"Name\" = ? order by \"Address\"",
                      {Utf8ToWide(log_->table_)});
    for (bool more = rows.First(); more && !rows.AtEnd(); more = rows.Next()) {
        const WideString address = rows.AsText(0);
        if (IsBareJID(address) || LogJIDOf(address) != log_->key_)
            continue;
        WideString resource = JIDResource(address);
        if (std::find(resources.begin(), resources.end(), resource) == resources.end())
            resources.push_back(std::move(resource));
    }
    return resources;
}

} // namespace vx::history
