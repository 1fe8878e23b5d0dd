// Opening the store at login, storing what passes the pool, and carrying the
// pooled messages across a logout. Main thread only.
#include "kelvo/history/MessageLogCenter.h"

#include "VxCommon/VxDebug.h"
#include "VxCommon/VxUtils.h"
#include "kelvo/core/ConfigData.h"
#include "kelvo/core/ConfigKeys.h"
#include "kelvo/core/HostEvents.h"
#include "kelvo/history/DataBaseMessageLog.h"
#include "kelvo/history/MessageLogPersistent.h"
#include "kelvo/sqlite/SQLiteTable.h"
#include "platform/loop/MessageLoop.h"
#include "kelvo/sqlite/SQLiteResult.h"
#include "platform/sys/StoreFile.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <mutex>
#include <openssl/crypto.h>
#include <set>
#include <thread>
#include <string.h>

namespace vx::history {

using namespace sqlite;
namespace fs = std::filesystem;

namespace {

// Openings still running on their threads. The key's derivation runs in the
// crypto library, whose own clean-up at the program's end frees the locks
// such a thread still takes: the end waits for them first (for a bounded
// time), when a store still opening is never closed (a login cut short).
std::mutex gOpeningsLock;
std::condition_variable gOpeningsDone;
int gOpenings = 0;

void WaitForOpenings()
{
    std::unique_lock lock(gOpeningsLock);
    gOpeningsDone.wait_for(lock, std::chrono::seconds(10), [] { return gOpenings == 0; });
}

// Main thread, before an opening's thread starts.
void CountOpening()
{
    static const bool registered = [] {
        // Started here if not before, the crypto library registers its
        // clean-up before this wait, so the wait runs first.
        OPENSSL_init_crypto(0, nullptr);
        std::atexit(WaitForOpenings);
        return true;
    }();
    (void)registered;
    std::lock_guard lock(gOpeningsLock);
    ++gOpenings;
}

void UncountOpening()
{
    {
        std::lock_guard lock(gOpeningsLock);
        --gOpenings;
    }
    gOpeningsDone.notify_all();
}

// The end of an opening's thread: after it handed the file over, or stored
// what a logout left it and closed the file.
class TOpeningEnd {
public:
    void End()
    {
        {
            std::lock_guard lock(lock_);
            ended_ = true;
        }
        done_.notify_all();
    }
    bool Ended()
    {
        std::lock_guard lock(lock_);
        return ended_;
    }
    void Wait()
    {
        std::unique_lock lock(lock_);
        done_.wait(lock, [&] { return ended_; });
    }

private:
    std::mutex lock_;
    std::condition_variable done_;
    bool ended_ = false;
};

// The last opening of each file. The next one reads the file only once that
// opening's thread has ended: the messages a logout left to it (the unread
// ones above all) are then in the file when the next login hands them on,
// however the two threads and the loop fall.
std::mutex gLastOpeningsLock;
std::map<std::string, std::weak_ptr<TOpeningEnd>> gLastOpenings;

// Makes `mine` the last opening of the file; returns the one before it, if
// its thread may still run.
std::shared_ptr<TOpeningEnd> FollowLastOpening(const std::string& file, const std::shared_ptr<TOpeningEnd>& mine)
{
    std::lock_guard lock(gLastOpeningsLock);
    std::erase_if(gLastOpenings, [](const auto& entry) { return entry.second.expired(); });
    std::weak_ptr<TOpeningEnd>& last = gLastOpenings[file];
    std::shared_ptr<TOpeningEnd> before = last.lock();
    last = mine;
    return before;
}

std::mutex gStepHookLock;
std::function<void(TOpeningStep)> gStepHook;

void OpeningStep(TOpeningStep step)
{
    std::function<void(TOpeningStep)> hook;
    {
        std::lock_guard lock(gStepHookLock);
        hook = gStepHook;
    }
    if (hook)
        hook(step);
}

// Waits for the opening before this one; on the opening's thread.
void AwaitEarlierOpening(const std::shared_ptr<TOpeningEnd>& before)
{
    if (!before || before->Ended())
        return;
    OpeningStep(TOpeningStep::WaitsForEarlier);
    before->Wait();
}

// How far a room's stamp of a message it sends again as history may lie from
// the stamp the log gave it when it came live (the clocks of the server and of
// this computer, and the way in between): two minutes, in days. The same
// sender saying the same words again within it, once seen live and once
// while the user was away, is taken for one message.
constexpr double kHistoryEchoWindow = 2.0 / (24 * 60);

// The library's result for a file read under its key and found damaged.
constexpr int kFileDamaged = 11;

// What the user is told when the store cannot be opened.
constexpr const char* kNotOpenedNotice =
    "The message history could not be opened: %s. Messages of this session are not recorded; the file is left "
    "as it is, and it is tried again at the next login.";
constexpr const char* kClearFinishedNotice =
    "A clear of the message history was cut short when the program last ended: %s. It is now finished; no "
    "other message was removed.";
constexpr const char* kSetAsideNotice =
    "The message history was damaged: %s. It is kept under that name, and a new history is started.";

// Keeps no copy of the key once it has been used.
void Wipe(std::string& secret) noexcept
{
    if (!secret.empty())
        explicit_bzero(secret.data(), secret.size());
    secret.clear();
}

// The peer logs the file holds, in the order of the file.
std::vector<ComPtr<TVxDataBaseMessageLog2>> ListLogs(const std::shared_ptr<TVxMessageStore>& store)
{
    std::vector<ComPtr<TVxDataBaseMessageLog2>> logs;
    TSQLiteTable tables(store->Db(), u"select name from sqlite_master where type='table'");
    for (bool more = tables.First(); more && !tables.AtEnd(); more = tables.Next()) {
        const std::string name = WideToUtf8(tables.AsText(0));
        if (name.find("sqlite_") != std::string::npos || name == "unread")
            continue;
        const WideString jid = JIDOfTableName(name);
        if (jid.empty())
            continue;
        try {
            // A name that is not the encoded form of its JID is some other table.
            if (TableNameOf(JIDWithoutRes(jid)) != name)
                continue;
            logs.push_back(MakeCom<TVxDataBaseMessageLog2>(store, jid, name));
        } catch (const std::exception& e) {
            DebugMsg(kDebugError, "cannot open the message log %s: %s", name.c_str(), e.what());
        }
    }
    return logs;
}

void InsertUnread(TSQLiteDatabase& db, const TVxMessageRow& row)
{
    if (!db.TableExists(kUnreadTable))
        CreateLogTable(db, "unread");
    InsertRow(db, "unread", row);
}

// Stores what a logout left while the store was still opening in the file
// just opened, in one transaction, and closes the file. Runs on the opening's
// thread (or on the main thread when that thread was done), on a store of its
// own: nothing of the centre's. The search index and the kept counts take the
// rows at the next opening, as they take rows an older build wrote.
void StoreLeft(std::unique_ptr<TSQLiteDatabase> db, std::vector<TVxHeldMessage> held,
               std::vector<TVxMessageRow> unread) noexcept
{
    if (held.empty() && unread.empty())
        return;
    try {
        auto store = std::make_shared<TVxMessageStore>();
        store->Database = std::move(db);
        std::vector<ComPtr<TVxDataBaseMessageLog2>> logs = ListLogs(store);
        TSQLiteTransaction transaction(store->Db());
        for (const TVxHeldMessage& message : held) {
            const WideString key = LogJIDOf(message.Peer);
            auto log = std::find_if(logs.begin(), logs.end(), [&](const auto& each) { return each->Key() == key; });
            if (log == logs.end())
                log = logs.insert(logs.end(), MakeCom<TVxDataBaseMessageLog2>(store, message.Peer));
            if (message.History)
                (void)(*log)->AddHistory(message.Row, kHistoryEchoWindow);
            else
                (*log)->AddRow(message.Row);
        }
        for (const TVxMessageRow& row : unread)
            InsertUnread(store->Db(), row);
        transaction.Commit();
    } catch (const std::exception& e) {
        DebugMsg(kDebugError, "the message store lost %zu messages handed over while it opened: %s",
                 held.size() + unread.size(), e.what());
    }
}

} // namespace

// What the centre and the opening's thread share. The thread either leaves
// what it opened here for the centre (Done), or, when the centre went first
// (Left), stores what it was handed and closes the file itself.
struct TVxDataBaseMessageLogCenter::TOpenJob {
    std::mutex Lock;
    std::condition_variable Ended;
    bool Done = false;
    bool Left = false;
    TOpened Opened;
    std::exception_ptr Error;
    std::vector<TVxHeldMessage> Held;
    std::vector<TVxMessageRow> Unread;
};

void SetOpeningStepHook(std::function<void(TOpeningStep)> hook)
{
    std::lock_guard lock(gStepHookLock);
    gStepHook = std::move(hook);
}

std::string MessageStoreKey(const WideString& ownJID)
{
    return WideToUtf8(host::ReadSecret(host::kMessageStoreKeyName, host::kMessageStoreKeyDefault) + ownJID);
}

std::optional<std::string> ReadMessageStoreKey(const WideString& ownJID, std::string& why)
{
    const auto secret = host::ReadStoreSecret(host::kMessageStoreKeyName, host::kMessageStoreKeyDefault, why);
    if (!secret)
        return std::nullopt;
    return WideToUtf8(*secret + ownJID);
}

TVxMessageLogCenter::TVxMessageLogCenter(TVxMessageLogHost host)
    : store_(std::make_shared<TVxMessageStore>())
{
    store_->Host = std::move(host);
    (void)host::RegisterEvent(u"/event/main/messagelog/change", &changeEvent_);
}

TVxMessageLogCenter::~TVxMessageLogCenter()
{
    if (changeEvent_)
        (void)host::RemoveEvent(changeEvent_);
}

ComPtr<TVxDataBaseMessageLog2> TVxMessageLogCenter::LogOf(const WideString& jid)
{
    store_->Ready();
    // Every spelling of an address reaches one log; a log an older build
    // wrote under another letter case is found as well.
    const WideString key = LogJIDOf(jid);
    for (const auto& log : logs_) {
        if (log->Key() == key)
            return log;
    }
    ComPtr<TVxDataBaseMessageLog2> log = MakeCom<TVxDataBaseMessageLog2>(store_, jid);
    logs_.push_back(log);
    (void)host::FireAsyncNoParamEvent(changeEvent_);
    return log;
}

HRESULT TVxMessageLogCenter::FindOrCreateLog(const WideString& jid, IVxMessageLog** result)
{
    return SafeCall([&] {
        *result = nullptr;
        *result = ComPtr<IVxMessageLog>(LogOf(jid).Get()).Detach();
    });
}

HRESULT TVxMessageLogCenter::OpenReader(const WideString& jid, IVxMessageLog** result)
{
    return SafeCall([&] {
        *result = nullptr;
        *result = ComPtr<IVxMessageLog>(NewReader(jid).Get()).Detach();
    });
}

ComPtr<TVxDataBaseMessageLog2> TVxMessageLogCenter::NewReader(const WideString& jid)
{
    const ComPtr<TVxDataBaseMessageLog2> shared = LogOf(jid);
    return MakeCom<TVxDataBaseMessageLog2>(store_, shared->BareJID(), shared->TableName());
}

std::vector<ComPtr<IVxXMPPMessage>> TVxMessageLogCenter::NewestWithOccupant(const WideString& occupant,
                                                                             std::int32_t wanted)
{
    std::vector<ComPtr<IVxXMPPMessage>> newest;
    const WideString resource = JIDResource(occupant);
    if (wanted <= 0 || resource.empty())
        return newest;
    const ComPtr<TVxDataBaseMessageLog2> reader = NewReader(occupant);
    OleCheck(reader->SetFilter(XMPPmtChat, {}, resource, 0, 0, {}, {}));
    return reader->Newest(wanted, kOccupantLookBack);
}

std::shared_ptr<TVxMessageStore::TAddedListener>
TVxMessageLogCenter::ListenAdded(TVxMessageStore::TAddedListener listener)
{
    auto held = std::make_shared<TVxMessageStore::TAddedListener>(std::move(listener));
    store_->AddedListeners.push_back(held);
    return held;
}

std::int32_t TVxMessageLogCenter::GetLogCount() const
{
    store_->Ready();
    return static_cast<std::int32_t>(logs_.size());
}

HRESULT TVxMessageLogCenter::GetLog(std::int32_t index, IVxMessageLog** result)
{
    return SafeCall([&] {
        *result = nullptr;
        store_->Ready();
        if (index < 0 || index >= GetLogCount())
            throw Exception("List index out of bounds (" + std::to_string(index) + ")");
        *result = ComPtr<IVxMessageLog>(logs_[static_cast<std::size_t>(index)].Get()).Detach();
    });
}

HRESULT TVxMessageLogCenter::Process(IVxXMPPMessage* pValMsg, WordBool* handled)
{
    *handled = VARIANT_FALSE;
    return SafeCall([&] {
        if (!enabled_ || replaying_)
            return;
        TVxHeldMessage message;
        message.Row = TVxMessageRow::Of(pValMsg);
        const TVxMessageRow& row = message.Row;
        if (row.Type == XMPPmtError)
            return;
        const bool incoming = !SameJID(row.From, store_->Host.OwnFullJID(), true);
        // A room's own notices (no nickname) are not kept; the user's room
        // messages are kept once, from the room's echo.
        if (row.Type == XMPPmtGroupChat && (!incoming || !HasResource(row.From)))
            return;
        message.Peer = incoming ? row.From : row.To;
        message.History = row.Type == XMPPmtGroupChat && IsDelayed(pValMsg);
        if (Hold(message))
            return;
        // What failed before is written again first, in its order; not more
        // than once a few seconds while the store keeps failing (a flood).
        const auto now = std::chrono::steady_clock::now();
        if (!unstored_.empty() && now - lastRetry_ >= std::chrono::seconds(5)) {
            lastRetry_ = now;
            for (TVxWritten& again : std::exchange(unstored_, {})) {
                unstoredSet_.erase(again.Message.Get());
                StoreOrKeep(std::move(again));
            }
        }
        // The caller hears of a write that failed; the message waits to be written again.
        StoreOrKeep(TVxWritten{std::move(message), ComPtr<IVxXMPPMessage>(pValMsg)}, true);
    });
}

void TVxMessageLogCenter::StoreOrKeep(TVxWritten written, bool raise)
{
    try {
        Store(written.Held);
    } catch (const std::exception& e) {
        DebugMsg(kDebugError, "cannot store a message: %s", e.what());
        // A store that never opened keeps nothing to write again.
        if (store_->Database)
            Unstored(std::move(written));
        if (raise)
            throw;
        return;
    }
    Written(std::move(written));
}

void TVxMessageLogCenter::Unstored(TVxWritten written)
{
    if (!written.Message || !unstoredSet_.insert(written.Message.Get()).second)
        return;
    unstored_.push_back(std::move(written));
    if (unstored_.size() > kMaxUnstored) {
        DebugMsg(kDebugError, "the message store lost a message it could not write");
        unstoredSet_.erase(unstored_.front().Message.Get());
        unstored_.pop_front();
    }
}

bool TVxMessageLogCenter::NotStored(IVxXMPPMessage* message)
{
    Settle();
    return unstoredSet_.contains(message);
}

void TVxMessageLogCenter::WriteAgain()
{
    Settle();
    if (unstored_.empty())
        return;
    lastRetry_ = std::chrono::steady_clock::now();
    for (TVxWritten& again : std::exchange(unstored_, {})) {
        unstoredSet_.erase(again.Message.Get());
        StoreOrKeep(std::move(again));
    }
    Settle();
}

void TVxMessageLogCenter::Store(const TVxHeldMessage& message)
{
    store_->Ready();
    BatchThisTurn();
    const ComPtr<TVxDataBaseMessageLog2> log = LogOf(message.Peer);
    // A room sends its recent history to everyone who joins: what the log
    // holds already, seen live or at an earlier join, is not kept again.
    if (message.History)
        (void)log->AddHistory(message.Row, kHistoryEchoWindow);
    else
        log->AddRow(message.Row);
}

TVxDataBaseMessageLogCenter::TVxDataBaseMessageLogCenter(TVxMessageLogHost host, const std::string& folder,
                                                         int busyTimeout)
    : TVxMessageLogCenter(std::move(host))
{
    batchTarget_.SetProcedure([this](UINT, WPARAM, LPARAM) {
        CommitBatch();
        return LRESULT(0);
    });
    store_->EndTurn = [this] { CommitBatch(); };
    mergeTarget_.SetProcedure([this](UINT msg, WPARAM, LPARAM) {
        if (msg == WM_TIMER)
            if (MessageLoop* current = MessageLoop::Current())
                current->KillTimer(mergeTarget_.Handle(), kMergeTimer);
        mergeAsked_ = false;
        MergeStep();
        return LRESULT(0);
    });
    store_->Search.SetMergeSoon([this] { return MergeSoon(); });
    file_ = (fs::path(folder) / "Messages.db").string();
    store_->Folder = folder;
    // The temporary files of exports the last session did not live to end.
    RemoveLeftExports(folder);
    busyTimeout_ = busyTimeout;
    std::string why;
    std::optional<std::string> key = ReadMessageStoreKey(store_->Host.OwnJID(), why);
    if (!key) {
        ReportStoreProblem(StoreProblem{file_, why, false, kNotOpenedNotice});
        return;
    }
    key_ = std::move(*key);
    Wipe(*key);
    // The key's derivation and the file's first reads take tens of
    // milliseconds: with a loop they run on a thread of their own, and the
    // opening ends as the loop turns after them, or at once when the store
    // is asked for before that.
    MessageLoop* loop = MessageLoop::Current();
    const bool beside = loop && loop->IsMainThread();
    auto open = [file = file_, busyTimeout, key = key_]() mutable {
        struct TWipe {
            std::string& Text;
            ~TWipe() { Wipe(Text); }
        } wipe{key};
        TOpened opened;
        opened.Db = std::make_unique<TSQLiteDatabase>(file, busyTimeout, key);
        // The index's parts are read here too, not on the main thread.
        try {
            opened.Index = TVxSearchIndex::Check(*opened.Db);
        } catch (const std::exception& e) {
            DebugMsg(kDebugError, "cannot look at the message search index: %s", e.what());
        }
        return opened;
    };
    opening_ = std::make_shared<TOpenJob>();
    const auto end = std::make_shared<TOpeningEnd>();
    std::shared_ptr<TOpeningEnd> before = FollowLastOpening(file_, end);
    if (!beside) {
        try {
            AwaitEarlierOpening(std::exchange(before, nullptr));
            opening_->Opened = open();
        } catch (...) {
            opening_->Error = std::current_exception();
        }
        end->End();
        opening_->Done = true;
        FinishOpen();
        return;
    }
    openTarget_.SetProcedure([this](UINT, WPARAM, LPARAM) {
        store_->Ready();
        return LRESULT(0);
    });
    CountOpening();
    try {
        // The thread holds the job, never the centre: a logout may come first.
        std::thread([open = std::move(open), job = opening_, target = openTarget_.Handle(), end,
                     before = std::move(before)]() mutable {
            struct TUncount {
                ~TUncount() { UncountOpening(); }
            } uncount;
            struct TEnd {
                TOpeningEnd& Opening;
                ~TEnd() { Opening.End(); }
            } ended{*end};
            TOpened opened;
            std::exception_ptr error;
            try {
                AwaitEarlierOpening(std::exchange(before, nullptr));
                opened = open();
            } catch (...) {
                error = std::current_exception();
            }
            OpeningStep(TOpeningStep::Opened);
            std::unique_lock lock(job->Lock);
            if (!job->Left) {
                job->Opened = std::move(opened);
                job->Error = error;
                job->Done = true;
                lock.unlock();
                job->Ended.notify_all();
                (void)PostMessage(target, WM_USER, 0, 0);
                return;
            }
            lock.unlock();
            if (opened.Db)
                StoreLeft(std::move(opened.Db), std::move(job->Held), std::move(job->Unread));
            else if (!job->Held.empty() || !job->Unread.empty())
                DebugMsg(kDebugError, "the message store lost %zu messages handed over while it opened",
                         job->Held.size() + job->Unread.size());
        }).detach();
    } catch (...) {
        UncountOpening();
        // The next opening of the file must not wait for a thread that never ran.
        end->End();
        throw;
    }
    store_->Finish = [this] { FinishOpen(); };
}

TVxDataBaseMessageLogCenter::TOpened TVxDataBaseMessageLogCenter::TakeOpened()
{
    const std::shared_ptr<TOpenJob> job = std::exchange(opening_, nullptr);
    std::unique_lock lock(job->Lock);
    job->Ended.wait(lock, [&] { return job->Done; });
    if (job->Error)
        std::rethrow_exception(job->Error);
    return std::move(job->Opened);
}

bool TVxDataBaseMessageLogCenter::Hold(TVxHeldMessage& message)
{
    // Behind the messages still waiting, so that they are stored in order.
    if (!Opening() && !finishing_ && held_.empty())
        return false;
    held_.push_back(std::move(message));
    return true;
}

bool TVxDataBaseMessageLogCenter::Opening() const noexcept { return static_cast<bool>(store_->Finish); }

void TVxDataBaseMessageLogCenter::FinishOpen()
{
    struct TWipe {
        std::string& Text;
        ~TWipe() { Wipe(Text); }
    } wipe{key_};
    struct TFinishing {
        bool& Flag;
        ~TFinishing() { Flag = false; }
    } finishing{finishing_ = true};
    const std::string& file = file_;
    // Without a store what waited is not recorded, as nothing of the session is.
    const auto report = [this, &file](const std::string& why, const char* notice) {
        if (notice == kNotOpenedNotice) {
            held_.clear();
            heldUnread_.clear();
        }
        ReportStoreProblem(StoreProblem{file, why, false, notice});
    };
    std::string why;
    std::optional<TVxIndexCheck> index;
    try {
        TOpened opened = TakeOpened();
        store_->Database = std::move(opened.Db);
        index = opened.Index;
    } catch (const ESQLiteException& e) {
        // A file that does not read under the key (another key, or its first
        // page damaged: nothing tells them apart), a busy or unreadable one
        // is not the file's own fault as far as can be known: it is left.
        // Only one read with the key and found damaged is set aside.
        if (e.Code() != kFileDamaged) {
            report(e.what(), kNotOpenedNotice);
            return;
        }
        const std::string kept = SetStoreAside(file, NumberedAside(".bak"), why, {"-wal", "-shm"});
        if (kept.empty()) {
            report(std::string(e.what()) + "; it cannot be set aside: " + why, kNotOpenedNotice);
            return;
        }
        report(std::string(e.what()) + "; kept as " + kept, kSetAsideNotice);
        try {
            store_->Database = std::make_unique<TSQLiteDatabase>(file, busyTimeout_, key_);
        } catch (const ESQLiteException& again) {
            report(again.what(), kNotOpenedNotice);
            return;
        }
    }
    try {
        store_->Counts.Open(*store_->Database);
        LoadLogs();
        AddStampIndexes();
        std::vector<std::string> tables;
        for (const auto& log : logs_)
            tables.push_back(log->TableName());
        store_->Search.Open(*store_->Database, tables, store_->Host.IndexProgress, index);
        ResumeClears();
    } catch (const std::exception& e) {
        // Left as it is: the session goes on without recording.
        logs_.clear();
        store_->Database.reset();
        report(e.what(), kNotOpenedNotice);
        return;
    }
    // The messages saved at the last logout, asked for while it opened.
    if (unreadWanted_) {
        unreadWanted_ = false;
        try {
            LoadUnread();
        } catch (const std::exception& e) {
            DebugMsg(kDebugError, "cannot hand on the unread messages: %s", e.what());
        }
    }
    // What the pool handed over meanwhile, in its order.
    while (!held_.empty()) {
        const TVxHeldMessage message = std::move(held_.front());
        held_.erase(held_.begin());
        try {
            Store(message);
        } catch (const std::exception& e) {
            DebugMsg(kDebugError, "cannot store a message: %s", e.what());
        }
    }
    for (const TVxMessageRow& row : std::exchange(heldUnread_, {})) {
        try {
            InsertUnread(store_->Db(), row);
        } catch (const std::exception& e) {
            DebugMsg(kDebugError, "cannot keep an unread message: %s", e.what());
        }
    }
}

void TVxDataBaseMessageLogCenter::ResumeClears()
{
    for (const TVxPendingClear& pending : PendingClears(store_->Db())) {
        const auto log = std::find_if(logs_.begin(), logs_.end(),
                                      [&](const auto& each) { return each->TableName() == pending.Table; });
        // A log dropped since has nothing left to clear.
        if (log == logs_.end()) {
            ForgetPendingClear(store_->Db(), pending.Record);
            continue;
        }
        auto clearing = MakeCom<TVxDataBaseMessageLog2>(store_, (*log)->BareJID(), pending.Table)->ResumeClear(pending);
        resumed_.push_back(std::move(clearing));
    }
    if (resumed_.empty())
        return;
    MessageLoop* loop = MessageLoop::Current();
    if (loop && loop->IsMainThread()) {
        resumeTarget_.SetProcedure([this](UINT msg, WPARAM, LPARAM) {
            if (msg == WM_TIMER)
                if (MessageLoop* current = MessageLoop::Current())
                    current->KillTimer(resumeTarget_.Handle(), kResumeTimer);
            ResumeStep();
            return LRESULT(0);
        });
        (void)loop->Post(resumeTarget_.Handle(), WM_USER, 0, 0);
        return;
    }
    while (!resumed_.empty())
        ResumeStep();
}

void TVxDataBaseMessageLogCenter::ResumeStep() noexcept
{
    if (resumed_.empty() || !store_->Database)
        return;
    // The index's merging of what the last step took out goes first: steps
    // that follow one another faster than it leave segments to merge in
    // steps longer than a turn.
    if (mergeAsked_) {
        if (MessageLoop* loop = MessageLoop::Current(); loop && loop->IsMainThread()) {
            (void)loop->SetTimer(resumeTarget_.Handle(), kResumeTimer, kResumeAfterMerge);
            return;
        }
    }
    TVxLogClearing& clearing = *resumed_.front();
    bool finished = true;
    try {
        finished = clearing.Step(std::chrono::milliseconds(16), TVxLogPace::WaitForCopy);
    } catch (const std::exception& e) {
        // Its record stays: the next opening tries again.
        DebugMsg(kDebugError, "cannot finish a clear of the message history: %s", e.what());
        resumed_.erase(resumed_.begin());
        finished = false;
    }
    if (finished) {
        const WideString jid = clearing.Log()->BareJID();
        const TVxLogFilter& filter = clearing.Filter();
        const bool filtered = filter.Type != -1 || !filter.OwnResource.empty() || !filter.PeerResource.empty() ||
                              filter.FromStamp != 0 || !filter.Subject.empty() || !filter.Body.empty();
        const WideString key = clearing.Log()->Key();
        resumed_.erase(resumed_.begin());
        // A window showing the log counts its pages again.
        store_->TellAdded(key);
        if (!jid.empty())
            ReportStoreProblem(StoreProblem{file_,
                                            (filtered ? "the filtered messages of " : "all the messages of ") +
                                                WideToUtf8(jid),
                                            false, kClearFinishedNotice});
    }
    if (resumed_.empty())
        return;
    MessageLoop* loop = MessageLoop::Current();
    if (!loop || !loop->IsMainThread())
        return;
    // While the log's copy lags the next step comes after a commit's pause,
    // not at once: asking the copy's state would take the processor it needs.
    if (!finished && resumed_.front()->WaitingForLog())
        (void)loop->SetTimer(resumeTarget_.Handle(), kResumeTimer,
                             static_cast<std::uint32_t>(TSQLiteDatabase::kLogPause.count()));
    else
        (void)loop->Post(resumeTarget_.Handle(), WM_USER, 0, 0);
}

bool TVxDataBaseMessageLogCenter::MergeSoon() noexcept
{
    if (mergeAsked_)
        return true;
    MessageLoop* loop = MessageLoop::Current();
    if (!loop || !loop->IsMainThread() || !loop->Post(mergeTarget_.Handle(), WM_USER, 0, 0))
        return false;
    mergeAsked_ = true;
    return true;
}

void TVxDataBaseMessageLogCenter::MergeStep() noexcept
{
    if (!store_->Database)
        return;
    TSQLiteDatabase& db = *store_->Database;
    // Inside the pool's transaction (or another writer's) its commit asks again.
    if (db.InTransaction())
        return;
    MessageLoop* loop = MessageLoop::Current();
    // While the log's copy lags a merge's commit would wait for it.
    if (db.LogCopyBehind() && loop && loop->IsMainThread()) {
        mergeAsked_ = true;
        (void)loop->SetTimer(mergeTarget_.Handle(), kMergeTimer,
                             static_cast<std::uint32_t>(TSQLiteDatabase::kLogPause.count()));
        return;
    }
    if (store_->Search.Merge(db))
        (void)MergeSoon();
}

TVxDataBaseMessageLogCenter::~TVxDataBaseMessageLogCenter()
{
    store_->EndTurn = nullptr;
    store_->Search.SetMergeSoon(nullptr);
    resumed_.clear();
    // An opening still under way ends unused, and the logs still held answer
    // errors. Its thread is not waited for (the file may be busy for long): it
    // is handed what waits to be stored and closes the file itself.
    store_->Finish = nullptr;
    if (const std::shared_ptr<TOpenJob> job = std::exchange(opening_, nullptr)) {
        std::unique_lock lock(job->Lock);
        if (!job->Done) {
            job->Left = true;
            job->Held = std::move(held_);
            job->Unread = std::move(heldUnread_);
        } else {
            std::unique_ptr<TSQLiteDatabase> db = std::move(job->Opened.Db);
            lock.unlock();
            if (db)
                StoreLeft(std::move(db), std::move(held_), std::move(heldUnread_));
        }
    }
    Wipe(key_);
    CommitBatch();
    if (!unstored_.empty())
        DebugMsg(kDebugError, "the message store could not write %zu messages before the logout", unstored_.size());
    store_->Database.reset();
}

void TVxDataBaseMessageLogCenter::BatchThisTurn()
{
    if (!store_->Database)
        return;
    TSQLiteDatabase& db = *store_->Database;
    MessageLoop* loop = MessageLoop::Current();
    if (batchOpen_ && db.InTransaction()) {
        ++batched_;
        return;
    }
    // Inside a transaction of another writer the message joins that one.
    if (!loop || !loop->IsMainThread() || db.InTransaction())
        return;
    db.Execute(u"BEGIN;");
    if (!loop->Post(batchTarget_.Handle(), WM_USER, 0, 0)) {
        db.Execute(u"ROLLBACK;");
        return;
    }
    batchOpen_ = true;
    batched_ = 1;
}

void TVxDataBaseMessageLogCenter::CommitBatch() noexcept
{
    if (!batchOpen_)
        return;
    TSQLiteDatabase* db = store_->Database.get();
    if (db && db->InTransaction()) {
        try {
            db->Commit();
            batchOpen_ = false;
            batched_ = 0;
            batch_.clear();
            return;
        } catch (const std::exception& e) {
            DebugMsg(kDebugError, "cannot commit the message store: %s", e.what());
            // A busy file keeps the transaction open: it is tried again next turn.
            MessageLoop* loop = MessageLoop::Current();
            if (db->InTransaction() && loop && loop->Post(batchTarget_.Handle(), WM_USER, 0, 0))
                return;
        }
    }
    // The transaction is gone (a failed write of the file rolled it back) or
    // cannot be committed: the messages of that turn are not in the store,
    // nor the logs it made.
    // Those handed over are kept to be written again.
    DebugMsg(kDebugError, "the message store could not write %llu messages of a failed transaction",
             static_cast<unsigned long long>(batched_));
    batchOpen_ = false;
    batched_ = 0;
    for (TVxWritten& written : std::exchange(batch_, {}))
        Unstored(std::move(written));
    if (!db)
        return;
    try {
        if (db->InTransaction())
            db->Execute(u"ROLLBACK;");
        LoadLogs();
    } catch (const std::exception& e) {
        DebugMsg(kDebugError, "cannot roll the message store back: %s", e.what());
    }
}

void TVxDataBaseMessageLogCenter::Written(TVxWritten written)
{
    if (batchOpen_)
        batch_.push_back(std::move(written));
}

void TVxDataBaseMessageLogCenter::LoadLogs()
{
    logs_.clear();
    logs_ = ListLogs(store_);
}

void TVxDataBaseMessageLogCenter::AddStampIndexes() noexcept
{
    std::set<WideString> present;
    try {
        TSQLiteTable rows(store_->Db(), u"select name from sqlite_master where type = 'index'");
        for (bool more = rows.First(); more && !rows.AtEnd(); more = rows.Next())
            present.insert(u"\"" + rows.AsText(0) + u"\"");
    } catch (const std::exception& e) {
        DebugMsg(kDebugError, "cannot list the message store's indexes: %s", e.what());
        return;
    }
    for (const auto& log : logs_) {
        try {
            if (present.contains(StampIndexName(log->TableName())))
                continue;
            TSQLiteTransaction transaction(store_->Db());
            AddStampIndex(store_->Db(), log->TableName());
            transaction.Commit();
        } catch (const std::exception& e) {
            // Its deletes and updates read the whole log until the next login.
            DebugMsg(kDebugError, "cannot index the stamps of the message log %s: %s", log->TableName().c_str(),
                     e.what());
        }
    }
}

void TVxDataBaseMessageLogCenter::SaveUnread(IVxXMPPMessage* message)
{
    TVxMessageRow row = TVxMessageRow::Of(message);
    if ((row.Type == XMPPmtGroupChat && !HasResource(row.From)) || row.Type == XMPPmtError)
        return;
    // A logout does not wait for an opening under way.
    if (Opening() || finishing_) {
        heldUnread_.push_back(std::move(row));
        return;
    }
    if (!store_->Database)
        return;
    InsertUnread(store_->Db(), row);
}

void TVxDataBaseMessageLogCenter::LoadUnread()
{
    // Handed on once the opening under way ends.
    if (Opening()) {
        unreadWanted_ = true;
        return;
    }
    if (!store_->Database || !store_->Db().TableExists(kUnreadTable))
        return;
    TSQLiteDatabase& db = store_->Db();
    TSQLiteTable rows(db, u"select " + WideString(kReadColumns) + u" from \"unread\" order by ID ASC");
    replaying_ = true;
    struct ReplayGuard {
        bool& flag;
        ~ReplayGuard() { flag = false; }
    } guard{replaying_};
    // Rows handed to the pool are deleted even when the replay stops part-way,
    // so they never come twice.
    std::int64_t lastReplayed = 0;
    bool any = false;
    const auto forgetReplayed = [&] {
        if (any)
            db.Execute(u"delete from \"unread\" where ID <= ?", {lastReplayed});
    };
    try {
        const int id = rows.ColumnCount() ? rows.ColumnIndex(u"ID") : 0;
        for (bool more = rows.First(); more && !rows.AtEnd(); more = rows.Next()) {
            ComPtr<IVxXMPPMessage> message = store_->Host.NewMessage ? store_->Host.NewMessage() : nullptr;
            if (!message)
                break;
            FillMessage(message.Get(), rows);
            lastReplayed = rows.AsInteger(id);
            any = true;
            if (store_->Host.ProcessMessage)
                store_->Host.ProcessMessage(message.Get());
        }
    } catch (...) {
        forgetReplayed();
        throw;
    }
    forgetReplayed();
}

void TVxDataBaseMessageLogCenter::DeleteLog(const WideString& jid)
{
    store_->Ready();
    const WideString key = LogJIDOf(jid);
    for (auto it = logs_.begin(); it != logs_.end(); ++it) {
        if ((*it)->Key() == key) {
            const std::string table = (*it)->TableName();
            TSQLiteDatabase& db = store_->Db();
            TSQLiteTransaction transaction(db);
            if (store_->Search.Usable()) {
                try {
                    store_->Search.TableDropping(db, table);
                } catch (const ESQLiteException& e) {
                    if (!IsIndexFault(e))
                        throw;
                    DebugMsg(kDebugError, "the message search index failed: %s", e.what());
                    store_->Search.Broken(db);
                }
            }
            store_->Counts.TableDropping(db, table);
            ForgetAddresses(db, table);
            ForgetBlocks(db, table);
            try {
                db.Execute(u"DROP TABLE " + QuotedTable(table));
            } catch (...) {
                // Inside the caller's transaction the rows left the index already.
                if (!transaction.Owns())
                    store_->Search.Broken(db);
                throw;
            }
            transaction.Commit();
            ++store_->Writes;
            ++store_->Deletes[table];
            logs_.erase(it);
            return;
        }
    }
}

} // namespace vx::history
