// The thread that copies a write-ahead log back into its file. Requests come
// from the main thread; the connection is the thread's alone.
#include "kelvo/sqlite/SQLiteCheckpointer.h"

#include <sqlite3.h>

#include <string.h>
#include <utility>

namespace vx::sqlite {

TSQLiteCheckpointer::TSQLiteCheckpointer(std::string fileName, std::string password, std::vector<std::string> settings,
                                         int busyTimeout)
    : fileName_(std::move(fileName)), password_(password), settings_(std::move(settings)), busyTimeout_(busyTimeout)
{
    // Copied, not moved: a short key stays in a moved-from string's own
    // buffer, where nothing would wipe it.
    explicit_bzero(password.data(), password.size());
}

TSQLiteCheckpointer::~TSQLiteCheckpointer()
{
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable())
        thread_.join();
    WipePassword();
}

void TSQLiteCheckpointer::WipePassword() noexcept
{
    if (!password_.empty())
        explicit_bzero(password_.data(), password_.size());
    password_.clear();
}

bool TSQLiteCheckpointer::Request() noexcept
{
    {
        std::lock_guard lock(mutex_);
        if (failed_)
            return false;
        asked_ = true;
        if (!thread_.joinable()) {
            try {
                thread_ = std::thread([this] { Run(); });
            } catch (...) {
                asked_ = false;
                failed_ = true;
                return false;
            }
        }
    }
    wake_.notify_one();
    return true;
}

void TSQLiteCheckpointer::WaitIdle() noexcept
{
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return IdleLocked(); });
}

bool TSQLiteCheckpointer::WaitIdleFor(std::chrono::milliseconds most) noexcept
{
    std::unique_lock lock(mutex_);
    return idle_.wait_for(lock, most, [this] { return IdleLocked(); });
}

bool TSQLiteCheckpointer::Idle() noexcept
{
    std::lock_guard lock(mutex_);
    return IdleLocked();
}

bool TSQLiteCheckpointer::IdleLocked() const noexcept
{
    return !running_ && (!asked_ || failed_ || stop_);
}

bool TSQLiteCheckpointer::TakeCopiedWhole() noexcept
{
    std::lock_guard lock(mutex_);
    return std::exchange(copiedWhole_, false);
}

bool TSQLiteCheckpointer::Connect() noexcept
{
    // Copied out and wiped where it was: a move would leave a short key in
    // the member's own buffer.
    std::string password = password_;
    WipePassword();
    struct Wipe {
        std::string& text;
        ~Wipe()
        {
            if (!text.empty())
                explicit_bzero(text.data(), text.size());
        }
    } wipe{password};
    bool ok = sqlite3_open_v2(fileName_.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK &&
              sqlite3_key(db_, password.data(), static_cast<int>(password.size())) == SQLITE_OK;
    for (std::size_t i = 0; ok && i < settings_.size(); ++i)
        ok = sqlite3_exec(db_, settings_[i].c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    if (ok) {
        sqlite3_busy_timeout(db_, busyTimeout_);
        // The first read derives the key and opens the log: a connection that
        // has read nothing has no log to copy.
        ok = sqlite3_exec(db_, "SELECT count(*) FROM sqlite_master;", nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    if (!ok) {
        sqlite3_close_v2(db_);
        db_ = nullptr;
    }
    return ok;
}

void TSQLiteCheckpointer::SyncFile() noexcept
{
    sqlite3_file* file = nullptr;
    if (sqlite3_file_control(db_, "main", SQLITE_FCNTL_FILE_POINTER, &file) == SQLITE_OK && file && file->pMethods)
        file->pMethods->xSync(file, SQLITE_SYNC_NORMAL);
}

bool TSQLiteCheckpointer::CopyToTheEnd() noexcept
{
    // A pass copies the log as it was when the pass began, and syncs the
    // file only when no commit came meanwhile (the log then ends where the
    // pass stopped): while commits come, passes follow one another. A pass
    // that finds the log as long as the one before it did, and copied whole,
    // knows that one ended at the log's end and synced the file.
    int lastLog = -1;
    int lastCopied = -1;
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (stop_)
                return false;
        }
        int log = 0;
        int copied = 0;
        if (sqlite3_wal_checkpoint_v2(db_, "main", SQLITE_CHECKPOINT_PASSIVE, &log, &copied) != SQLITE_OK)
            return false; // another copy runs, or the file fails: asked for again at a later commit
        if (lastLog >= 0 && (log < lastLog || copied < lastCopied))
            return true; // the log started again, which it does only once it was copied whole
        if (copied == log && log == lastLog)
            return true;
        if (copied < log && copied == lastCopied)
            return false; // a reader holds the rest: asked for again at a later commit
        if (copied > lastCopied)
            SyncFile();
        lastLog = log;
        lastCopied = copied;
    }
}

void TSQLiteCheckpointer::Run() noexcept
{
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return asked_ || stop_; });
        if (stop_)
            break;
        asked_ = false;
        if (failed_)
            continue;
        running_ = true;
        lock.unlock();
        // Only a connection that cannot be had hands the copying back to
        // the main thread.
        const bool ok = db_ != nullptr || Connect();
        const bool whole = ok && CopyToTheEnd();
        lock.lock();
        running_ = false;
        failed_ = failed_ || !ok;
        copiedWhole_ = copiedWhole_ || whole;
        idle_.notify_all();
    }
    lock.unlock();
    // The main connection is still open on the file, so closing this one
    // copies nothing and leaves the log to it.
    sqlite3_close_v2(db_);
    db_ = nullptr;
}

} // namespace vx::sqlite
