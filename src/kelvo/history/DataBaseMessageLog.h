// One peer's log in the message store: its table, the browser's filter, and
// the rows under that filter read in windows as they are asked for. Main thread only.
#pragma once

#include "VxCommon/VxComObj.h"
#include "kelvo/history/MessageStore.h"
#include "kelvo/history/VxMessageLog.h"
#include "kelvo/sqlite/SQLiteTable.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <unordered_set>
#include <vector>

namespace vx::history {

class TVxDataBaseMessageLog2;

// What a log's filter selects.
struct TVxLogFilter {
    std::int32_t Type = -1;
    WideString OwnResource;
    WideString PeerResource;
    double FromStamp = 0;
    double ToStamp = 0;
    WideString Subject;
    WideString Body;
};

// A search of a log under the filter it had when it began, a step at a time
// from the newest rows back, so the main thread answers between steps and
// the newest rows found show first. Rows written after it began are looked
// at when asked (Newer). Dropping it stops it. Main thread only.
class TVxLogSearch {
public:
    // Looks at the next rows back for about `budget`; true once it has
    // looked at every row. Raises as a read does.
    bool Step(std::chrono::milliseconds budget);
    bool Finished() const noexcept { return finished_; }
    // The rows found so far; position 0 is the oldest of them.
    std::int32_t Count() const noexcept { return static_cast<std::int32_t>(found_.size()); }
    // The messages found at positions `first` to `last`, in order; a row
    // deleted since it was found is left out.
    std::vector<ComPtr<IVxXMPPMessage>> Page(std::int32_t first, std::int32_t last);
    // Adds the rows the filter selects among those written since the search
    // began (or since the last call), when any reader of the store wrote.
    void Newer();

    // The IDs its first step looks at, and the most and fewest a step looks
    // at (so it finds no more rows than kMaxStepIds; through the index, it
    // looks within one part of it).
    static constexpr std::int64_t kFirstSpan = 4096;
    static constexpr std::int64_t kMaxStepIds = 8192;
    static constexpr std::int64_t kMinSpan = 256;
    static constexpr std::int64_t kFirstScanSpan = 1024;
    // The first step reads its rows themselves; where at least one in this
    // many holds what is searched for, the steps go on reading the rows.
    static constexpr std::int64_t kDenseShare = 16;
    // Whether its steps read the rows rather than the index.
    bool Scanning() const noexcept { return scan_; }

private:
    friend class TVxDataBaseMessageLog2;
    ComPtr<TVxDataBaseMessageLog2> log_;
    TVxLogFilter filter_;
    std::deque<std::int64_t> found_; // newest first
    std::int64_t top_ = 0;           // the last ID looked at from the start
    std::uint64_t seenWrites_ = 0;
    std::uint64_t seenDeletes_ = 0;
    std::int64_t next_ = 0;           // the rows up to this ID are still to look at
    std::int64_t span_ = kFirstSpan;  // IDs the next step looks at
    bool finished_ = false;
    bool indexed_ = false; // the last step read through the index
    bool scan_ = false;    // the steps read the rows, not the index
    bool sampled_ = false; // the first step read its rows to choose
};

// How a step of a clear meets a store whose write-ahead log is past its
// limit while the thread that copies it back still runs (a commit then waits
// for that thread, for the whole copy once the log is half as long again).
enum class TVxLogPace {
    Commit,      // the step commits, and waits as any commit does
    WaitForCopy, // the step deletes nothing (WaitingForLog) and is tried again later
};

// Clearing the rows a log's filter selected when it began, a step at a time,
// each step committed on its own, so the main thread answers between steps.
// Rows added after it began are kept. Its filter and how far it went are
// kept in the store from its first step to its last, so a clear cut short
// (the program killed, the computer off) is finished by the next opening
// (TVxMessageLogCenter), removing no row it had not selected. Main thread only.
class TVxLogClearing {
public:
    TVxLogClearing() = default;
    ~TVxLogClearing();
    TVxLogClearing(const TVxLogClearing&) = delete;
    TVxLogClearing& operator=(const TVxLogClearing&) = delete;
    // Deletes the next rows for about `budget` (among kMaxStepIds IDs at most); true
    // once every row is gone. Raises as a write does; the rows deleted by
    // earlier steps stay deleted.
    bool Step(std::chrono::milliseconds budget, TVxLogPace pace = TVxLogPace::Commit);
    bool Finished() const noexcept { return finished_; }
    // Whether the last step waited for the log's copy and deleted nothing.
    bool WaitingForLog() const noexcept { return waiting_; }
    // Rows deleted so far.
    std::int64_t Done() const noexcept { return done_; }
    // How far it went through the IDs it looks at, in thousandths.
    std::int32_t Permille() const noexcept;
    const ComPtr<TVxDataBaseMessageLog2>& Log() const noexcept { return log_; }
    const TVxLogFilter& Filter() const noexcept { return filter_; }

