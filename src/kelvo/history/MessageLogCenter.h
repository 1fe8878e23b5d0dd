// The message store of one login: the pool filter that stores every message,
// the peer logs, and the messages still pooled at logout carried to the next
// login. Main thread only; made after the login and released at logout.
#pragma once

#include "VxCommon/VxComObj.h"
#include "kelvo/history/MessageStore.h"
#include "kelvo/messages/VxMessageFilter.h"
#include "kelvo/history/VxMessageLog.h"
#include "platform/loop/MessageTarget.h"

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_set>
#include <vector>

namespace vx::history {

class TVxDataBaseMessageLog2;
class TVxLogClearing;

// A message the pool handed over while the store was still opening, kept to
// be stored once it is open: its fields, the peer whose log takes it, and
// whether it came as a room's history.
struct TVxHeldMessage {
    TVxMessageRow Row;
    WideString Peer;
    bool History = false;
};

class TVxMessageLogCenter : public VxImplements<TVxDispatchObject, IVxMessageFilter> {
public:
    explicit TVxMessageLogCenter(TVxMessageLogHost host);
    ~TVxMessageLogCenter() override;

    virtual void SaveUnread(IVxXMPPMessage* message) = 0;
    virtual void DeleteLog(const WideString& jid) = 0;
    virtual void LoadUnread() = 0;
    // The log of a peer, found under any spelling of its bare address (the
    // address rules' normal form, LogJIDOf); made, with its table, when missing.
    virtual HRESULT FindOrCreateLog(const WideString& jid, IVxMessageLog** result);

    // A reader of the peer's log of its own, for a view that filters: its
    // filter is seen by no other reader, and it sees every write of the others.
    HRESULT OpenReader(const WideString& jid, IVxMessageLog** result);
    ComPtr<TVxDataBaseMessageLog2> NewReader(const WideString& jid);

    // Tells `listener` of each message added to a log, and of each clear cut
    // short at the last session once it is finished, with the log's key
    // (LogJIDOf), for as long as the returned handle is held.
    [[nodiscard]] std::shared_ptr<TVxMessageStore::TAddedListener>
    ListenAdded(TVxMessageStore::TAddedListener listener);

    // The newest `wanted` chat messages with a room occupant (its full
    // address), oldest first. The room's log holds every occupant's messages:
    // only its newest rows are looked at (kOccupantLookBack IDs at most), so
    // opening a private window never reads a long room log whole.
    std::vector<ComPtr<IVxXMPPMessage>> NewestWithOccupant(const WideString& occupant, std::int32_t wanted);
    static constexpr std::int64_t kOccupantLookBack = 16384;

    std::int32_t GetLogCount() const;
    HRESULT GetLog(std::int32_t index, IVxMessageLog** result);

    // While false nothing is stored; reading and the unread table still work.
    bool Enabled() const noexcept { return enabled_; }
    void SetEnabled(bool value) noexcept { enabled_ = value; }
    bool Replaying() const noexcept { return replaying_; }

    // IVxMessageFilter: stores the message; never claims it.
    HRESULT Process(IVxXMPPMessage* pValMsg, WordBool* handled) override;

    // Whether a message handed over is not in the store: its write failed,
    // and it waits to be written again (as the store is next written, and by
    // WriteAgain). Asks for what this turn wrote to be committed first.
    bool NotStored(IVxXMPPMessage* message);
    // Writes again, at once, what failed writes left out.
    void WriteAgain();
    // How many messages wait to be written again.
    std::size_t UnstoredCount() const noexcept { return unstored_.size(); }
    // At most this many wait; past it the oldest are lost (and logged).
    static constexpr std::size_t kMaxUnstored = 10000;

protected:
    // A message handed over, with the row its log was given.
    struct TVxWritten {
        TVxHeldMessage Held;
        ComPtr<IVxXMPPMessage> Message;
    };
    // The message's row went into the log; a store that batches keeps it
    // until its transaction is committed.
    virtual void Written(TVxWritten /*written*/) {}
    // Commits what waits, at once.
    virtual void Settle() {}
    // The message is not in the store: it waits to be written again.
    void Unstored(TVxWritten written);
    // Stores the message and tells Written, or keeps it as not stored (and
    // raises what failed when `raise`).
    void StoreOrKeep(TVxWritten written, bool raise = false);

    // The pool is about to store a message: the store may open the
    // transaction this turn of the event loop shares.
    virtual void BatchThisTurn() {}
    // Keeps the message to be stored later (the store still opening); false
    // to store it now.
    virtual bool Hold(TVxHeldMessage& /*message*/) { return false; }
    void Store(const TVxHeldMessage& message);
    // The log of a peer, made with its table when missing.
    ComPtr<TVxDataBaseMessageLog2> LogOf(const WideString& jid);

