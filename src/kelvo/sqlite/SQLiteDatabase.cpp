// Opening, keying and converting the database file, and running statements
// with bound values. Main thread only.
#include "kelvo/sqlite/SQLiteDatabase.h"

#include "kelvo/sqlite/SQLiteCheckpointer.h"
#include "kelvo/sqlite/SQLiteTable.h"

#include <sqlite3.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <filesystem>
#include <string.h>
#include <system_error>
#include <utility>
#include <unistd.h>

namespace vx::sqlite {

namespace fs = std::filesystem;

namespace {

// The settings every file of the store was written with (those of SQLCipher 3):
// a file opens only under the settings that made it. Files written before
// have pages of 1 KiB; a file made empty now takes 4 KiB pages, which cost
// a quarter of the encryptions, checks and tree levels for the same rows.
// Nothing in a file says its page size before it is decrypted: a file that
// holds something is read with the old size, then with the new one.
constexpr const char* kOldPageSize = "1024";
constexpr const char* kNewPageSize = "4096";
constexpr const char* kKdfIter = "64000";
// Pages the encrypted file keeps decrypted in memory, in KiB (SQLite's default
// is 2 MiB). Its pages are small (see kOldPageSize) and each read from the disk
// is decrypted and checked again: a search as the user types reads the same
// candidate rows at every key, and a long transaction's index upkeep re-reads
// the pages it wrote. The cache grows only as pages are read.
constexpr const char* kCacheKiB = "16384";
// Pages of write-ahead log after which it is copied back into the file
// (SQLite's own default).
constexpr int kCheckpointFrames = 1000;

// Whether the file holds nothing yet: made just now or left empty, with no
// write-ahead log beside it that could hold its first pages.
bool HoldsNothing(const std::string& fileName)
{
    std::error_code ec;
    if (fs::file_size(fileName, ec) != 0 || ec)
        return false;
    const auto log = fs::file_size(fileName + "-wal", ec);
    return ec || log == 0;
}

// Where a file written without a key is encrypted before it replaces the original.
std::string ConvertingName(const std::string& fileName) { return fileName + "-encrypting"; }

void RemoveIfPresent(const std::string& path)
{
    std::error_code ignored;
    fs::remove(path, ignored);
}

// Flushes a file or folder to the disk; false on failure.
bool SyncPath(const std::string& path, bool folder)
{
    const int fd = ::open(path.c_str(), (folder ? O_RDONLY | O_DIRECTORY : O_RDWR) | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

// Keeps no copy of a secret once it has been used.
void Wipe(std::string& secret) noexcept
{
    if (!secret.empty())
        explicit_bzero(secret.data(), secret.size());
    secret.clear();
}

// Whether a statement only reads or writes rows, so it may be kept prepared.
// Schema changes, pragmas and attachments (which bind a key) are not kept.
// The first word of a statement in lower case (at most eight letters).
std::string VerbOf(const std::string& text)
{
    std::size_t start = text.find_first_not_of(" \t\r\n");
    if (start == std::string::npos)
        return {};
    std::string verb;
    for (std::size_t i = start; i < text.size() && std::isalpha(static_cast<unsigned char>(text[i])) && verb.size() < 8; ++i)
        verb += static_cast<char>(std::tolower(static_cast<unsigned char>(text[i])));
    return verb;
}

// The statements that set a keyed schema to the settings of the store's
// files, for the library's version.
std::vector<std::string> CipherSettings(const std::string& version, const char* schema, const char* pageSize)
{
    const std::string prefix = std::string("PRAGMA ") + schema + ".";
    if (std::atoi(version.c_str()) >= 4)
        return {prefix + "cipher_compatibility = 3;", prefix + "cipher_page_size = " + pageSize + ";"};
    return {prefix + "cipher_page_size = " + pageSize + ";", prefix + "kdf_iter = " + kKdfIter + ";",
            prefix + "cipher_use_hmac = ON;"};
}

bool Cacheable(const std::string& text)
{
    const std::string verb = VerbOf(text);
    return verb == "select" || verb == "insert" || verb == "update" || verb == "delete";
}

// Whether the first word might be "commit" or "end" (cheap: most statements'
// first letter says no).
bool MayCommit(const std::string& text)
{
    const std::size_t start = text.find_first_not_of(" \t\r\n");
    if (start == std::string::npos)
        return false;
    const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(text[start])));
    return c == 'c' || c == 'e';
}

} // namespace

TSQLiteStatement::TSQLiteStatement(sqlite3_stmt* statement, TSQLiteDatabase* cache, std::string text)
    : statement_(statement), cache_(cache)
{
    if (!cache_ || !statement_)
        return;
    try {
        entry_.push_back(TSQLiteCached{std::move(text), statement_});
    } catch (...) {
        cache_ = nullptr; // finalised when it goes, not kept
    }
}

TSQLiteStatement::~TSQLiteStatement()
{
    if (cache_ && statement_ && !entry_.empty())
        cache_->GiveBack(entry_);
    else
        sqlite3_finalize(statement_);
}

std::list<TSQLiteDatabase::Cached> TSQLiteDatabase::TakeCached(const std::string& text) noexcept
{
    std::list<Cached> taken;
    for (auto it = cache_.begin(); it != cache_.end(); ++it) {
        if (it->Text == text) {
            taken.splice(taken.begin(), cache_, it);
            break;
        }
    }
    return taken;
}

void TSQLiteDatabase::GiveBack(std::list<Cached>& entry) noexcept
{
    sqlite3_stmt* const statement = entry.front().Statement;
    // Reset, so it holds no lock, and without the values it was given.
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
    if (!db_) {
        sqlite3_finalize(statement);
        entry.clear();
        return;
    }
    cache_.splice(cache_.begin(), entry);
    while (cache_.size() > kCachedStatements) {
        sqlite3_finalize(cache_.back().Statement);
        cache_.pop_back();
    }
}

void TSQLiteDatabase::DropCache() noexcept
{
    for (const Cached& cached : cache_)
        sqlite3_finalize(cached.Statement);
    cache_.clear();
}

TSQLiteDatabase::TSQLiteDatabase(const std::string& fileName, int busyTimeout, std::string password)
    : busyTimeout_(busyTimeout)
{
    struct PasswordGuard {
        std::string& text;
        ~PasswordGuard() { Wipe(text); }
    } guard{password};

    const fs::path folder = fs::path(fileName).parent_path();
    if (!folder.empty()) {
        std::error_code ignored;
        fs::create_directories(folder, ignored);
    }
    // The user's messages: a new file is readable by its user only (SQLite
    // makes it 0644 and gives its journals the file's mode).
    const bool onDisk = !fileName.empty() && fileName != ":memory:" && fileName.rfind("file:", 0) != 0;
    if (onDisk)
        if (const int fd = ::open(fileName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600); fd >= 0)
            ::close(fd);
    // A constructor that raises runs no destructor: the connection is closed here.
    try {
        const bool empty = onDisk && HoldsNothing(fileName);
        // A file that holds something is tried read-only first: a writing
        // connection that the file refuses still copies the log left beside
        // it into the file as it closes (and removes the log), so a wrong
        // key would rewrite the user's file. Only a file with a journal to
        // roll back cannot be read read-only: it is opened for writing, as
        // the rollback must be made (it has no log to copy).
        bool probed = false;
        const char* pageSize = nullptr;
        if (!password.empty() && onDisk && !empty) {
            try {
                pageSize = ProbeKey(fileName, password);
                probed = true;
            } catch (const ESQLiteException& e) {
                if (e.Code() != SQLITE_CANTOPEN)
                    throw;
            }
        }
        if (probed) {
            if (!pageSize) {
                // Only a file that reads without a key is one an older build
                // wrote; it is converted. Anything else is left as it is.
                if (!ProbeKey(fileName, {}))
                    throw ESQLiteException("File opened that is not a database file \"" + fileName +
                                               "\" : file is encrypted or is not a database",
                                           SQLITE_NOTADB);
                EncryptPlainFile(fileName, password);
                pageSize = kOldPageSize;
            }
            Open(fileName);
            ApplyKey(password, pageSize);
            CheckReadable();
        } else {
            Open(fileName);
            if (!password.empty() && !KeyAndFindPageSize(password, empty)) {
                Close();
                EncryptPlainFile(fileName, password);
                Open(fileName);
                ApplyKey(password, kOldPageSize);
                CheckReadable();
            }
        }
        // The encrypted store writes ahead: a commit appends its pages to the
        // log beside the file and syncs nothing; a crash or kill of the program
        // keeps every commit, and only a power loss can take the last ones. A
        // file without a key stays in the journal it has: it is only ever an
        // older build's file, converted next (with its journal beside it).
        if (!password.empty()) {
            if (SetWriteAhead() && sqlite3_threadsafe() != 0) {
                // The copy back runs beside the commits, over a connection of
                // its own with the same key and settings; a commit that finds
                // the log past its limit waits for that copy to reach the
                // log's end, and one that finds the copying thread without
                // its connection copies the log itself, as SQLite would.
                checkpointer_ = std::make_unique<TSQLiteCheckpointer>(
                    fileName, password, CipherSettings(CipherVersion(), "main", pageSize_), busyTimeout_);
                sqlite3_wal_hook(
                    db_,
                    +[](void* self, sqlite3*, const char* schema, int frames) {
                        static_cast<TSQLiteDatabase*>(self)->LogWritten(schema, frames);
                        return SQLITE_OK;
                    },
                    this);
            }
            Execute(Utf8ToWide(std::string("PRAGMA cache_size = -") + kCacheKiB + ";"));
        }
        Execute(u"PRAGMA SYNCHRONOUS=NORMAL;");
        Execute(u"PRAGMA temp_store = MEMORY;");
    } catch (...) {
        Close();
        throw;
    }
    // One written before (or encrypted anew just now) is made private too.
    struct stat st {};
    if (onDisk && ::stat(fileName.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
        (st.st_mode & 077) != 0)
        ::chmod(fileName.c_str(), st.st_mode & 0700);
}

TSQLiteDatabase::~TSQLiteDatabase()
{
    Close();
}

void TSQLiteDatabase::Open(const std::string& fileName, bool readOnly)
{
    // The library's memory statistics take a lock on every allocation and
    // nothing here reads them: off, before the library starts (if something
    // else in the process started it first, the call is refused and changes nothing).
    static const bool statisticsOff = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0) == SQLITE_OK;
    (void)statisticsOff;
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(fileName.c_str(), &db,
                                   readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                                   nullptr);
    if (rc != SQLITE_OK) {
        const std::string reason = db ? sqlite3_errmsg(db) : "unknown error";
        sqlite3_close(db);
        throw ESQLiteException("Failed to open database \"" + fileName + "\" : " + reason, rc & 0xFF);
    }
    db_ = db;
    sqlite3_extended_result_codes(db_, 0);
    SetBusyTimeout(busyTimeout_);
}

bool TSQLiteDatabase::SetWriteAhead()
{
    // Where the folder cannot hold the log's shared index the file keeps its
    // journal (each commit then syncs, as before); a busy file raises.
    TSQLiteTable mode(*this, u"PRAGMA journal_mode = WAL;");
    return mode.RowCount() > 0 && mode.AsText(0) == u"wal";
}

void TSQLiteDatabase::LogWritten(const char* schema, int frames) noexcept
{
    if (!checkpointer_ || std::strcmp(schema, "main") != 0) {
        if (frames >= kCheckpointFrames)
            sqlite3_wal_checkpoint_v2(db_, schema, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
        return;
    }
    // The log starts again from its beginning in the first transaction that
    // finds it copied whole. That transaction may be longer than the log
    // was, so its length alone does not tell; the copying thread says when
    // it reached the end.
    if (checkpointer_->TakeCopiedWhole() || frames < logFrames_)
        requested_ = 0;
    logFrames_ = frames;
    const std::int64_t bytes = std::int64_t(frames) * std::atoi(pageSize_);
    if (bytes > logLimit_) {
        // The thread lags, or the commits leave it no pause in which to
        // reach the end: it is given pauses. With the commits waiting, its
        // passes reach the end, and the next transaction starts the log
        // again. The file was flushed pass by pass, so little is left for
        // the last sync; a pause is short, so that no one commit waits long
        // for it, unless the log has grown half as long again.
        requested_ = frames;
        if (!checkpointer_->Request())
            sqlite3_wal_checkpoint_v2(db_, schema, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
        else if (bytes > logLimit_ + logLimit_ / 2)
            checkpointer_->WaitIdle();
        else
            checkpointer_->WaitIdleFor(kLogPause);
        return;
    }
    if (frames - requested_ < kCheckpointFrames)
        return;
    requested_ = frames;
    // The thread copies until a pass reaches the end, syncing the file then;
    // the main thread syncs only the log's first page when the log starts again.
    if (!checkpointer_->Request())
        sqlite3_wal_checkpoint_v2(db_, schema, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
}

bool TSQLiteDatabase::LogCopyBehind() noexcept
{
    // Once the thread is idle it either reached the end (the next
    // transaction starts the log again) or a reader holds the rest back, and
    // a commit then waits only for a pass that finds the reader still there.
    return checkpointer_ && std::int64_t(logFrames_) * std::atoi(pageSize_) > logLimit_ && !checkpointer_->Idle();
}

void TSQLiteDatabase::WaitForLogCopy() noexcept
{
    if (checkpointer_)
        checkpointer_->WaitIdle();
}

void TSQLiteDatabase::SetBeforeCommit(std::function<void()> hook)
{
    beforeCommit_ = std::move(hook);
}

void TSQLiteDatabase::SetAfterRollback(std::function<void()> hook)
{
    afterRollback_ = std::move(hook);
    if (db_) {
        sqlite3_rollback_hook(
            db_,
            afterRollback_ ? +[](void* self) {
                auto* db = static_cast<TSQLiteDatabase*>(self);
                if (db->afterRollback_)
                    db->afterRollback_();
            }
                           : nullptr,
            this);
    }
}

void TSQLiteDatabase::SetAfterCommit(std::function<void()> hook)
{
    afterCommit_ = std::move(hook);
}

void TSQLiteDatabase::Close() noexcept
{
    // The copying thread's connection goes first: the last connection's
    // close copies what is left of the log and removes it.
    checkpointer_.reset();
    DropCache();
    // What the hooks reach may be gone before the connection.
    beforeCommit_ = nullptr;
    afterRollback_ = nullptr;
    afterCommit_ = nullptr;
    if (db_) {
        sqlite3_rollback_hook(db_, nullptr, nullptr);
        sqlite3_wal_hook(db_, nullptr, nullptr);
        sqlite3_close_v2(db_);
        db_ = nullptr;
    }
}

std::string TSQLiteDatabase::CipherVersion()
{
    TSQLiteTable table(*this, u"PRAGMA cipher_version;");
    return table.RowCount() ? WideToUtf8(table.AsText(0)) : std::string();
}

void TSQLiteDatabase::ApplyKey(const std::string& password, const char* pageSize)
{
    CheckSQLiteResult(sqlite3_key(db_, password.data(), static_cast<int>(password.size())));
    ApplyCipherSettings("main", pageSize);
    pageSize_ = pageSize;
}

const char* TSQLiteDatabase::ProbeKey(const std::string& fileName, const std::string& password)
{
    Open(fileName, true);
    struct Closer {
        TSQLiteDatabase& db;
        ~Closer() { db.Close(); }
    } closer{*this};
    if (password.empty())
        return Readable() ? kOldPageSize : nullptr;
    return KeyAndFindPageSize(password, false) ? pageSize_ : nullptr;
}

bool TSQLiteDatabase::KeyAndFindPageSize(const std::string& password, bool empty)
{
    ApplyKey(password, empty ? kNewPageSize : kOldPageSize);
    if (Readable())
        return true;
    if (empty)
        return false;
    // The key derived for the first try is kept: only the pages are read again.
    Execute(Utf8ToWide(std::string("PRAGMA main.cipher_page_size = ") + kNewPageSize + ";"));
    pageSize_ = kNewPageSize;
    return Readable();
}

void TSQLiteDatabase::ApplyCipherSettings(const char* schema, const char* pageSize)
{
    const std::string version = CipherVersion();
    if (version.empty())
        throw ESQLiteException("The SQLite library has no encryption: the message store needs SQLCipher");
    for (const std::string& setting : CipherSettings(version, schema, pageSize))
        Execute(Utf8ToWide(setting));
}

// A key that does not fit, or a file that is no database, shows on the first read.
void TSQLiteDatabase::CheckReadable()
{
    TSQLiteTable probe(*this, u"SELECT count(*) FROM sqlite_master;");
}

bool TSQLiteDatabase::Readable()
{
    try {
        CheckReadable();
        return true;
    } catch (const ESQLiteException& e) {
        if (e.Code() != SQLITE_NOTADB)
            throw;
        return false;
    }
}

// The library cannot encrypt a file in place: the plain file is copied into
// an encrypted file beside it, which is flushed and renamed over it, so a crash
// leaves the old file whole. The plain file is held exclusively while it is read.
void TSQLiteDatabase::EncryptPlainFile(const std::string& fileName, const std::string& password)
{
    const std::string target = ConvertingName(fileName);
    RemoveIfPresent(target);
    RemoveIfPresent(target + "-journal");
    Open(fileName);
    try {
        try {
            CheckReadable();
        } catch (const ESQLiteException& e) {
            // Neither with the key nor without: a wrong key or a damaged file.
            throw ESQLiteException(e.what(), e.Code());
        }
        {
            TSQLiteParams attach{Utf8ToWide(target), TSQLiteBlob{password}};
            struct KeyGuard {
                std::string& key;
                ~KeyGuard() { Wipe(key); }
            } keyGuard{std::get<TSQLiteBlob>(attach[1]).Bytes};
            Execute(u"ATTACH DATABASE ? AS kelvo_encrypted KEY ?;", attach);
        }
        // The file keeps being what it was, an older build's: its pages stay 1 KiB.
        ApplyCipherSettings("kelvo_encrypted", kOldPageSize);
        Execute(u"BEGIN EXCLUSIVE;");
        TSQLiteTable exported(*this, u"SELECT sqlcipher_export('kelvo_encrypted');");
        Execute(u"COMMIT;");
        Execute(u"DETACH DATABASE kelvo_encrypted;");
    } catch (...) {
        Close();
        RemoveIfPresent(target);
        RemoveIfPresent(target + "-journal");
        throw;
    }
    Close();
    const std::string folder = fs::path(fileName).parent_path().string();
    if (!SyncPath(target, false) || std::rename(target.c_str(), fileName.c_str()) != 0) {
        const std::string reason = std::strerror(errno);
        RemoveIfPresent(target);
        throw ESQLiteException("Failed to encrypt database \"" + fileName + "\" : " + reason, SQLITE_IOERR);
    }
    SyncPath(folder.empty() ? "." : folder, true);
}

TSQLiteStatement TSQLiteDatabase::Prepare(const std::string& statement, const TSQLiteParams& params, const char* head)
{
    // Only statements that may be kept are in the cache.
    std::list<Cached> taken = TakeCached(statement);
    const bool cacheable = !taken.empty() || Cacheable(statement);
    sqlite3_stmt* raw = taken.empty() ? nullptr : taken.front().Statement;
    const int rc = raw ? SQLITE_OK : sqlite3_prepare_v2(db_, statement.c_str(), -1, &raw, nullptr);
    TSQLiteStatement prepared = !taken.empty() ? TSQLiteStatement(std::move(taken), this)
                                               : TSQLiteStatement(raw, cacheable ? this : nullptr,
                                                                  cacheable ? statement : std::string());
    if (rc != SQLITE_OK)
        RaiseLastError(head ? head : SQLiteResultText(rc), statement, rc);
    if (!raw)
        RaiseLastError("Could not prepare SQL statement", statement, SQLITE_MISUSE);
    // Every text is written once, in UTF-8, into one buffer the statement
    // keeps (the most a UTF-16 unit takes is three bytes). It is never
    // empty: a text bound from no address would be NULL.
    std::size_t room = 0;
    for (const TSQLiteParam& param : params) {
        if (const auto* w = std::get_if<WideString>(&param))
            room += w->size() * 3 + 1;
        else if (const auto* r = std::get_if<TSQLiteTextRef>(&param))
            room += r->Text.size() * 3 + 1;
    }
    if (room > 0)
        prepared.texts_ = std::make_unique_for_overwrite<char[]>(room);
    char* texts = prepared.texts_.get();
    int index = 0;
    for (const TSQLiteParam& param : params) {
        ++index;
        int bound = SQLITE_OK;
        if (std::holds_alternative<std::nullptr_t>(param)) {
            bound = sqlite3_bind_null(raw, index);
        } else if (const auto* i = std::get_if<std::int64_t>(&param)) {
            bound = sqlite3_bind_int64(raw, index, *i);
        } else if (const auto* d = std::get_if<double>(&param)) {
            bound = sqlite3_bind_double(raw, index, *d);
        } else if (std::holds_alternative<WideString>(param) || std::holds_alternative<TSQLiteTextRef>(param)) {
            const auto* w = std::get_if<WideString>(&param);
            const std::size_t bytes = WideToUtf8Into(w ? WideStringView(*w) : std::get<TSQLiteTextRef>(param).Text, texts);
            bound = sqlite3_bind_text(raw, index, texts, static_cast<int>(bytes), SQLITE_STATIC);
            texts += bytes;
        } else if (const auto* b = std::get_if<TSQLiteBlob>(&param)) {
            bound = sqlite3_bind_blob(raw, index, b->Bytes.data(), static_cast<int>(b->Bytes.size()),
                                      SQLITE_TRANSIENT);
        }
        if (bound != SQLITE_OK)
            RaiseLastError(SQLiteResultText(bound), statement, bound);
    }
    return prepared;
}

void TSQLiteDatabase::Execute(WideStringView statement, const TSQLiteParams& params)
{
    Execute(WideToUtf8(statement), params);
}

namespace {

// Runs a hook taken out of its slot, so that what it executes does not call it again.
void RunOutOfSlot(std::function<void()>& slot)
{
    const std::function<void()> hook = std::exchange(slot, nullptr);
    struct Restore {
        std::function<void()>& slot;
        const std::function<void()>& hook;
        ~Restore() { slot = hook; }
    } restore{slot, hook};
    hook();
}

} // namespace

void TSQLiteDatabase::Execute(const std::string& text, const TSQLiteParams& params)
{
    bool commits = false;
    if ((beforeCommit_ || afterCommit_) && !sqlite3_get_autocommit(db_) && MayCommit(text)) {
        const std::string verb = VerbOf(text);
        commits = verb == "commit" || verb == "end";
    }
    if (commits && beforeCommit_)
        RunOutOfSlot(beforeCommit_);
    {
        TSQLiteStatement prepared = Prepare(text, params, nullptr);
        const int rc = sqlite3_step(prepared.Get());
        if (rc != SQLITE_DONE)
            RaiseLastError(SQLiteResultText(rc), text, rc);
    }
    if (commits && afterCommit_ && sqlite3_get_autocommit(db_))
        RunOutOfSlot(afterCommit_);
}

std::unique_ptr<TSQLiteTable> TSQLiteDatabase::Query(WideStringView statement, const TSQLiteParams& params)
{
    return std::make_unique<TSQLiteTable>(*this, statement, params);
}

bool TSQLiteDatabase::TableExists(WideStringView name)
{
    TSQLiteTable table(*this,
                       u"select [sql] from sqlite_master where [type] = 'table' and name = ?",
                       {WideString(name)});
    return table.RowCount() > 0;
}

void TSQLiteDatabase::Commit()
{
    if (sqlite3_get_autocommit(db_))
        return;
    Execute(u"COMMIT;");
}

bool TSQLiteDatabase::InTransaction() const noexcept
{
    return db_ && !sqlite3_get_autocommit(db_);
}

std::int64_t TSQLiteDatabase::LastInsertRowId() const noexcept
{
    return db_ ? sqlite3_last_insert_rowid(db_) : 0;
}

TSQLiteTransaction::TSQLiteTransaction(TSQLiteDatabase& db) : db_(db)
{
    if (!db_.InTransaction()) {
        db_.Execute(u"BEGIN;");
        owns_ = true;
    }
}

TSQLiteTransaction::~TSQLiteTransaction()
{
    if (owns_ && db_.InTransaction())
        sqlite3_exec(db_.Handle(), "ROLLBACK;", nullptr, nullptr, nullptr);
}

void TSQLiteTransaction::Commit()
{
    if (owns_) {
        db_.Execute(u"COMMIT;");
        owns_ = false;
    }
}

void TSQLiteDatabase::SetBusyTimeout(int milliseconds)
{
    busyTimeout_ = milliseconds;
    if (db_)
        sqlite3_busy_timeout(db_, milliseconds);
}

void TSQLiteDatabase::RaiseLastError(const std::string& head, const std::string& statement, int code)
{
    const int current = db_ ? sqlite3_errcode(db_) : 0;
    if (current != SQLITE_OK && current != SQLITE_ROW && current != SQLITE_DONE)
        throw ESQLiteException(head + " \"" + statement + "\" : " + sqlite3_errmsg(db_), (current & 0xFF));
    throw ESQLiteException(head, code & 0xFF);
}

} // namespace vx::sqlite