    // The most IDs one step looks at: it bounds what a step holds of the
    // rows leaving the index.
    static constexpr std::int64_t kMaxStepIds = 4096;
    // The most rows a step of a filtered clear deletes (each leaves the
    // index, about 30 us a row), and as many as its first deletes: the
    // steps after it follow what the last one took, as their IDs do.
    static constexpr std::int64_t kMaxStepRows = 1024;
    static constexpr std::int64_t kFirstStepRows = 256;

private:
    friend class TVxDataBaseMessageLog2;
    ComPtr<TVxDataBaseMessageLog2> log_;
    TVxLogFilter filter_;
    WideString condition_;
    sqlite::TSQLiteParams params_;
    std::int64_t first_ = 0; // the rows up to this ID were done when it began
    std::int64_t after_ = 0; // the rows up to this ID are done
    std::int64_t last_ = 0;  // the last ID when it began
    std::int64_t done_ = 0;
    std::int64_t span_ = 256; // IDs the next step looks at
    std::int64_t rows_ = kFirstStepRows; // rows a step of a filtered clear deletes at most
    bool finished_ = false;
    bool waiting_ = false;
    bool kept_ = false;        // its record is in the store
    std::int64_t record_ = 0; // and that record's ID
};

// Reading the rows a log's filter selected when it began, oldest first, a
// window of IDs at a time, so the main thread answers between steps (the
// export). Nothing is counted first; rows written after it began are not
// read, rows deleted meanwhile are not there. Main thread only.
class TVxLogReading {
public:
    // The messages of the rows in the next kStepIds IDs, in order; none
    // once every ID is passed. Raises as a read does, and without a session
    // to make the messages.
    std::vector<ComPtr<IVxXMPPMessage>> Step();
    bool Finished() const noexcept { return finished_; }
    // How far it went through the IDs it reads, in thousandths.
    std::int32_t Permille() const noexcept;

    static constexpr std::int64_t kStepIds = 1024;

private:
    friend class TVxDataBaseMessageLog2;
    ComPtr<TVxDataBaseMessageLog2> log_;
    TVxLogFilter filter_;
    std::int64_t first_ = 0; // the rows up to this ID were before it began
    std::int64_t after_ = 0; // the rows up to this ID are read
    std::int64_t last_ = 0;  // the last ID when it began
    bool finished_ = false;
};

// Listing the resources a log's peer wrote from or was written to. The
// addresses of its rows are kept beside it from the first listing on (its
// triggers add those of each row written after, by any build); the rows
// written before are listed a window of IDs a step, so the main thread
// answers between steps. Main thread only.
class TVxResourceListing {
public:
    // Lists the addresses of the next rows not listed yet; true once every
    // row is. Raises as a write does.
    bool Step();
    bool Finished() const noexcept { return finished_; }
    // The peer's resources listed so far, in the order of their addresses.
    std::vector<WideString> Resources();

    // The IDs a step lists at most, and those its first lists (the window
    // runs it as it shows a peer, when the rows are not read yet): each
    // step's follow what the last one took.
    static constexpr std::int64_t kStepIds = 4096;
    static constexpr std::int64_t kFirstStepIds = 512;

private:
    friend class TVxDataBaseMessageLog2;
    ComPtr<TVxDataBaseMessageLog2> log_;
    bool finished_ = false;
    std::int64_t span_ = kFirstStepIds;
};

// Forgets the rows counted by blocks of IDs of the log, inside the
// transaction that drops its table.
void ForgetBlocks(sqlite::TSQLiteDatabase& db, const std::string& table);

// Forgets the addresses kept of the log's rows, inside the transaction that
// drops its table, or the one that deleted its rows up to `gone` (the rows
// after it are listed again).
void ForgetAddresses(sqlite::TSQLiteDatabase& db, const std::string& table, std::int64_t gone = INT64_MAX);

// A clear cut short, as its record in the store keeps it.
struct TVxPendingClear {
    std::int64_t Record = 0;
    std::string Table;
    TVxLogFilter Filter;
    std::int64_t After = 0;
    std::int64_t Last = 0;
};

// The clears cut short in the store, oldest first; none when the store
// never kept one.
std::vector<TVxPendingClear> PendingClears(sqlite::TSQLiteDatabase& db);
// Drops the record of a clear that has nothing left to do.
void ForgetPendingClear(sqlite::TSQLiteDatabase& db, std::int64_t record);

class TVxDataBaseMessageLog2 : public VxImplements<TVxDispatchObject, IVxMessageLog> {
public:
    // The log of `jid` under its normal form (LogJIDOf); its table is created
    // when missing.
    TVxDataBaseMessageLog2(std::shared_ptr<TVxMessageStore> store, WideStringView jid);
    // The log of the bare form of `jid` over the existing `table` (one listed
    // from the file, perhaps written under another letter case).
    TVxDataBaseMessageLog2(std::shared_ptr<TVxMessageStore> store, WideStringView jid, std::string table);