    std::shared_ptr<TVxMessageStore> store_;
    std::vector<ComPtr<TVxDataBaseMessageLog2>> logs_;
    std::int32_t changeEvent_ = 0;
    bool replaying_ = false;
    bool enabled_ = true;
    // What failed writes left out, oldest first, and their messages.
    std::deque<TVxWritten> unstored_;
    std::unordered_set<IVxXMPPMessage*> unstoredSet_;
    std::chrono::steady_clock::time_point lastRetry_{};
};

class TVxDataBaseMessageLogCenter : public TVxMessageLogCenter {
public:
    // Opens `Messages.db` in `folder` under the login's key and lists the peer
    // logs. A file read with the key and found damaged is set aside as
    // "<file>.bak" (or "<file>.bak.<n>" beside earlier copies, never over
    // one) and a new store started. A file the key cannot read (another key,
    // or a key whose source cannot be read), a busy or unreachable file is
    // left as it is, and the login goes on without a store. Either way the
    // user is told (ReportStoreProblem).
    // `busyTimeout` is how long to wait for a file another process holds.
    TVxDataBaseMessageLogCenter(TVxMessageLogHost host, const std::string& folder, int busyTimeout = 15000);
    ~TVxDataBaseMessageLogCenter() override;

    // Whether the store is open, its opening ended first.
    bool IsOpen() const
    {
        store_->Ready();
        return store_->Database != nullptr;
    }
    // Whether the file is still being opened on its thread: the opening ends
    // as the loop turns after it, or when the store is first asked for. The
    // messages the pool hands over meanwhile wait, in their order, and are
    // stored as it ends; a logout meanwhile does not wait for the thread,
    // which stores them itself once the file is open, and closes it.
    bool Opening() const noexcept;
    // The open file, the opening ended first; none when the store is closed
    // or was never opened.
    sqlite::TSQLiteDatabase* Database() const
    {
        store_->Ready();
        return store_->Database.get();
    }

    void SaveUnread(IVxXMPPMessage* message) override;
    void DeleteLog(const WideString& jid) override;
    void LoadUnread() override;

    // Whether a turn of merging the search index's segments is waiting.
    bool MergeAsked() const noexcept { return mergeAsked_; }

    // Commits what the pool stored this turn; nothing when nothing waits.
    // A failure is logged and the transaction tried again next turn.
    void CommitBatch() noexcept;

protected:
    // Messages the pool hands over within one turn of the event loop share one
    // transaction, committed as the loop turns next (without a loop, each
    // commits at once).
    void BatchThisTurn() override;
    bool Hold(TVxHeldMessage& message) override;
    void Written(TVxWritten written) override;
    void Settle() override { CommitBatch(); }

private:
    struct TOpenJob;
    void LoadLogs();
    // Gives each listed log written by a build without it the stamp index.
    void AddStampIndexes() noexcept;
    // Takes the opened file, or handles its failure, and reads the logs.
    void FinishOpen();
    // Goes on with the clears cut short at the last session (as the loop
    // turns, a step each turn; at once without a loop), and tells the user
    // of each once it is finished.
    void ResumeClears();
    void ResumeStep() noexcept;

    MessageTarget batchTarget_;
    // The file, its key until the opening ends, and the opening itself.
    std::string file_;
    int busyTimeout_ = 0;
    std::string key_;
    struct TOpened {
        std::unique_ptr<sqlite::TSQLiteDatabase> Db;
        // What the opening's thread found of the search index.
        std::optional<TVxIndexCheck> Index;
    };
    // Shared with the opening's thread, which outlives the centre when a
    // logout comes first; none once the opening has ended.
    std::shared_ptr<TOpenJob> opening_;
    // Waits for the opening's thread and takes what it opened (raising what
    // the opening raised).
    TOpened TakeOpened();
    // What waits for the opening to end: messages for the logs, and pooled
    // messages for the unread table.
    std::vector<TVxHeldMessage> held_;
    std::vector<TVxMessageRow> heldUnread_;
    // Tells the main thread that the opening's thread is done.
    MessageTarget openTarget_;
    // The clears cut short being finished, and the target of their steps.
    std::vector<std::unique_ptr<TVxLogClearing>> resumed_;
    MessageTarget resumeTarget_;
    static constexpr std::uint64_t kResumeTimer = 1;
    // The wait of a resumed clear's next step while the index merges, in ms.
    static constexpr std::uint32_t kResumeAfterMerge = 2;
    // Merging the search index's segments, a turn of the loop at a time.
    bool MergeSoon() noexcept;
    void MergeStep() noexcept;
    MessageTarget mergeTarget_;
    static constexpr std::uint64_t kMergeTimer = 2;
    bool mergeAsked_ = false;
    bool unreadWanted_ = false;
    // While FinishOpen runs: what comes meanwhile waits behind what waited.
    bool finishing_ = false;
    bool batchOpen_ = false;
    std::uint64_t batched_ = 0;
    // The messages of the open transaction: not stored when it fails.
    std::vector<TVxWritten> batch_;
};

// Tests: called on an opening's thread when it is about to wait for the
// thread of the file's opening before it (WaitsForEarlier), and once it has
// opened the file, before it hands it over or stores what a logout left it
// (Opened). None by default.
enum class TOpeningStep { WaitsForEarlier, Opened };
void SetOpeningStepHook(std::function<void(TOpeningStep)> hook);

// The store's key: the built-in secret, then the own bare JID, as UTF-8.
std::string MessageStoreKey(const WideString& ownJID);
// The same, or none with `why` when the secret's source cannot be read.
std::optional<std::string> ReadMessageStoreKey(const WideString& ownJID, std::string& why);

} // namespace vx::history
