// Holds back the thread that copies a store's write-ahead log into its file.
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include <sqlite3.h>

namespace vxtest {

// The library's default file system, with the writes into a database file
// (not its log) made by any thread but the one that shuts it held back while
// it is shut: the thread that copies a store's log back stops in its copy.
// Default while it lives; stores opened meanwhile are closed before it goes.
class HeldLogCopy {
public:
    HeldLogCopy()
    {
        real_ = sqlite3_vfs_find(nullptr);
        vfs_ = *real_;
        vfs_.zName = "kelvo-held-log-copy";
        vfs_.szOsFile = static_cast<int>(sizeof(File)) + real_->szOsFile;
        vfs_.xOpen = &Open;
        vfs_.xDelete = [](sqlite3_vfs*, const char* name, int sync) { return real_->xDelete(real_, name, sync); };
        vfs_.xAccess = [](sqlite3_vfs*, const char* name, int flags, int* out) {
            return real_->xAccess(real_, name, flags, out);
        };
        vfs_.xFullPathname = [](sqlite3_vfs*, const char* name, int n, char* out) {
            return real_->xFullPathname(real_, name, n, out);
        };
        sqlite3_vfs_register(&vfs_, 1);
    }
    ~HeldLogCopy()
    {
        Release();
        sqlite3_vfs_register(real_, 1);
        sqlite3_vfs_unregister(&vfs_);
    }
    void Shut()
    {
        std::lock_guard lock(mutex_);
        owner_ = std::this_thread::get_id();
        shut_ = true;
    }
    void Release()
    {
        {
            std::lock_guard lock(mutex_);
            shut_ = false;
        }
        opened_.notify_all();
    }
    // Whether a write is held back now.
    bool Holding()
    {
        std::lock_guard lock(mutex_);
        return holding_ > 0;
    }

private:
    struct File {
        sqlite3_file base;
        sqlite3_file* real;
        bool database;
    };
    static sqlite3_file* Real(sqlite3_file* file) { return reinterpret_cast<File*>(file)->real; }
    static int Open(sqlite3_vfs*, const char* name, sqlite3_file* file, int flags, int* outFlags)
    {
        auto* shim = reinterpret_cast<File*>(file);
        shim->real = reinterpret_cast<sqlite3_file*>(shim + 1);
        shim->database = (flags & SQLITE_OPEN_MAIN_DB) != 0;
        const int rc = real_->xOpen(real_, name, shim->real, flags, outFlags);
        shim->base.pMethods = shim->real->pMethods ? Methods(shim->real->pMethods) : nullptr;
        return rc;
    }
    static int Write(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset)
    {
        if (reinterpret_cast<File*>(file)->database) {
            std::unique_lock lock(mutex_);
            if (shut_ && std::this_thread::get_id() != owner_) {
                ++holding_;
                // A bound only so that a store that waits for the copy with
                // the loop held fails the test rather than hanging it: the
                // gate opens for good then.
                if (!opened_.wait_for(lock, std::chrono::seconds(20), [] { return !shut_; }))
                    shut_ = false;
                --holding_;
            }
        }
        return Real(file)->pMethods->xWrite(Real(file), data, amount, offset);
    }
    // A table for each table of the library's, forwarding what it has.
    static const sqlite3_io_methods* Methods(const sqlite3_io_methods* real)
    {
        static std::mutex mutex;
        static std::map<const sqlite3_io_methods*, sqlite3_io_methods> tables;
        std::lock_guard lock(mutex);
        const auto [it, made] = tables.try_emplace(real, *real);
        if (!made)
            return &it->second;
        sqlite3_io_methods& m = it->second;
        m.xClose = [](sqlite3_file* f) { return Real(f)->pMethods->xClose(Real(f)); };
        m.xRead = [](sqlite3_file* f, void* d, int n, sqlite3_int64 o) {
            return Real(f)->pMethods->xRead(Real(f), d, n, o);
        };
        m.xWrite = &Write;
        m.xTruncate = [](sqlite3_file* f, sqlite3_int64 n) { return Real(f)->pMethods->xTruncate(Real(f), n); };
        m.xSync = [](sqlite3_file* f, int flags) { return Real(f)->pMethods->xSync(Real(f), flags); };
        m.xFileSize = [](sqlite3_file* f, sqlite3_int64* n) { return Real(f)->pMethods->xFileSize(Real(f), n); };
        m.xLock = [](sqlite3_file* f, int l) { return Real(f)->pMethods->xLock(Real(f), l); };
        m.xUnlock = [](sqlite3_file* f, int l) { return Real(f)->pMethods->xUnlock(Real(f), l); };
        m.xCheckReservedLock = [](sqlite3_file* f, int* out) {
            return Real(f)->pMethods->xCheckReservedLock(Real(f), out);
        };
        m.xFileControl = [](sqlite3_file* f, int op, void* arg) {
            return Real(f)->pMethods->xFileControl(Real(f), op, arg);
        };
        m.xSectorSize = [](sqlite3_file* f) { return Real(f)->pMethods->xSectorSize(Real(f)); };
        m.xDeviceCharacteristics = [](sqlite3_file* f) {
            return Real(f)->pMethods->xDeviceCharacteristics(Real(f));
        };
        if (real->iVersion >= 2 && real->xShmMap) {
            m.xShmMap = [](sqlite3_file* f, int page, int size, int extend, void volatile** out) {
                return Real(f)->pMethods->xShmMap(Real(f), page, size, extend, out);
            };
            m.xShmLock = [](sqlite3_file* f, int offset, int n, int flags) {
                return Real(f)->pMethods->xShmLock(Real(f), offset, n, flags);
            };
            m.xShmBarrier = [](sqlite3_file* f) { Real(f)->pMethods->xShmBarrier(Real(f)); };
            m.xShmUnmap = [](sqlite3_file* f, int del) { return Real(f)->pMethods->xShmUnmap(Real(f), del); };
        }
        if (real->iVersion >= 3 && real->xFetch) {
            m.xFetch = [](sqlite3_file* f, sqlite3_int64 o, int n, void** out) {
                return Real(f)->pMethods->xFetch(Real(f), o, n, out);
            };
            m.xUnfetch = [](sqlite3_file* f, sqlite3_int64 o, void* p) {
                return Real(f)->pMethods->xUnfetch(Real(f), o, p);
            };
        }
        return &m;
    }

    static inline sqlite3_vfs* real_ = nullptr;
    static inline std::mutex mutex_;
    static inline std::condition_variable opened_;
    static inline bool shut_ = false;
    static inline int holding_ = 0;
    static inline std::thread::id owner_;
    static inline sqlite3_vfs vfs_{};
};

} // namespace vxtest
