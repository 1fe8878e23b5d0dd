// The longest step the message store takes on the main thread, for each of
// its operations, at several sizes of store: opening it, committing one
// message, deleting and updating one, clearing a contact's log and a body
// search (a rare word and a common one), exporting a contact's log, listing
// a contact's resources, reading a page in the middle of a contact's log and
// the newest rows a chat window looks back through. The store's own loop
// turns after each step until it has nothing left to do (the pool's commit,
// the index's merging): each of those turns is a step too, counted with the
// operation that caused it. Each store holds three contacts' logs of a third of the messages each, and
// is kept in the folder given, outside the repository, so that the next run
// reads it again; the clears run on copies. The history window's own cases
// have rows too: the oldest log cleared (its rows in the index's first
// part), and cleared at the next opening after the program was killed; a
// clear of the newest log resumed after a restart; and the first search
// step that each key typed into the search runs, for a word in every row.
// Runs on the main thread, but for the opening's own thread.
// Usage: kelvo_history_steps_bench FOLDER [--pages] [messages...] (20000
// 200000 1000000 by default); --pages measures the page reads alone.
#include "kelvo/history/DataBaseMessageLog.h"
#include "kelvo/history/FakeMessage.h"
#include "kelvo/history/MessageLogCenter.h"
#include "kelvo/history/MessageLogPersistent.h"
#include "kelvo/history/MessageStore.h"
#include "kelvo/sqlite/SQLiteDatabase.h"
#include "platform/loop/MessageLoop.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

using namespace vx;
using namespace vx::history;
using namespace vxtest;
namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;

namespace {

const WideString kPeers[] = {u"alice@kelvo.local", u"bob@kelvo.local", u"carol@kelvo.local"};
// A word found in one message of each log.
constexpr const char16_t* kRareWord = u"quintessences";

// Only the page reads (--pages).
bool gPagesOnly = false;

double Ms(SteadyClock::time_point since) { return std::chrono::duration<double, std::milli>(SteadyClock::now() - since).count(); }

// The main thread's processor time so far, in ms: on a shared machine the
// figure that waits for no one else.
double CpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1000 + static_cast<double>(t.tv_nsec) / 1e6;
}

// The steps of one operation: the longest, the median and their count.
struct Steps {
    std::vector<double> ms, cpu;
    double cpuMark = CpuMs();
    // A step's wall time; its processor time is what the thread used since
    // the last step ended (or Mark).
    void Add(double value)
    {
        ms.push_back(value);
        const double now = CpuMs();
        cpu.push_back(now - cpuMark);
        cpuMark = now;
    }
    void Mark() { cpuMark = CpuMs(); }
    double Longest() const { return ms.empty() ? 0 : *std::max_element(ms.begin(), ms.end()); }
    double LongestCpu() const { return cpu.empty() ? 0 : *std::max_element(cpu.begin(), cpu.end()); }
    double Median() const
    {
        if (ms.empty())
            return 0;
        std::vector<double> sorted = ms;
        std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2), sorted.end());
        return sorted[sorted.size() / 2];
    }
};

double StampOf(std::int64_t i) { return 46000 + static_cast<double>(i) / 86400.0; }