    const WideString& BareJID() const noexcept { return jid_; }
    // The folder of the store's file.
    const std::string& StoreFolder() const noexcept;
    // The normal form of the JID: the log of every spelling of it.
    const WideString& Key() const noexcept { return key_; }
    // Whether a clear of this log is under way (this window's or one
    // finished after an opening): what is read now is a part of it.
    bool ClearUnderWay() const;
    const std::string& TableName() const noexcept { return table_; }

    // Adds a message of a room's history (`row` its fields) unless the log
    // holds it already: a group-chat row of the same sender, subject and body
    // with the same stamp, or stamped within `window` days of it and not kept
    // from the history at another stamp since this log was opened (so the same
    // words said twice in one history are both kept). True when added.
    bool AddHistory(const TVxMessageRow& row, double window);
    // Adds the message of these fields (Add of a message, which raises).
    void AddRow(const TVxMessageRow& row);

    // IVxMessageLog
    HRESULT Add(IVxXMPPMessage* pValMsg) override;
    HRESULT Update(double stamp, IVxXMPPMessage* pValMsg) override;
    HRESULT Delete(double stamp) override;
    HRESULT Clear() override;
    HRESULT Commit() override;
    HRESULT JID(WideString* result) override;
    HRESULT Count(std::int32_t* result) override;
    HRESULT Item(std::int32_t index, IVxXMPPMessage** result) override;
    HRESULT SetFilter(std::int32_t msgType, const WideString& ownResource, const WideString& peerResource,
                      double fromStamp, double toStamp, const WideString& subject, const WideString& body) override;
    HRESULT ResetFilter() override;
    HRESULT GetResources(IVxWideStringList** result) override;

    // Begins clearing the rows the current filter selects (every row
    // without one) among those stored now; nothing is deleted, nor kept in
    // the store, before its first step. Clear runs all of its steps at once.
    std::unique_ptr<TVxLogClearing> BeginClear();
    // Goes on with a clear of this log cut short.
    std::unique_ptr<TVxLogClearing> ResumeClear(const TVxPendingClear& pending);
    // Begins a search of the rows the current filter selects.
    std::unique_ptr<TVxLogSearch> BeginSearch();
    // The newest `count` messages the current filter selects among the
    // log's last `lookBack` IDs, oldest first (500 at most).
    std::vector<ComPtr<IVxXMPPMessage>> Newest(std::int32_t count, std::int64_t lookBack);
    // Begins reading the rows the current filter selects among those stored now.
    std::unique_ptr<TVxLogReading> BeginRead();
    // Begins listing the peer's resources (keeping the addresses of the
    // log's rows from now on).
    std::unique_ptr<TVxResourceListing> BeginResources();
    // Counts the log's rows in the next block of kBlockIds IDs (keeping the
    // count of each block from now on, through triggers of its table, so a
    // read far into the log without a filter starts at its block and steps
    // over fewer rows than a block holds); true once every block is counted.
    // Raises as a write does. Counts further blocks while `budget` lasts
    // (a block takes a few ms cold).
    bool CountBlocks(std::chrono::milliseconds budget = std::chrono::milliseconds(0));
    // Whether reading the row at `index` now would step over more rows than
    // a block holds while its block is not counted yet: a read the count,
    // once there, starts at its block. False under a filter, and for a log
    // whose IDs have no gap (its rows are found by their IDs).
    bool WaitsForBlocks(std::int32_t index);
    static constexpr int kBlockBits = 12;
    static constexpr std::int64_t kBlockIds = std::int64_t(1) << kBlockBits;

private:
    friend class TVxLogClearing;
    friend class TVxLogSearch;
    friend class TVxLogReading;
    friend class TVxResourceListing;
    using TFilter = TVxLogFilter;
    // Looks at the search's next rows back, through the index where it can;
    // false when none are left.
    bool SearchRows(TVxLogSearch& search);
    // The IDs of the rows from `low` to `high` the search's filter selects,
    // newest first.
    std::vector<std::int64_t> Matching(const TVxLogFilter& filter, std::int64_t low, std::int64_t high,
                                       bool useIndex);
    void SearchNewer(TVxLogSearch& search);
    std::vector<ComPtr<IVxXMPPMessage>> RowsById(const std::vector<std::int64_t>& ids);
    // Deletes the clearing's rows among the `span` IDs after its last one, in
    // a transaction of their own; false when no ID is left.
    bool ClearRows(TVxLogClearing& clearing, std::int64_t span);

