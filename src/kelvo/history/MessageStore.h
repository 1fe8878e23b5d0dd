// The state one login's message store shares between its centre and its peer
// logs, and the pieces of the table layout both use. Main thread only.
#pragma once

#include "kelvo/history/LogCounts.h"
#include "kelvo/history/MessageLogHost.h"
#include "kelvo/history/SearchIndex.h"
#include "kelvo/sqlite/SQLiteDatabase.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace vx::sqlite {
class TSQLiteTable;
}

namespace vx::history {

// The open database and the program's services. The centre closes the
// database when it goes; logs still held afterwards answer errors.
struct TVxMessageStore {
    std::unique_ptr<sqlite::TSQLiteDatabase> Database;
    TVxMessageLogHost Host;
    // The folder the store's file is in.
    std::string Folder;
    TVxSearchIndex Search;
    TVxLogCounts Counts;
    // Counts the writes of every log: a reader of the same table sees that
    // what it read before may be stale.
    std::uint64_t Writes = 0;
    // Counts the writes that deleted rows of each log (by table, the log
    // dropped too): a search whose rows may have gone looks again.
    std::map<std::string, std::uint64_t> Deletes;
    // The clears under way, by table: a log being cleared is not exported.
    std::map<std::string, int> Clears;
    // Ends an opening still under way on its thread (waiting for it); empty
    // once the store is open, or failed to open.
    mutable std::function<void()> Finish;
    // Commits the messages the pool stored this turn, when a transaction of
    // its is open (a step that must commit on its own ends it first).
    std::function<void()> EndTurn;
    // Told of each message a log adds, and of a clear finished after the
    // opening, with the log's key (LogJIDOf), while
    // its owner holds it. It runs inside the write (in the pool's filter,
    // perhaps): it notes what it needs and acts as the loop turns.
    using TAddedListener = std::function<void(const WideString& key)>;
    std::vector<std::weak_ptr<TAddedListener>> AddedListeners;

    // Ends the opening under way, if any.
    void Ready() const;
    // Tells the listeners still held that the log of `key` added a message.
    void TellAdded(const WideString& key);
    // The open database, the opening ended first; raises when the store is
    // closed or was never opened.
    sqlite::TSQLiteDatabase& Db() const;
};

// A message's stored fields.
struct TVxMessageRow {
    WideString From;
    WideString To;
    WideString Subject;
    WideString Body;
    WideString HtmlBody;
    double Stamp = 0;
    std::int32_t Type = 0;

    static TVxMessageRow Of(IVxXMPPMessage* message);
    // The seven values in column order, for binding; the texts are the
    // row's own, so the statement runs while the row lives.
    sqlite::TSQLiteParams Params() const;
};

inline constexpr const char16_t* kUnreadTable = u"unread";
// The seven stored columns in their order, as statements name them.
inline constexpr const char16_t* kStoredColumns = u"\"From\", \"To\", \"Subject\", \"Body\", \"HtmlBody\", \"Stamp\", \"Types\"";

// The bare JID a peer's log is kept under: the user part under the address
// rules' nodeprep, the server under nameprep (each left as it is where the
// profile refuses it), so that "Bob@host" and "bob@host" reach one log.
WideString LogJIDOf(WideStringView jid);

// The table of a peer: its bare JID in UTF-8, base64 over the program's
// alphabet. Checked to hold only that alphabet and "=", so it quotes safely.
std::string TableNameOf(WideStringView bareJID);
// The JID a table name stands for; empty when the name decodes to nothing.
WideString JIDOfTableName(const std::string& name);
// A checked table name between double quotes.
WideString QuotedTable(const std::string& name);
// Creates a table of the store's layout (as every build makes it; this one
// adds the stamp index after it).
void CreateLogTable(sqlite::TSQLiteDatabase& db, const std::string& name);
// The index on a log's "Stamp", which a delete or an update of one message
// finds its rows by: made when missing. An older build ignores it and keeps
// it through its own writes; dropping the table drops it.
void AddStampIndex(sqlite::TSQLiteDatabase& db, const std::string& name);
// The index's name: the table's, checked, after a prefix no table has.
WideString StampIndexName(const std::string& name);
// The columns a read of messages selects: every stored one, the stamp's kind,
// and the stamp's text where it is stored as text (by an older build), so
// that one still reads; a number is not turned into text for every row.
inline constexpr const char16_t* kReadColumns =
    u"*, typeof(\"Stamp\") as StampType, CASE typeof(\"Stamp\") WHEN 'text' THEN \"Stamp\" END as StampText";
// Fills a message from the current row of such a read. A failing property
// leaves the remaining ones as they are.
void FillMessage(IVxXMPPMessage* message, const sqlite::TSQLiteTable& row) noexcept;
// The statement that inserts one message row into the table, in UTF-8.
std::string InsertStatement(const std::string& name);
// Inserts one message row.
void InsertRow(sqlite::TSQLiteDatabase& db, const std::string& name, const TVxMessageRow& row);

// Whether the message came with a delay stamp (a room's history, an offline
// message): its element carries "delay" or the older "jabber:x:delay" form.
bool IsDelayed(IVxXMPPMessage* message);

} // namespace vx::history
