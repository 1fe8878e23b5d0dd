// Message store figures: bulk and per-message storing, opening a large store,
// a contact's count and last page as the history window reads them, a body
// search with its last page (through the search index and as the
// plain scan it replaces), building that index, and memory from 100,000 to
// 1,000,000 messages; each for the encrypted file and for the same file
// without a key.
// Usage: kelvo_history_bench [messages] [bulk|single|flood [old]] (1000000
// by default; "bulk": the encrypted bulk store alone, for a profile;
// "single": the encrypted store of messages each committed alone, as a
// chat's come, with the syncs each thread made and the log's greatest
// length; "flood": the same with the thread that copies the log back at the
// lowest priority, on the one processor the program may use; "old": into a
// file made as older builds made it, with 1 KiB pages). The store runs on
// the main thread; the file layer counting syncs runs on every thread.
#include "kelvo/history/DataBaseMessageLog.h"
#include "kelvo/history/FakeMessage.h"
#include "kelvo/history/MessageLogCenter.h"

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sched.h>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

using namespace vx;
using namespace vx::history;
using namespace vxtest;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char16_t* kPeer = u"alice@kelvo.local";

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// The process's CPU time so far, user and system: on a shared machine the
// figure that waits for no one else.
double CpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

long RssKiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atol(line.c_str() + 6);
    }
    return 0;
}


// A file layer over the library's own that counts the syncs of the store's
// file and of its log, made on the main thread and on others, and notes the
// log's greatest length. Its calls come from every thread.
namespace counting {

std::thread::id mainThread;
bool lowerOthers = false;
std::atomic<long> mainFileSyncs{0}, mainLogSyncs{0}, otherFileSyncs{0}, otherLogSyncs{0};
std::atomic<std::int64_t> logPeak{0};
sqlite3_vfs* base = nullptr;
sqlite3_vfs vfs{};

struct File {
    sqlite3_file head;
    int kind; // SQLITE_OPEN_MAIN_DB, SQLITE_OPEN_WAL or another
    sqlite3_file* real() { return reinterpret_cast<sqlite3_file*>(this + 1); }
};
File* Of(sqlite3_file* f) { return reinterpret_cast<File*>(f); }

// Another thread is put at the lowest priority at its first call.
void Lower()
{
    thread_local bool lowered = false;
    if (lowerOthers && !lowered && std::this_thread::get_id() != mainThread) {
        lowered = true;
        setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 19);
    }
}

