// The side index of the body search: the three-character pieces of every
// stored body in full-text tables inside the same encrypted file, so a
// search reads only the rows that may match before LIKE decides. Main
// thread only; one per open store.
#pragma once

#include "kelvo/sqlite/SQLiteDatabase.h"
#include "kelvo/sqlite/SQLiteResult.h"
#include "platform/com/Types.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace vx::history {

// Progress of the index build: rows done of total; setting cancel stops it
// (the build goes on at the next opening, and searches scan until then).
using TVxSearchIndexProgress = std::function<void(std::int32_t position, std::int32_t total, WordBool& cancel)>;

// The documents a part of the index takes before the next part opens (see
// TVxSearchIndex); tests set it small to cross parts with a few rows.
void SetSearchPartSize(std::int64_t documents) noexcept;

// Whether a failure of a statement on the index says the index is damaged,
// rather than the file being busy, full or unreachable.
bool IsIndexFault(const sqlite::ESQLiteException& e) noexcept;

// The rows `RowsLeaving` took out of the index.
struct TVxLeavingRows {
    bool Kept = false; // whether the log is kept in the index
    std::int64_t Log = 0;
    bool WasStale = false;
    std::vector<std::int64_t> Ids;
};

// A row is in the index when its ID is at most the log's indexed mark; a log
// whose build is finished has every row there and keeps each new one there.
// Writes outside this program (or by a build without the index) are found
// at the next opening: rows added past the mark are indexed then, and an
// update or a table made anew builds that log again. Every failure of the
// index turns it off for the session and has it built anew at the next
// opening; searches then scan, so answers never depend on it.
//
// The index is made of parts, full-text tables of their own: new rows go to
// the last part until it holds its share of documents, then a new part
// opens. A word's list of rows is written whole whenever segments are
// merged, so a part's size bounds what one merge step writes. Each log's
// rows lie in consecutive ranges of IDs, one a part (a log's IDs are never
// given out twice); a row taken out and put back returns to the part whose
// range holds it.
// What a look at the index's tables found: whether they are whole, and
// whether the index is one full-text table without the records of parts.
struct TVxIndexCheck {
    bool Intact = false;
    bool Single = false;
};

class TVxSearchIndex {
public:
    // Looks whether the index's tables are whole, reading each part once, on
    // the thread that opens the file (which holds it alone until it hands it
    // over), so that Open need not read them on the main thread.
    static TVxIndexCheck Check(sqlite::TSQLiteDatabase& db);
    // Makes the index's tables when missing (anew when damaged), then indexes
    // what the peer tables hold beyond it, in steps that each commit.
    // `checked`: what Check found on this connection, when it looked.
    void Open(sqlite::TSQLiteDatabase& db, const std::vector<std::string>& tables,
              const TVxSearchIndexProgress& progress, std::optional<TVxIndexCheck> checked = std::nullopt);
    bool Usable() const noexcept { return usable_; }

    // A new peer table, empty, indexed from the start.
    void TableCreated(sqlite::TSQLiteDatabase& db, const std::string& table);
    // The row just inserted into the table, with the body it was given. Rows
    // added one after another are held and indexed together before their
    // transaction commits (or before the index is next read or changed).
    void RowAdded(sqlite::TSQLiteDatabase& db, const std::string& table, std::int64_t id, const WideString& body);
    // Indexes the rows held; a failure turns the index off.
    void Flush(sqlite::TSQLiteDatabase& db) noexcept;
    // After a commit that wrote to the index: a few short steps of merging
    // its segments, in a transaction of their own (see kMergeStep); true
    // when steps are left for another turn. Inside a transaction it waits
    // for the commit.
    bool Merge(sqlite::TSQLiteDatabase& db) noexcept;
    // Asks for Merge in a turn of the loop of its own rather than right
    // after each commit; the call answers whether it was asked for (without a
    // loop the merging follows the commit, as without the call).
    void SetMergeSoon(std::function<bool()> soon) { mergeSoon_ = std::move(soon); }
    // The rows a condition selects are about to change or go: they leave the
    // index. `condition` is "" for every row, else it begins with a blank.
    TVxLeavingRows RowsLeaving(sqlite::TSQLiteDatabase& db, const std::string& table, const WideString& condition,
                               const sqlite::TSQLiteParams& params);
    // The rows `RowsLeaving` took out are back, updated.
    void RowsBack(sqlite::TSQLiteDatabase& db, const std::string& table, const TVxLeavingRows& leaving);
    // The table is about to be dropped.
    void TableDropping(sqlite::TSQLiteDatabase& db, const std::string& table);