    // The filter's condition ("" without one) and the values it binds; with
    // `useIndex` a body search reads through the index where it can, and
    // `usedIndex` says whether it did.
    WideString Condition(sqlite::TSQLiteParams& params, bool useIndex, bool* usedIndex) const;
    // The same for a filter, the index read only for the IDs from `low` to `high`.
    WideString Condition(const TFilter& filter, sqlite::TSQLiteParams& params, bool useIndex, bool* usedIndex,
                         std::int64_t low = 0, std::int64_t high = INT64_MAX) const;
    // Runs a read given the filter's condition, its values and whether it
    // reads through the index; a read the index fails runs again as a scan.
    template <class Read>
    decltype(auto) UnderFilter(Read read);
    // Runs a write and the index's part of it in one transaction.
    template <class Body>
    void Write(Body body);
    // The index's part of a write: a failure turns the index off, not the write.
    template <class Change>
    void KeepIndex(sqlite::TSQLiteDatabase& db, bool& indexTouched, Change change);
    // Forgets what was read; the next read asks the file again.
    void Invalidate() noexcept;
    // Forgets what was read when any reader of the store wrote since.
    void ForgetStale() noexcept;
    std::int32_t RowCount();
    // The window of rows holding `index`, read when it is not held yet.
    const sqlite::TSQLiteTable& WindowAt(std::int32_t index);
    // The window holding `index` read by the IDs listed; nothing when the
    // list does not hold it or no longer matches the file.
    const sqlite::TSQLiteTable* ReadListed(std::int32_t index);
    const sqlite::TSQLiteTable& ReadWindow(std::int32_t index, const WideString& condition,
                                           sqlite::TSQLiteParams params);
    ComPtr<IVxXMPPMessage> MessageOfCurrentRow(const sqlite::TSQLiteTable& rows) const;
    // The first ID of the block holding the row at `index` without a filter,
    // and the rows before that row in its block; none when the row lies past
    // the blocks counted so far, or the counts do not agree with the log's.
    std::optional<std::pair<std::int64_t, std::int64_t>> BlockOf(std::int32_t index);
    // The same where the log's IDs have no gap (no row deleted but below the
    // lowest, as in most logs): the row's own ID, with no count needed.
    std::optional<std::pair<std::int64_t, std::int64_t>> DenseAt(std::int32_t index);
    bool CountBlock();
    // The rows next to `index` whose IDs are known under the filter (an end
    // of the log, a window's first or last row) and the last row of the
    // window read backwards to it.
    struct TNearest {
        std::int32_t Index = 0;
        std::int32_t Before = -1;
        std::int64_t BeforeId = 0;
        std::int32_t After = 0;
        std::optional<std::int64_t> AfterId;
        std::int32_t Last = 0;
        // The rows the nearer read steps over.
        std::int32_t Skipped() const { return std::min(Index - Before, After - 1 - Last); }
    };
    TNearest NearestKnown(std::int32_t index);

    std::shared_ptr<TVxMessageStore> store_;
    WideString jid_;
    WideString key_;
    std::string table_;
    std::string insert_; // InsertStatement of the table, made at the first Add
    TFilter filter_;
    std::optional<std::int32_t> count_;
    std::unique_ptr<sqlite::TSQLiteTable> window_;
    std::int32_t windowStart_ = 0;
    // Positions under the current filter whose row IDs are known.
    std::map<std::int32_t, std::int64_t> anchors_;
    // The IDs of the rows under the filter, in order, when a search through
    // the index found few enough of them.
    std::optional<std::vector<std::int64_t>> listed_;
    std::uint64_t seenWrites_ = 0;
    // The row of the last Add.
    std::int64_t lastAdded_ = 0;
    // The rows AddHistory added.
    std::unordered_set<std::int64_t> historyRows_;
};

} // namespace vx::history