int Close(sqlite3_file* f) { return Of(f)->real()->pMethods->xClose(Of(f)->real()); }
int Read(sqlite3_file* f, void* b, int n, sqlite3_int64 at) { return Of(f)->real()->pMethods->xRead(Of(f)->real(), b, n, at); }
int Write(sqlite3_file* f, const void* b, int n, sqlite3_int64 at)
{
    Lower();
    if (Of(f)->kind == SQLITE_OPEN_WAL) {
        std::int64_t peak = logPeak.load();
        while (at + n > peak && !logPeak.compare_exchange_weak(peak, at + n)) {
        }
    }
    return Of(f)->real()->pMethods->xWrite(Of(f)->real(), b, n, at);
}
int Truncate(sqlite3_file* f, sqlite3_int64 size) { return Of(f)->real()->pMethods->xTruncate(Of(f)->real(), size); }
int Sync(sqlite3_file* f, int flags)
{
    Lower();
    const bool main = std::this_thread::get_id() == mainThread;
    if (Of(f)->kind == SQLITE_OPEN_MAIN_DB)
        ++(main ? mainFileSyncs : otherFileSyncs);
    else if (Of(f)->kind == SQLITE_OPEN_WAL)
        ++(main ? mainLogSyncs : otherLogSyncs);
    return Of(f)->real()->pMethods->xSync(Of(f)->real(), flags);
}
int FileSize(sqlite3_file* f, sqlite3_int64* size) { return Of(f)->real()->pMethods->xFileSize(Of(f)->real(), size); }
int Lock(sqlite3_file* f, int l) { return Of(f)->real()->pMethods->xLock(Of(f)->real(), l); }
int Unlock(sqlite3_file* f, int l) { return Of(f)->real()->pMethods->xUnlock(Of(f)->real(), l); }
int CheckReserved(sqlite3_file* f, int* out) { return Of(f)->real()->pMethods->xCheckReservedLock(Of(f)->real(), out); }
int FileControl(sqlite3_file* f, int op, void* arg)
{
    // The layer's own file stands for the real one, so a sync through it is counted.
    if (op == SQLITE_FCNTL_FILE_POINTER) {
        *static_cast<sqlite3_file**>(arg) = f;
        return SQLITE_OK;
    }
    return Of(f)->real()->pMethods->xFileControl(Of(f)->real(), op, arg);
}
int SectorSize(sqlite3_file* f) { return Of(f)->real()->pMethods->xSectorSize(Of(f)->real()); }
int Characteristics(sqlite3_file* f) { return Of(f)->real()->pMethods->xDeviceCharacteristics(Of(f)->real()); }
int ShmMap(sqlite3_file* f, int region, int size, int extend, void volatile** p)
{
    return Of(f)->real()->pMethods->xShmMap(Of(f)->real(), region, size, extend, p);
}
int ShmLock(sqlite3_file* f, int offset, int n, int flags) { return Of(f)->real()->pMethods->xShmLock(Of(f)->real(), offset, n, flags); }
void ShmBarrier(sqlite3_file* f) { Of(f)->real()->pMethods->xShmBarrier(Of(f)->real()); }
int ShmUnmap(sqlite3_file* f, int remove) { return Of(f)->real()->pMethods->xShmUnmap(Of(f)->real(), remove); }
int Fetch(sqlite3_file* f, sqlite3_int64 at, int n, void** p) { return Of(f)->real()->pMethods->xFetch(Of(f)->real(), at, n, p); }
int Unfetch(sqlite3_file* f, sqlite3_int64 at, void* p) { return Of(f)->real()->pMethods->xUnfetch(Of(f)->real(), at, p); }

const sqlite3_io_methods methods = {3, Close, Read, Write, Truncate, Sync, FileSize, Lock, Unlock, CheckReserved,
                                    FileControl, SectorSize, Characteristics, ShmMap, ShmLock, ShmBarrier, ShmUnmap,
                                    Fetch, Unfetch};

int Open(sqlite3_vfs*, const char* name, sqlite3_file* f, int flags, int* outFlags)
{
    Lower();
    File* file = Of(f);
    file->head.pMethods = nullptr;
    file->kind = flags & (SQLITE_OPEN_MAIN_DB | SQLITE_OPEN_WAL);
    const int rc = base->xOpen(base, name, file->real(), flags, outFlags);
    if (rc == SQLITE_OK && file->real()->pMethods)
        file->head.pMethods = &methods;
    return rc;
}

// Made the library's default before any store opens.
void Install(bool lowerOtherThreads)
{
    mainThread = std::this_thread::get_id();
    lowerOthers = lowerOtherThreads;
    base = sqlite3_vfs_find(nullptr);
    vfs = *base;
    vfs.iVersion = std::min(base->iVersion, 3);
    vfs.szOsFile = static_cast<int>(sizeof(File)) + base->szOsFile;
    vfs.zName = "kelvo-counting";
    vfs.pAppData = nullptr;
    vfs.xOpen = Open;
    // The library's own calls beyond xOpen take the layer for the library's
    // file layer and read its data: they go to the library's.
    vfs.xDelete = [](sqlite3_vfs*, const char* n, int s) { return base->xDelete(base, n, s); };
    vfs.xAccess = [](sqlite3_vfs*, const char* n, int f, int* o) { return base->xAccess(base, n, f, o); };
    vfs.xFullPathname = [](sqlite3_vfs*, const char* n, int size, char* o) { return base->xFullPathname(base, n, size, o); };
    vfs.xDlOpen = [](sqlite3_vfs*, const char* n) { return base->xDlOpen(base, n); };
    vfs.xDlError = [](sqlite3_vfs*, int n, char* o) { base->xDlError(base, n, o); };
    vfs.xDlSym = [](sqlite3_vfs*, void* h, const char* n) { return base->xDlSym(base, h, n); };
    vfs.xDlClose = [](sqlite3_vfs*, void* h) { base->xDlClose(base, h); };
    vfs.xRandomness = [](sqlite3_vfs*, int n, char* o) { return base->xRandomness(base, n, o); };
    vfs.xSleep = [](sqlite3_vfs*, int us) { return base->xSleep(base, us); };
    vfs.xCurrentTime = [](sqlite3_vfs*, double* t) { return base->xCurrentTime(base, t); };
    vfs.xGetLastError = [](sqlite3_vfs*, int n, char* o) { return base->xGetLastError(base, n, o); };
    vfs.xCurrentTimeInt64 = [](sqlite3_vfs*, sqlite3_int64* t) { return base->xCurrentTimeInt64(base, t); };
    vfs.xSetSystemCall = nullptr;
    vfs.xGetSystemCall = nullptr;
    vfs.xNextSystemCall = nullptr;
    if (sqlite3_vfs_register(&vfs, 1) != SQLITE_OK)
        std::abort();
}

} // namespace counting