    // A condition on "ID" selecting the rows whose body may match the LIKE
    // pattern, and its values; nothing when the index cannot narrow it.
    // With a window of IDs, only the parts holding the log's rows in it are
    // read, and only there.
    std::optional<WideString> Candidates(sqlite::TSQLiteDatabase& db, const std::string& table,
                                         const WideString& likePattern, sqlite::TSQLiteParams& params,
                                         std::int64_t low = 0, std::int64_t high = INT64_MAX);
    // Where the part holding the log's row `id` begins for that log: the
    // lowest ID of the log's range there; nothing when the index cannot say.
    std::optional<std::int64_t> RangeLow(sqlite::TSQLiteDatabase& db, const std::string& table, std::int64_t id);
    // A statement using the index failed: it is off for the session and
    // built anew at the next opening.
    void Broken(sqlite::TSQLiteDatabase& db) noexcept;

private:
    struct LogState {
        std::int64_t Log = 0;
        std::int64_t Indexed = 0;
        bool Done = false;
    };
    std::optional<LogState> StateOf(sqlite::TSQLiteDatabase& db, const std::string& table);
    void Recreate(sqlite::TSQLiteDatabase& db);
    // Whether the index's tables are whole; `single` tells a store whose
    // index is one full-text table without the records of parts.
    static bool Intact(sqlite::TSQLiteDatabase& db, bool& single);
    // Makes the records of parts for an index of one table, its first part.
    void AddParts(sqlite::TSQLiteDatabase& db);
    // Records where each log's rows indexed by a build that knows only the
    // first part went, or indexes the log anew where they cannot be placed.
    void PlaceOutsideRows(sqlite::TSQLiteDatabase& db);
    void Register(sqlite::TSQLiteDatabase& db, const std::string& table, bool done);
    void Build(sqlite::TSQLiteDatabase& db, const TVxSearchIndexProgress& progress);

    // The rows of one log added since its last indexed one, in order.
    struct Held {
        std::int64_t Log = 0;
        std::int64_t Last = 0;
        // The bodies in UTF-8, one after another, and where each row's is.
        std::string Text;
        struct Row {
            std::int64_t Id;
            std::size_t At, Bytes;
        };
        std::vector<Row> Rows;
        // Appends a row; the bytes its body took.
        std::size_t Add(std::int64_t id, const WideString& body);
    };
    // Indexes the rows held, raising as a statement does.
    void WriteHeld(sqlite::TSQLiteDatabase& db);

    // Makes each part whose rows were all taken out anew, empty; true when
    // it made one.
    bool RenewEmptied(sqlite::TSQLiteDatabase& db) noexcept;
    // Deletes a few blocks of the first part set aside (its tables dropped
    // once they are empty); true while any is left.
    bool EmptyRetired(sqlite::TSQLiteDatabase& db) noexcept;

    bool usable_ = false;
    std::function<bool()> mergeSoon_;
    // Parts rows were taken out of since their last look.
    std::set<std::int64_t> tookOut_;
    // The parts set aside under another name, to be emptied and dropped, and
    // the last number given to one.
    std::vector<std::string> retired_;
    std::int64_t retiredCount_ = 0;
    // Whether the index was written since its last merge step.
    bool mergeDue_ = false;
    // Parts no longer taking new rows whose segments may still be merged.
    std::set<std::int64_t> unsettled_;
    std::map<std::string, Held> held_;
    std::size_t heldBytes_ = 0;
};

} // namespace vx::history
