// Copies an encrypted file's write-ahead log back into the file on a thread
// of its own, over a connection of its own, so the main thread makes none of
// the file's syncs. Made, asked and freed on the main thread; the copying
// runs on its thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct sqlite3;

namespace vx::sqlite {

class TSQLiteCheckpointer {
public:
    // The file, its key and the statements that set its cipher settings, for
    // the thread's connection, which is opened at the first request. The
    // password is wiped once that connection is keyed, or when this goes.
    TSQLiteCheckpointer(std::string fileName, std::string password, std::vector<std::string> settings,
                        int busyTimeout);
    // Waits for a copy in progress; one only asked for is left to the file's
    // next checkpoint (the main connection's close copies the whole log).
    ~TSQLiteCheckpointer();
    TSQLiteCheckpointer(const TSQLiteCheckpointer&) = delete;
    TSQLiteCheckpointer& operator=(const TSQLiteCheckpointer&) = delete;

    // Asks for the log to be copied back and returns at once. The thread
    // copies pass after pass until a pass finds the log copied to its end
    // (so the file is synced and the next transaction starts the log
    // again), until a reader holds the rest back, or until it is stopped.
    // False when the thread cannot copy (its connection could not be
    // opened): the caller copies the log itself.
    bool Request() noexcept;
    // Waits until no copy runs or is asked for.
    void WaitIdle() noexcept;
    // The same, for at most this long; whether it is idle.
    bool WaitIdleFor(std::chrono::milliseconds most) noexcept;
    // Whether no copy runs or is asked for.
    bool Idle() noexcept;
    // Whether a copy reached the log's end since the last call: the first
    // transaction after it writes the log from its start again.
    bool TakeCopiedWhole() noexcept;

private:
    // Whether no copy runs or is asked for; the caller holds the mutex.
    bool IdleLocked() const noexcept;
    void Run() noexcept;
    // Opens and keys the thread's connection, and reads the file once so the
    // connection knows the log; false on any failure.
    bool Connect() noexcept;
    void WipePassword() noexcept;
    // Copies pass after pass as Request says; whether a pass found the
    // log copied to its end.
    bool CopyToTheEnd() noexcept;
    // Flushes what the passes wrote into the file, so the pass that
    // reaches the end (which syncs the file) has little left to flush.
    void SyncFile() noexcept;

    const std::string fileName_;
    std::string password_;
    const std::vector<std::string> settings_;
    const int busyTimeout_;
    sqlite3* db_ = nullptr; // the thread's own

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    bool asked_ = false;
    bool running_ = false;
    bool stop_ = false;
    bool failed_ = false;
    bool copiedWhole_ = false;
    std::thread thread_;
};

} // namespace vx::sqlite