struct Store {
    std::shared_ptr<TVxMessageStore> state = std::make_shared<TVxMessageStore>();
    ComPtr<TVxDataBaseMessageLog2> log;
};

// The store as a login opens it, with the search index unless `scan`.
Store Open(const std::string& file, const std::string& key, FakeLogin& login, bool scan = false)
{
    Store s;
    s.state->Host = login.Host();
    s.state->Database = std::make_unique<sqlite::TSQLiteDatabase>(file, 15000, key);
    s.state->Counts.Open(s.state->Db());
    s.log = MakeCom<TVxDataBaseMessageLog2>(s.state, kPeer);
    if (!scan)
        s.state->Search.Open(s.state->Db(), {s.log->TableName()}, {});
    return s;
}

// The last page of 40 of a body search, from setting the filter on.
double SearchMs(Store& s, std::int32_t& found)
{
    const auto start = Clock::now();
    s.log->SetFilter(-1, u"", u"", 0, 0, u"", u"needle");
    s.log->Count(&found);
    for (std::int32_t i = std::max(0, found - 40); i < found; ++i) {
        ComPtr<IVxXMPPMessage> item;
        s.log->Item(i, item.ReleaseAndGetAddressOf());
    }
    return Seconds(start) * 1000;
}

// Adds `count` messages in one transaction; every 1000th body holds the needle.
void AddBulk(Store& s, std::int64_t first, std::int64_t count, FakeLogin& login)
{
    s.state->Db().Execute(u"BEGIN");
    auto m = Message(u"alice@kelvo.local/pc", login.OwnFull, u"");
    for (std::int64_t i = first; i < first + count; ++i) {
        m->Body = u"message number " + Utf8ToWide(std::to_string(i)) +
                  (i % 1000 == 999 ? u" with the needle inside" : u" about nothing in particular");
        m->Stamp = 46000 + static_cast<double>(i) / 86400.0;
        if (Failed(s.log->Add(m.Get())))
            std::abort();
    }
    s.state->Db().Commit();
}

// An encrypted file as older builds made it: 1 KiB pages and the settings
// of SQLCipher 3, holding one table.
void MakeOldFile(const std::string& file, const std::string& key)
{
    sqlite3* db = nullptr;
    const bool made = sqlite3_open(file.c_str(), &db) == SQLITE_OK &&
                      sqlite3_key(db, key.data(), static_cast<int>(key.size())) == SQLITE_OK &&
                      sqlite3_exec(db,
                                   "PRAGMA cipher_page_size = 1024; PRAGMA kdf_iter = 64000; "
                                   "PRAGMA cipher_use_hmac = ON; CREATE TABLE \"made before\" (v);",
                                   nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    if (!made)
        std::abort();
}

// Milliseconds to open a store's file with its key (the key's derivation and
// finding the page size), the smallest of five.
double OpenMs(const std::string& file, const std::string& key)
{
    double best = 1e9;
    for (int i = 0; i < 5; ++i) {
        const auto start = Clock::now();
        sqlite::TSQLiteDatabase db(file, 15000, key);
        best = std::min(best, Seconds(start) * 1000);
    }
    return best;
}

void Report(const char* what, double cipher, double plain, const char* unit, const char* goal)
{
    std::printf("%-52s %12.1f %12.1f  %-10s %s\n", what, cipher, plain, unit, goal);
}

} // namespace