// Turns the loop until the store has nothing left to do (the pool's commit,
// the search index's merging), each turn a step of `steps` and of `merges`.
void Turns(MessageLoop& loop, TVxDataBaseMessageLogCenter& center, Steps& steps, Steps& merges)
{
    for (int i = 0; i < 1000000; ++i) {
        sqlite::TSQLiteDatabase* db = center.Database();
        if (!center.MergeAsked() && !(db && db->InTransaction()))
            return;
        steps.Mark();
        merges.Mark();
        const auto start = SteadyClock::now();
        loop.ProcessMessages();
        const double ms = Ms(start);
        steps.Add(ms);
        merges.Add(ms);
        // A turn that found nothing due (a merge waiting for the log's copy).
        if (ms < 0.05)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Makes the store of `total` messages in `folder`, in transactions of 10,000.
void Make(const fs::path& folder, std::int64_t total, FakeLogin& login)
{
    std::printf("making a store of %lld messages in %s\n", static_cast<long long>(total), folder.c_str());
    std::fflush(stdout);
    const auto start = SteadyClock::now();
    auto center = OpenCenter(login, folder.string());
    sqlite::TSQLiteDatabase& db = *center->Database();
    std::vector<ComPtr<IVxMessageLog>> logs;
    for (const WideString& peer : kPeers)
        logs.push_back(LogOf(*center, peer));
    const std::int64_t each = total / 3;
    for (std::size_t p = 0; p < logs.size(); ++p) {
        auto m = Message(kPeers[p] + u"/pc", login.OwnFull, u"");
        for (std::int64_t i = 0; i < each; ++i) {
            if (i % 10000 == 0) {
                if (i)
                    db.Commit();
                db.Execute(u"BEGIN");
            }
            m->Body = u"message " + Utf8ToWide(std::to_string(i)) +
                      (i == each / 2 ? u" " + WideString(kRareWord) : u" about nothing in particular");
            m->Stamp = StampOf(i);
            if (Failed(logs[p]->Add(m.Get())))
                std::abort();
        }
        db.Commit();
    }
    std::printf("  made in %.1f s\n", Ms(start) / 1000);
}

// One size's figures.
struct Figures {
    std::int64_t size = 0;
    double open = 0, openWhole = 0, firstOpen = 0;
    Steps commit, remove, update, clear, rare, common, exporting;
    Steps merges, filteredClear, resources, middlePage, chatLoad, blockCount, blockPage, typedPage;
    Steps oldestClear, oldestResumed, newestResumed, keystrokes;
    // A page typed before the count: its wait in all, wall and processor.
    double typedWait = 0, typedWaitCpu = 0;
    std::int32_t resourcesFound = 0;
    std::int32_t exported = 0;
    double exportTotal = 0;
    std::int64_t clearRows = 0;
    std::int64_t clearWaits = 0; // turns that waited for the log's copy
    double clearTotal = 0;
    std::int32_t rareFound = 0, commonFound = 0;
};

// A body search as the history window runs it: a step at a time, each
// followed by the last page of what was found so far.
void Search(TVxMessageLogCenter& center, const WideString& text, Steps& steps, std::int32_t& found)
{
    steps.Mark();
    auto start = SteadyClock::now();
    ComPtr<TVxDataBaseMessageLog2> reader = center.NewReader(kPeers[0]);
    OleCheck(reader->SetFilter(-1, u"", u"", 0, 0, u"", text));
    std::unique_ptr<TVxLogSearch> search = reader->BeginSearch();
    for (bool done = search->Finished();;) {
        if (!done)
            done = search->Step(std::chrono::milliseconds(16));
        search->Newer();
        found = search->Count();
        (void)search->Page(std::max(0, (found - 1) / 40 * 40), found - 1);
        steps.Add(Ms(start));
        if (done)
            break;
        start = SteadyClock::now();
    }
}

// The first search step each key typed runs, as the window runs it inside
// the key's event, with the last page of what it found: `word` typed a
// character at a time.
void Keystrokes(TVxMessageLogCenter& center, const WideString& word, Steps& steps)
{
    ComPtr<TVxDataBaseMessageLog2> reader = center.NewReader(kPeers[0]);
    for (std::size_t typed = 1; typed <= word.size(); ++typed) {
        steps.Mark();
        const auto start = SteadyClock::now();
        OleCheck(reader->SetFilter(-1, u"", u"", 0, 0, u"", word.substr(0, typed)));
        std::unique_ptr<TVxLogSearch> search = reader->BeginSearch();
        if (!search->Finished())
            (void)search->Step(std::chrono::milliseconds(16));
        const std::int32_t found = search->Count();
        (void)search->Page(std::max(0, (found - 1) / 40 * 40), found - 1);
        steps.Add(Ms(start));
    }
}

// A copy of the store in `copy`, made anew.
void CopyStore(const fs::path& folder, const fs::path& copy)
{
    fs::remove_all(copy);
    fs::create_directories(copy);
    for (const char* name : {"Messages.db", "Messages.db-wal"}) {
        if (fs::exists(folder / name))
            fs::copy_file(folder / name, copy / name);
    }
}

// Whether the peer's log still holds a row.
bool RowsLeft(TVxDataBaseMessageLogCenter& center, const WideString& peer)
{
    const auto rows = center.Database()->Query(u"select exists (select 1 from " +
                                               QuotedTable(TableNameOf(LogJIDOf(peer))) + u")");
    return rows->AsInteger(0) != 0;
}

// A clear of the peer's whole log on a copy of the store, as the window
// runs it, into `steps`; with `resumed`, the program is killed after its
// first step (nothing of it but what it committed stays) and the clear
// finished by the store at its next opening, a step each turn of the loop,
// counted into `resumed`.
void ClearLog(MessageLoop& loop, const fs::path& folder, const fs::path& copy, FakeLogin& login, const WideString& peer,
              Steps& steps, Steps* resumed, Steps& merges)
{
    CopyStore(folder, copy);
    if (resumed) {
        // In a child process, killed after the step's commit.
        const pid_t child = fork();
        if (child == 0) {
            auto center = OpenCenter(login, copy.string());
            if (!center->IsOpen())
                _exit(3);
            ComPtr<TVxDataBaseMessageLog2> reader = center->NewReader(peer);
            std::unique_ptr<TVxLogClearing> clearing = reader->BeginClear();
            (void)clearing->Step(std::chrono::milliseconds(16), TVxLogPace::WaitForCopy);
            _exit(0);
        }
        int status = 0;
        waitpid(child, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            std::abort();
        // The opening has a row of its own; its steps come as the loop turns.
        auto center = OpenCenter(login, copy.string());
        if (!center->IsOpen())
            std::abort();
        for (int i = 0; i < 10000000; ++i) {
            sqlite::TSQLiteDatabase* db = center->Database();
            if (!RowsLeft(*center, peer) && !center->MergeAsked() && !(db && db->InTransaction()))
                break;
            resumed->Mark();
            merges.Mark();
            const auto turn = SteadyClock::now();
            loop.ProcessMessages();
            const double ms = Ms(turn);
            resumed->Add(ms);
            merges.Add(ms);
            if (ms < 0.05)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        center = nullptr;
        fs::remove_all(copy);
        return;
    }
    auto center = OpenCenter(login, copy.string());
    if (!center->IsOpen())
        std::abort();
    ComPtr<TVxDataBaseMessageLog2> reader = center->NewReader(peer);
    steps.Mark();
    auto start = SteadyClock::now();
    std::unique_ptr<TVxLogClearing> clearing = reader->BeginClear();
    steps.Add(Ms(start));
    for (bool done = clearing->Finished(); !done;) {
        start = SteadyClock::now();
        done = clearing->Step(std::chrono::milliseconds(16), TVxLogPace::WaitForCopy);
        if (clearing->WaitingForLog()) {
            std::this_thread::sleep_for(sqlite::TSQLiteDatabase::kLogPause);
            continue;
        }
        steps.Add(Ms(start));
        Turns(loop, *center, steps, merges);
    }
    Turns(loop, *center, steps, merges);
    clearing.reset();
    reader = nullptr;
    center = nullptr;
    fs::remove_all(copy);
}

Figures Measure(const fs::path& root, std::int64_t total, FakeLogin& login)
{
    Figures f;
    f.size = total;
    const fs::path folder = root / std::to_string(total);
    if (!fs::exists(folder / "Messages.db"))
        Make(folder, total, login);
    const std::int64_t each = total / 3;
    if (!gPagesOnly) {
        // Opening beside the loop, as at login: the main thread's steps are
        // the constructor and the end of the opening, once its thread is
        // done (given a second here); the best of three.
        MessageLoop loop;
        double best = 1e9, whole = 1e9;
        for (int i = 0; i < 3; ++i) {
            auto start = SteadyClock::now();
            auto center = OpenCenter(login, folder.string());
            const double made = Ms(start);
            std::this_thread::sleep_for(std::chrono::seconds(1));
            start = SteadyClock::now();
            if (!center->IsOpen())
                std::abort();
            best = std::min(best, std::max(made, Ms(start)));
            center = nullptr;
            start = SteadyClock::now();
            center = OpenCenter(login, folder.string());
            if (!center->IsOpen())
                std::abort();
            whole = std::min(whole, Ms(start));
        }
        f.open = best;
        f.openWhole = whole;
    }
    if (!gPagesOnly) {
        // The first opening in a process, as at a real login: in a child
        // process of its own, whose figures come back through a pipe.
        int pipeFds[2];
        if (pipe(pipeFds) != 0)
            std::abort();
        const pid_t child = fork();
        if (child == 0) {
            MessageLoop loop;
            auto start = SteadyClock::now();
            auto center = OpenCenter(login, folder.string());
            const double made = Ms(start);
            std::this_thread::sleep_for(std::chrono::seconds(1));
            start = SteadyClock::now();
            if (!center->IsOpen())
                _exit(3);
            const double figures[2] = {made, Ms(start)};
            center = nullptr;
            (void)!write(pipeFds[1], figures, sizeof figures);
            _exit(0);
        }
        close(pipeFds[1]);
        double figures[2] = {0, 0};
        if (read(pipeFds[0], figures, sizeof figures) != static_cast<ssize_t>(sizeof figures))
            std::abort();
        close(pipeFds[0]);
        int status = 0;
        waitpid(child, &status, 0);
        f.firstOpen = std::max(figures[0], figures[1]);
    }
    // The program's loop from here on: the store's own steps come as it turns.
    MessageLoop loop;
    // A page in the middle of a contact's log, and what a chat window reads
    // back, each with the store just opened (its cache cold).
    {
        auto fresh = OpenCenter(login, folder.string());
        if (!fresh->IsOpen())
            std::abort();
        ComPtr<TVxDataBaseMessageLog2> reader = fresh->NewReader(kPeers[0]);
        f.middlePage.Mark();
        auto start = SteadyClock::now();
        std::int32_t count = 0;
        OleCheck(reader->Count(&count));
        for (std::int32_t i = count / 2; i < count / 2 + 40; ++i) {
            ComPtr<IVxXMPPMessage> message;
            OleCheck(reader->Item(i, message.ReleaseAndGetAddressOf()));
        }
        f.middlePage.Add(Ms(start));
        fresh = nullptr;
        fresh = OpenCenter(login, folder.string());
        if (!fresh->IsOpen())
            std::abort();
        // As the chat window does for a contact whose rows are no chat
        // messages: the newest 4,096 rows, one by one.
        const ComPtr<IVxMessageLog> log = LogOf(*fresh, kPeers[0]);
        f.chatLoad.Mark();
        start = SteadyClock::now();
        OleCheck(log->Count(&count));
        for (std::int32_t i = count - 1; i >= std::max(0, count - 4096); --i) {
            ComPtr<IVxXMPPMessage> message;
            OleCheck(log->Item(i, message.ReleaseAndGetAddressOf()));
        }
        f.chatLoad.Add(Ms(start));
    }
    auto center = OpenCenter(login, folder.string());
    if (!center->IsOpen())
        std::abort();
    // Commits: messages one at a time as the pool stores them, each alone.
    if (!gPagesOnly) {
        auto m = Message(kPeers[1] + u"/pc", login.OwnFull, u"");
        for (int i = 0; i < 200; ++i) {
            m->Body = u"a new message " + Utf8ToWide(std::to_string(i));
            m->Stamp = StampOf(each + i);
            f.commit.Mark();
            const auto start = SteadyClock::now();
            WordBool handled = VARIANT_FALSE;
            OleCheck(center->Process(m.Get(), &handled));
            f.commit.Add(Ms(start));
            Turns(loop, *center, f.commit, f.merges);
        }
    }
    // Single deletes and updates across the log, each alone.
    if (!gPagesOnly) {
        const auto log = LogOf(*center, kPeers[1]);
        for (int i = 0; i < 50; ++i) {
            const std::int64_t row = each / 50 * i + 7;
            f.remove.Mark();
            auto start = SteadyClock::now();
            OleCheck(log->Delete(StampOf(row)));
            f.remove.Add(Ms(start));
            Turns(loop, *center, f.remove, f.merges);
            auto m = Message(kPeers[1] + u"/pc", login.OwnFull, u"rewritten " + Utf8ToWide(std::to_string(i)),
                             XMPPmtChat, StampOf(row + 1));
            f.update.Mark();
            start = SteadyClock::now();
            OleCheck(log->Update(StampOf(row + 1), m.Get()));
            f.update.Add(Ms(start));
            Turns(loop, *center, f.update, f.merges);
        }
    }
    for (int i = 0; i < (gPagesOnly ? 0 : 3); ++i) {
        Search(*center, kRareWord, f.rare, f.rareFound);
        Search(*center, u"message 1", f.common, f.commonFound);
        Keystrokes(*center, u"particular", f.keystrokes);
    }
    // The export of a contact's log as the progress window runs it, a step
    // each turn; its file is removed after.
    if (!gPagesOnly) {
        ComPtr<TVxDataBaseMessageLog2> reader = center->NewReader(kPeers[0]);
        const fs::path file = root / (std::to_string(total) + "-export.xml");
        const auto all = SteadyClock::now();
        f.exporting.Mark();
        auto start = SteadyClock::now();
        TVxLogExport exporting(*reader, Utf8ToWide(file.string()), TVxMessageLogWords{});
        f.exporting.Add(Ms(start));
        for (bool done = false; !done;) {
            start = SteadyClock::now();
            done = exporting.Step();
            f.exporting.Add(Ms(start));
        }
        f.exportTotal = Ms(all);
        f.exported = exporting.Written();
        fs::remove(file);
    }
    center = nullptr;
    // The clear, on a copy of the store: the history window's steps.
    {
        const fs::path copy = root / (std::to_string(total) + "-clear");
        fs::remove_all(copy);
        fs::create_directories(copy);
        for (const char* name : {"Messages.db", "Messages.db-wal"}) {
            if (fs::exists(folder / name))
                fs::copy_file(folder / name, copy / name);
        }
        // A page in the middle typed before the window counted the log's
        // blocks, as the window runs it, the store just opened, in the log
        // the single deletes left gaps in (one without is read by its IDs):
        // the page waits for the count, whose steps (as many blocks as fit
        // in 16 ms) come a turn each, until the blocks counted hold it, then
        // is read from its block. The steps, and the wait in all; the log's
        // record of its blocks goes after, so the count below starts anew.
        {
            auto typed = OpenCenter(login, copy.string());
            if (!typed->IsOpen())
                std::abort();
            ComPtr<TVxDataBaseMessageLog2> reader = typed->NewReader(kPeers[1]);
            const double cpu = CpuMs();
            const auto all = SteadyClock::now();
            f.typedPage.Mark();
            auto start = SteadyClock::now();
            std::int32_t count = 0;
            OleCheck(reader->Count(&count));
            const std::int32_t first = count / 2 / 40 * 40;
            bool waits = reader->WaitsForBlocks(first);
            f.typedPage.Add(Ms(start));
            while (waits) {
                Turns(loop, *typed, f.typedPage, f.merges);
                f.typedPage.Mark();
                start = SteadyClock::now();
                // As the window: the page shows once the blocks counted hold it.
                waits = !reader->CountBlocks(std::chrono::milliseconds(16)) && reader->WaitsForBlocks(first);
                f.typedPage.Add(Ms(start));
            }
            Turns(loop, *typed, f.typedPage, f.merges);
            f.typedPage.Mark();
            start = SteadyClock::now();
            for (std::int32_t i = first; i < std::min(count, first + 40); ++i) {
                ComPtr<IVxXMPPMessage> message;
                OleCheck(reader->Item(i, message.ReleaseAndGetAddressOf()));
            }
            f.typedPage.Add(Ms(start));
            f.typedWait = Ms(all);
            f.typedWaitCpu = CpuMs() - cpu;
            // A log too short to wait for the count has no record of blocks.
            if (typed->Database()->TableExists(u"kelvo block logs"))
                typed->Database()->Execute(u"delete from \"kelvo block logs\"");
        }
        // The window's count of a contact's rows by blocks, a step each
        // turn, then a page in the middle read from its block, cold.
        {
            auto counting = OpenCenter(login, copy.string());
            if (!counting->IsOpen())
                std::abort();
            ComPtr<TVxDataBaseMessageLog2> reader = counting->NewReader(kPeers[0]);
            for (bool done = false; !done;) {
                f.blockCount.Mark();
                const auto start = SteadyClock::now();
                done = reader->CountBlocks();
                f.blockCount.Add(Ms(start));
                Turns(loop, *counting, f.blockCount, f.merges);
            }
            reader = nullptr;
            counting = nullptr;
            counting = OpenCenter(login, copy.string());
            if (!counting->IsOpen())
                std::abort();
            reader = counting->NewReader(kPeers[0]);
            f.blockPage.Mark();
            const auto start = SteadyClock::now();
            std::int32_t count = 0;
            OleCheck(reader->Count(&count));
            for (std::int32_t i = count / 2; i < count / 2 + 40; ++i) {
                ComPtr<IVxXMPPMessage> message;
                OleCheck(reader->Item(i, message.ReleaseAndGetAddressOf()));
            }
            f.blockPage.Add(Ms(start));
        }
        if (gPagesOnly) {
            fs::remove_all(copy);
            return f;
        }
        auto cleared = OpenCenter(login, copy.string());
        if (!cleared->IsOpen())
            std::abort();
        // The resource list of a contact shown, a step each turn.
        {
            ComPtr<TVxDataBaseMessageLog2> listed = cleared->NewReader(kPeers[0]);
            f.resources.Mark();
            auto start = SteadyClock::now();
            std::unique_ptr<TVxResourceListing> listing = listed->BeginResources();
            for (bool done = false; !done;) {
                done = listing->Step();
                f.resourcesFound = static_cast<std::int32_t>(listing->Resources().size());
                f.resources.Add(Ms(start));
                Turns(loop, *cleared, f.resources, f.merges);
                start = SteadyClock::now();
            }
        }
        // A clear of the messages the search "message 1" finds, as the window
        // runs it.
        {
            ComPtr<TVxDataBaseMessageLog2> filtered = cleared->NewReader(kPeers[1]);
            OleCheck(filtered->SetFilter(-1, u"", u"", 0, 0, u"", u"message 1"));
            f.filteredClear.Mark();
            auto start = SteadyClock::now();
            std::unique_ptr<TVxLogClearing> clearing = filtered->BeginClear();
            f.filteredClear.Add(Ms(start));
            for (bool done = clearing->Finished(); !done;) {
                start = SteadyClock::now();
                done = clearing->Step(std::chrono::milliseconds(16), TVxLogPace::WaitForCopy);
                if (clearing->WaitingForLog()) {
                    std::this_thread::sleep_for(sqlite::TSQLiteDatabase::kLogPause);
                    continue;
                }
                f.filteredClear.Add(Ms(start));
                Turns(loop, *cleared, f.filteredClear, f.merges);
            }
        }
        ComPtr<TVxDataBaseMessageLog2> reader = cleared->NewReader(kPeers[2]);
        const auto all = SteadyClock::now();
        f.clear.Mark();
        auto start = SteadyClock::now();
        std::unique_ptr<TVxLogClearing> clearing = reader->BeginClear();
        f.clear.Add(Ms(start));
        // As the window paces it: a step that finds the log past its limit
        // while it is copied back deletes nothing, and the next comes after
        // a commit's pause (those turns are counted apart).
        for (bool done = clearing->Finished(); !done;) {
            start = SteadyClock::now();
            done = clearing->Step(std::chrono::milliseconds(16), TVxLogPace::WaitForCopy);
            if (clearing->WaitingForLog()) {
                ++f.clearWaits;
                std::this_thread::sleep_for(sqlite::TSQLiteDatabase::kLogPause);
                continue;
            }
            f.clear.Add(Ms(start));
            Turns(loop, *cleared, f.clear, f.merges);
        }
        f.clearTotal = Ms(all);
        f.clearRows = clearing->Done();
        clearing.reset();
        reader = nullptr;
        cleared = nullptr;
        fs::remove_all(copy);
        // The window's own clears: the oldest log (written first, its rows
        // in the index's first parts), from the window and at the next
        // opening after a kill; the newest log at the next opening.
        const fs::path other = root / (std::to_string(total) + "-clear-again");
        ClearLog(loop, folder, other, login, kPeers[0], f.oldestClear, nullptr, f.merges);
        ClearLog(loop, folder, other, login, kPeers[0], f.oldestClear, &f.oldestResumed, f.merges);
        ClearLog(loop, folder, other, login, kPeers[2], f.clear, &f.newestResumed, f.merges);
    }
    return f;
}

} // namespace

int Usage(const char* program, std::FILE* to)
{
    std::fprintf(to,
                 "usage: %s FOLDER [--pages] [messages...]\n"
                 "  Measures the message store's longest main-thread steps at each size of store\n"
                 "  (20000 200000 1000000 by default), each kept in FOLDER/<messages> for the next run.\n"
                 "  --pages  measures the page reads alone\n",
                 program);
    return to == stdout ? 0 : 2;
}

int main(int argc, char** argv)
{
    fs::path root;
    std::vector<std::int64_t> sizes;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h")
            return Usage(argv[0], stdout);
        if (arg == "--pages") {
            gPagesOnly = true;
        } else if (arg.starts_with("-")) {
            std::fprintf(stderr, "%s: unknown option %s\n", argv[0], arg.c_str());
            return Usage(argv[0], stderr);
        } else if (root.empty()) {
            root = arg;
        } else {
            char* end = nullptr;
            const long long size = std::strtoll(arg.c_str(), &end, 10);
            if (*end != '\0' || size < 3) {
                std::fprintf(stderr, "%s: not a number of messages: %s\n", argv[0], arg.c_str());
                return Usage(argv[0], stderr);
            }
            sizes.push_back(size);
        }
    }
    if (root.empty())
        return Usage(argv[0], stderr);
    if (sizes.empty())
        sizes = {20000, 200000, 1000000};
    FakeLogin login;
    std::vector<Figures> all;
    for (const std::int64_t size : sizes)
        all.push_back(Measure(root, size, login));

    std::printf("\nthe longest main-thread step in ms of processor time, its longest in ms of wall time and the\n"
                "median of wall time in brackets; goal: 50 ms or less\n");
    std::printf("%-34s", "messages in the store");
    for (const Figures& f : all)
        std::printf("%23lld", static_cast<long long>(f.size));
    std::printf("\n");
    const auto row = [&](const char* what, auto pick) {
        std::printf("%-34s", what);
        for (const Figures& f : all) {
            const Steps& s = pick(f);
            std::printf("%7.1f %7.1f (%5.1f)", s.LongestCpu(), s.Longest(), s.Median());
        }
        std::printf("\n");
    };
    std::printf("%-34s", "open the store");
    for (const Figures& f : all)
        std::printf("%23.1f", f.open);
    std::printf("\n%-34s", "  the first in its own process");
    for (const Figures& f : all)
        std::printf("%23.1f", f.firstOpen);
    std::printf("\n%-34s", "  the whole opening, main and thread");
    for (const Figures& f : all)
        std::printf("%23.1f", f.openWhole);
    std::printf("\n");
    row("commit one message", [](const Figures& f) -> const Steps& { return f.commit; });
    row("delete one message", [](const Figures& f) -> const Steps& { return f.remove; });
    row("update one message", [](const Figures& f) -> const Steps& { return f.update; });
    row("clear a third of the store", [](const Figures& f) -> const Steps& { return f.clear; });
    row("search a rare word", [](const Figures& f) -> const Steps& { return f.rare; });
    row("search a common one", [](const Figures& f) -> const Steps& { return f.common; });
    row("export a third of the store", [](const Figures& f) -> const Steps& { return f.exporting; });
    row("clear what \"message 1\" finds", [](const Figures& f) -> const Steps& { return f.filteredClear; });
    row("list a contact's resources", [](const Figures& f) -> const Steps& { return f.resources; });
    row("a page in the middle, cold", [](const Figures& f) -> const Steps& { return f.middlePage; });
    row("  its log's blocks counted", [](const Figures& f) -> const Steps& { return f.blockCount; });
    row("  then the page, cold", [](const Figures& f) -> const Steps& { return f.blockPage; });
    row("the page typed before the count", [](const Figures& f) -> const Steps& { return f.typedPage; });
    std::printf("%-34s", "  its wait: steps, cpu, all ms");
    for (const Figures& f : all)
        std::printf("%6zu %7.0f %7.0f", f.typedPage.ms.size(), f.typedWaitCpu, f.typedWait);
    std::printf("\n");
    row("a chat window's look back, cold", [](const Figures& f) -> const Steps& { return f.chatLoad; });
    row("clear the oldest log", [](const Figures& f) -> const Steps& { return f.oldestClear; });
    row("  at the opening after a kill", [](const Figures& f) -> const Steps& { return f.oldestResumed; });
    row("clear the newest, resumed", [](const Figures& f) -> const Steps& { return f.newestResumed; });
    row("a key typed into the search", [](const Figures& f) -> const Steps& { return f.keystrokes; });
    row("  the index's merging turns", [](const Figures& f) -> const Steps& { return f.merges; });
    std::printf("%-34s", "  the clear: steps, rows, all ms");
    for (const Figures& f : all)
        std::printf("%6zu %7lld %7.0f", f.clear.ms.size(), static_cast<long long>(f.clearRows), f.clearTotal);
    std::printf("\n%-34s", "  the clear's turns that waited");
    for (const Figures& f : all)
        std::printf("%22lld", static_cast<long long>(f.clearWaits));
    std::printf("\n%-34s", "  the common search: steps, all ms");
    for (const Figures& f : all) {
        double sum = 0;
        for (const double ms : f.common.ms)
            sum += ms;
        std::printf("%14zu %7.0f", f.common.ms.size() / 3, sum / 3);
    }
    std::printf("\n%-34s", "  the export: steps, rows, all ms");
    for (const Figures& f : all)
        std::printf("%6zu %7d %7.0f", f.exporting.ms.size(), f.exported, f.exportTotal);
    std::printf("\n%-34s", "  found: rare, common");
    for (const Figures& f : all)
        std::printf("%14d %7d", f.rareFound, f.commonFound);
    std::printf("\n");
    return 0;
}