int main(int argc, char** argv)
{
    const std::int64_t total = argc > 1 ? std::atoll(argv[1]) : 1000000;
    const std::int64_t step = total / 10;
    const fs::path dir = fs::temp_directory_path() / ("kelvo-history-bench-" + std::to_string(getpid()));
    fs::create_directories(dir);
    FakeLogin login;
    const std::string key = MessageStoreKey(login.Own);
    const std::string only = argc > 2 ? argv[2] : "";
    if (only == "bulk" || only == "single" || only == "flood") {
        const bool oneByOne = only != "bulk";
        if (only == "flood") {
            // One processor for both threads, so the copying thread runs
            // only when the main thread leaves it time.
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(sched_getcpu(), &one);
            sched_setaffinity(0, sizeof(one), &one);
        }
        if (oneByOne)
            counting::Install(only == "flood");
        {
            const std::string file = (dir / "cipher.db").string();
            if (argc > 3 && std::string(argv[3]) == "old")
                MakeOldFile(file, key);
            Store s = Open(file, key, login);
            const auto start = Clock::now();
            const double cpuStart = CpuSeconds();
            if (!oneByOne) {
                for (std::int64_t done = 0; done < total; done += step)
                    AddBulk(s, done, step, login);
            } else {
                auto m = Message(u"alice@kelvo.local/pc", login.OwnFull, u"");
                double slowest = 0;
                std::int64_t slowestAt = 0;
                long over50 = 0;
                const long syncsBefore[4] = {counting::mainFileSyncs, counting::mainLogSyncs,
                                             counting::otherFileSyncs, counting::otherLogSyncs};
                for (std::int64_t i = 0; i < total; ++i) {
                    m->Body = u"message number " + Utf8ToWide(std::to_string(i)) +
                              (i % 1000 == 999 ? u" with the needle inside" : u" about nothing in particular");
                    m->Stamp = 46000 + static_cast<double>(i) / 86400.0;
                    const auto one = Clock::now();
                    if (Failed(s.log->Add(m.Get())))
                        std::abort();
                    const double ms = Seconds(one) * 1000;
                    over50 += ms > 50;
                    if (ms > slowest) {
                        slowest = ms;
                        slowestAt = i + 1;
                    }
                }
                const double thousands = static_cast<double>(total) / 1000.0;
                std::printf("%s store: the slowest commit took %.1f ms, at message %lld (goal: 50 ms or less); %ld took more\n",
                            only.c_str(), slowest, static_cast<long long>(slowestAt), over50);
                std::printf("%s store: syncs per 1,000 commits: main thread %.2f of the file (goal: none), %.2f of the log;"
                            " copying thread %.2f of the file, %.2f of the log\n",
                            only.c_str(), (counting::mainFileSyncs - syncsBefore[0]) / thousands,
                            (counting::mainLogSyncs - syncsBefore[1]) / thousands,
                            (counting::otherFileSyncs - syncsBefore[2]) / thousands,
                            (counting::otherLogSyncs - syncsBefore[3]) / thousands);
                std::printf("%s store: the log's greatest length %.1f MiB (goal: 32 MiB or less)\n", only.c_str(),
                            static_cast<double>(counting::logPeak.load()) / 1048576.0);
                std::int32_t found = 0;
                const double search = SearchMs(s, found);
                std::printf("%s store: body search, SetFilter, Count, last 40: %.1f ms, %d rows (goal: 20 ms or less)\n",
                            only.c_str(), search, found);
            }
            const double cpu = CpuSeconds() - cpuStart;
            std::printf("%s store, all messages: %.1f msg/s, %.1f msg/s of CPU, %.1f us of CPU each\n", only.c_str(),
                        static_cast<double>(total) / Seconds(start), static_cast<double>(total) / cpu,
                        cpu * 1e6 / static_cast<double>(total));
        }
        fs::remove_all(dir);
        return 0;
    }

    struct Figures {
        double bulk = 0, bulkAll = 0, bulkAllCpu = 0, bulkScan = 0, filtered = 0, open = 0, count = 0, lastPage = 0, search = 0,
               scan = 0, build = 0;
        double sizeBare = 0, sizeWith = 0;
        long rssAt10 = 0, rssAtEnd = 0, pageRssAt10 = 0, pageRssAtEnd = 0;
        std::int32_t found = 0, scanFound = 0;
    } f[2];
    for (int mode = 0; mode < 2; ++mode) {
        const bool cipher = mode == 0;
        const std::string file = (dir / (cipher ? "cipher.db" : "plain.db")).string();
        Figures& r = f[mode];
        {
            Store s = Open(file, cipher ? key : "", login);
            const auto start = Clock::now();
            const double cpuStart = CpuSeconds();
            AddBulk(s, 0, step, login);
            r.bulk = static_cast<double>(step) / Seconds(start);
            r.rssAt10 = RssKiB();
            for (std::int64_t done = step; done < total; done += step)
                AddBulk(s, done, step, login);
            r.bulkAll = static_cast<double>(total) / Seconds(start);
            r.bulkAllCpu = static_cast<double>(total) / (CpuSeconds() - cpuStart);
            r.rssAtEnd = RssKiB();
        }
        // The same bulk store into a file without the index, beside it: a
        // store as an older build leaves it.
        const std::string bare = (dir / (cipher ? "cipher-bare.db" : "plain-bare.db")).string();
        {
            Store s = Open(bare, cipher ? key : "", login, true);
            const auto start = Clock::now();
            AddBulk(s, 0, step, login);
            r.bulkScan = static_cast<double>(step) / Seconds(start);
            for (std::int64_t done = step; done < total; done += step)
                AddBulk(s, done, step, login);
        }
        r.sizeBare = static_cast<double>(fs::file_size(bare)) / 1048576.0;
        // One message at a time, each its own transaction, through the pool's filter.
        {
            const fs::path folder = dir / (cipher ? "filter-cipher" : "filter-plain");
            ComPtr<TVxDataBaseMessageLogCenter> center;
            if (cipher)
                center = MakeCom<TVxDataBaseMessageLogCenter>(login.Host(), folder.string());
            else
                fs::create_directories(folder);
            Store plain;
            if (!cipher)
                plain = Open((folder / "Messages.db").string(), "", login);
            auto m = Message(u"alice@kelvo.local/pc", login.OwnFull, u"one at a time");
            constexpr int kCount = 200;
            const auto start = Clock::now();
            for (int i = 0; i < kCount; ++i) {
                WordBool handled = VARIANT_FALSE;
                if (cipher ? Failed(center->Process(m.Get(), &handled)) : Failed(plain.log->Add(m.Get())))
                    std::abort();
            }
            r.filtered = kCount / Seconds(start);
        }
        {
            const auto start = Clock::now();
            Store s = Open(file, cipher ? key : "", login);
            r.open = Seconds(start) * 1000;
            const auto countStart = Clock::now();
            std::int32_t count = 0;
            s.log->Count(&count);
            r.count = Seconds(countStart) * 1000;

            // The history window on a contact: a reader of its own, its count
            // and its last page.
            {
                const auto pageStart = Clock::now();
                auto reader = MakeCom<TVxDataBaseMessageLog2>(s.state, kPeer, s.log->TableName());
                std::int32_t all = 0;
                reader->Count(&all);
                for (std::int32_t i = std::max(0, (all - 1) / 40 * 40); i < all; ++i) {
                    ComPtr<IVxXMPPMessage> item;
                    reader->Item(i, item.ReleaseAndGetAddressOf());
                }
                r.lastPage = Seconds(pageStart) * 1000;
            }

            r.search = SearchMs(s, r.found);
            {
                Store noIndex = Open(file, cipher ? key : "", login, true);
                r.scan = SearchMs(noIndex, r.scanFound);
            }

            // Paging through every message, oldest first.
            s.log->ResetFilter();
            for (std::int32_t i = 0; i < count; ++i) {
                ComPtr<IVxXMPPMessage> item;
                s.log->Item(i, item.ReleaseAndGetAddressOf());
                if (i == step)
                    r.pageRssAt10 = RssKiB();
                if (i % 1000 == 0 && i > count / 2)
                    break; // the second half pages as the first; keep the run short
            }
            r.pageRssAtEnd = RssKiB();
        }
        // The index built over the whole log on the first opening of the
        // store from before it.
        {
            Store s = Open(bare, cipher ? key : "", login, true);
            const auto start = Clock::now();
            s.state->Search.Open(s.state->Db(), {s.log->TableName()}, {});
            r.build = Seconds(start);
        }
        r.sizeWith = static_cast<double>(fs::file_size(file)) / 1048576.0;
    }
    // Opening a small file of each kind: one made by an older build (1 KiB
    // pages, read at the first try) and one made now (larger pages, read at
    // the second).
    const std::string oldFile = (dir / "old.db").string();
    const std::string newFile = (dir / "new.db").string();
    MakeOldFile(oldFile, key);
    sqlite::TSQLiteDatabase(newFile, 15000, key).Execute(u"CREATE TABLE t (v)");
    const double openOld = OpenMs(oldFile, key);
    const double openNew = OpenMs(newFile, key);
    fs::remove_all(dir);

    std::printf("%lld messages; figures: SQLCipher, plain SQLite (same library, no key)\n",
                static_cast<long long>(total));
    Report("bulk store, first 10%, one transaction each 10%", f[0].bulk, f[1].bulk, "msg/s", ">= 50000");
    Report("bulk store, all messages", f[0].bulkAll, f[1].bulkAll, "msg/s", ">= 50000");
    Report("  the same per second of CPU", f[0].bulkAllCpu, f[1].bulkAllCpu, "msg/s", "");
    Report("  the same without the search index", f[0].bulkScan, f[1].bulkScan, "msg/s", "");
    Report("one by one through the filter", f[0].filtered, f[1].filtered, "msg/s", "(beside it)");
    Report("open the store of all messages", f[0].open, f[1].open, "ms", "< 200");
    Report("open a small store made before (1 KiB pages)", openOld, 0, "ms", "");
    Report("open a small store made now (larger pages)", openNew, 0, "ms", "");
    Report("count of the unfiltered log", f[0].count, f[1].count, "ms", "");
    Report("a new reader's count and last page of 40", f[0].lastPage, f[1].lastPage, "ms", "< 150");
    Report("body search: SetFilter, Count, last 40", f[0].search, f[1].search, "ms", "< 20");
    Report("  rows found", f[0].found, f[1].found, "", "");
    Report("  the same as a plain scan (no index)", f[0].scan, f[1].scan, "ms", "");
    Report("  rows found by the scan", f[0].scanFound, f[1].scanFound, "", "");
    Report("search index built on first opening, all messages", f[0].build, f[1].build, "s", "");
    Report("file size without the index", f[0].sizeBare, f[1].sizeBare, "MiB", "");
    Report("file size with the index", f[0].sizeWith, f[1].sizeWith, "MiB", "");
    Report("RSS after storing 10%", static_cast<double>(f[0].rssAt10), static_cast<double>(f[1].rssAt10), "KiB", "flat");
    Report("RSS after storing all", static_cast<double>(f[0].rssAtEnd), static_cast<double>(f[1].rssAtEnd), "KiB", "flat");
    Report("RSS paging, at 10%", static_cast<double>(f[0].pageRssAt10), static_cast<double>(f[1].pageRssAt10), "KiB", "flat");
    Report("RSS paging, at half", static_cast<double>(f[0].pageRssAtEnd), static_cast<double>(f[1].pageRssAtEnd), "KiB", "flat");
    return 0;
}
