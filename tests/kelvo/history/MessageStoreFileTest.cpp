// The message store's file across logins and processes: reopening, files the
// key cannot read, a file another process holds, a writer killed midway and
// a reader beside a writer. Real SQLCipher files in a temporary data folder.
#include "kelvo/history/StoreFixture.h"
#include "kelvo/history/DataBaseMessageLog.h"
#include "kelvo/history/MessageLogCenter.h"
#include "kelvo/core/Folders.h"
#include "platform/sys/StoreFile.h"
#include "kelvo/sqlite/SQLiteTable.h"
#include "platform/loop/MessageLoop.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <clocale>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <sys/wait.h>
#include <unistd.h>

using namespace vx;
using namespace vx::history;
using namespace vx::sqlite;
using namespace vxtest;
namespace fs = std::filesystem;

namespace {

constexpr const char16_t* kFileAlice = u"alice@kelvo.local";

std::string ReadBytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

class MessageStoreFile : public StoreTest {
public:
    static WideString BodyAt(IVxMessageLog* log, std::int32_t index)
    {
        ComPtr<IVxXMPPMessage> m;
        WideString body;
        if (Succeeded(log->Item(index, m.ReleaseAndGetAddressOf())) && m)
            m->Get_Body(&body);
        return body;
    }
    // A store with one message for alice.
    void MakeStore()
    {
        auto center = Open();
        ASSERT_EQ(Log(*center, kFileAlice)->Add(Message(kFileAlice, login_.OwnFull, u"kept").Get()), S_OK);
    }
};

TEST_F(MessageStoreFile, LogsComeBackInTheOrderOfTheFile)
{
    {
        auto center = Open();
        for (const char16_t* peer : {u"zed@kelvo.local", u"alice@kelvo.local", u"room@conference.kelvo.local"})
            Log(*center, peer);
        ASSERT_EQ(Log(*center, kFileAlice)->Add(Message(kFileAlice, login_.OwnFull, u"kept").Get()), S_OK);
        center->DeleteLog(u"zed@kelvo.local/home");
    }
    EXPECT_EQ(ReadBytes(File()).find("kept"), std::string::npos);
    auto center = Open();
    ASSERT_EQ(center->GetLogCount(), 2);
    WideString jid;
    ComPtr<IVxMessageLog> log;
    ASSERT_EQ(center->GetLog(0, log.ReleaseAndGetAddressOf()), S_OK);
    log->JID(&jid);
    EXPECT_EQ(jid, kFileAlice);
    EXPECT_EQ(BodyAt(log.Get(), 0), u"kept");
    ASSERT_EQ(center->GetLog(1, log.ReleaseAndGetAddressOf()), S_OK);
    log->JID(&jid);
    EXPECT_EQ(jid, u"room@conference.kelvo.local");

    // A log held past the logout answers errors, not stale rows.
    center.Reset();
    EXPECT_EQ(CountOf(log.Get()), -1);
}

// A file that does not open under the key at hand (another key, a first
// page that no key reads, a key whose source cannot be read) is left as it
// is: the session records nothing, the user is told, the next login tries
// again. Only a file read with its key and found damaged is set aside, never
// over an earlier copy.
TEST_F(MessageStoreFile, FileTheKeyCannotReadIsLeftAndADamagedOneSetAside)
{
    std::vector<StoreProblem> problems;
    SetStoreProblemHandler([&](const StoreProblem& p) { problems.push_back(p); });
    struct Restore {
        ~Restore()
        {
            SetStoreProblemHandler({});
            host::DeploymentFile.clear();
        }
    } restore;
    const auto spoilPage = [](const std::string& file, std::size_t at) {
        std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(static_cast<std::streamoff>(at));
        f.write("damage", 6);
    };
    struct Case {
        const char* rule;
        std::function<void(MessageStoreFile&)> spoil;
        std::function<void(MessageStoreFile&)> mend;
    };
    const Case cases[] = {
        {"another account's key", [](MessageStoreFile& t) { t.login_.Own = u"other@kelvo.local"; },
         [](MessageStoreFile& t) { t.login_.Own = u"me@kelvo.local"; }},
        {"a first page no key reads", [&](MessageStoreFile& t) { spoilPage(t.File(), 100); }, nullptr},
        {"the key's source cannot be read",
         [](MessageStoreFile& t) {
             // A folder where config.ini would be: it is there, and cannot be read.
             host::DeploymentFile = (t.dir_.Path() / "config.ini").string();
             fs::create_directories(host::DeploymentFile);
         },
         [](MessageStoreFile&) { host::DeploymentFile.clear(); }},
    };
    for (const Case& c : cases) {
        fs::remove_all(Folder());
        login_.Own = u"me@kelvo.local";
        MakeStore();
        c.spoil(*this);
        const std::string spoilt = ReadBytes(File());
        problems.clear();
        {
            auto center = Open();
            EXPECT_FALSE(center->IsOpen()) << c.rule;
            WordBool handled = VARIANT_TRUE;
            EXPECT_TRUE(Failed(center->Process(Message(kFileAlice, login_.OwnFull, u"x").Get(), &handled))) << c.rule;
        }
        EXPECT_TRUE(ReadBytes(File()) == spoilt) << c.rule;
        EXPECT_FALSE(fs::exists(File() + ".bak")) << c.rule;
        ASSERT_EQ(problems.size(), 1u) << c.rule;
        EXPECT_EQ(problems[0].File, File()) << c.rule;
        EXPECT_FALSE(problems[0].Notice.empty()) << c.rule;
        // The next login under the right key finds the history whole.
        if (c.mend) {
            c.mend(*this);
            auto center = Open();
            EXPECT_TRUE(center->IsOpen()) << c.rule;
            EXPECT_EQ(BodyAt(Log(*center, kFileAlice).Get(), 0), u"kept") << c.rule;
        }
    }

    // Read with its key, damaged past its first page: set aside, and a new
    // history started; a second one is kept beside the first.
    fs::remove_all(Folder());
    login_.Own = u"me@kelvo.local";
    {
        auto center = Open();
        // Enough logs that the list of tables spans pages beyond the first.
        for (int i = 0; i < 80; ++i)
            Log(*center, u"peer" + Utf8ToWide(std::to_string(i)) + u"@kelvo.local");
    }
    const std::string whole = ReadBytes(File());
    ASSERT_GT(whole.size(), 8192u);
    for (const char* copy : {".bak", ".bak.2"}) {
        std::ofstream(File(), std::ios::binary) << whole;
        for (std::size_t page = 4096; page < whole.size(); page += 4096)
            spoilPage(File(), page + 200);
        const std::string spoilt = ReadBytes(File());
        problems.clear();
        auto center = Open();
        EXPECT_TRUE(center->IsOpen()) << copy;
        EXPECT_EQ(center->GetLogCount(), 0) << copy;
        EXPECT_TRUE(ReadBytes(File() + copy) == spoilt) << copy;
        ASSERT_EQ(problems.size(), 1u) << copy;
        EXPECT_NE(problems[0].Why.find(File() + copy), std::string::npos) << problems[0].Why;
    }
    EXPECT_FALSE(fs::exists(File() + ".bak.3"));
}

// Runs `body` in a child process; the child ends when it returns.
template <class Body>
pid_t Child(Body&& body)
{
    const pid_t pid = fork();
    if (pid == 0) {
        try {
            body();
        } catch (...) {
            _exit(2);
        }
        _exit(0);
    }
    return pid;
}

int WaitFor(pid_t pid)
{
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}

TEST_F(MessageStoreFile, FileAnotherProcessHoldsIsNeitherMovedNorConverted)
{
    for (const bool plain : {false, true}) {
        fs::remove_all(Folder());
        if (plain) {
            TSQLiteDatabase db(File(), 1000, "");
            db.Execute(u"CREATE TABLE t (v VARCHAR (255))");
        } else {
            MakeStore();
        }
        const std::string before = ReadBytes(File());
        int ready[2];
        int release[2];
        ASSERT_EQ(pipe(ready), 0);
        ASSERT_EQ(pipe(release), 0);
        const std::string key = plain ? std::string() : MessageStoreKey(login_.Own);
        const pid_t holder = Child([&] {
            TSQLiteDatabase db(File(), 1000, key);
            db.Execute(u"BEGIN EXCLUSIVE");
            db.Execute(u"CREATE TABLE held (v INTEGER)");
            char c = 1;
            (void)!write(ready[1], &c, 1);
            (void)!read(release[0], &c, 1);
            db.Execute(u"ROLLBACK");
        });
        char c = 0;
        ASSERT_EQ(read(ready[0], &c, 1), 1);
        {
            // An older build's file under another writer's lock stays shut;
            // the store, in write-ahead logging, reads beside the writer.
            auto center = Open(100);
            EXPECT_EQ(center->IsOpen(), !plain) << plain;
        }
        EXPECT_FALSE(fs::exists(File() + ".bak")) << plain;
        (void)!write(release[1], &c, 1);
        EXPECT_EQ(WaitFor(holder), 0);
        EXPECT_EQ(ReadBytes(File()), before) << plain;
        for (int fd : {ready[0], ready[1], release[0], release[1]})
            close(fd);
    }
}

// While another process holds the file, the opening's thread waits for it and
// the loop goes on: what the pool hands over meanwhile waits, in its order,
// and is stored (its listeners told) once the store is open. A logout then
// returns without waiting for the thread, which stores what waited (the
// messages and the unread ones) once the file is free, and closes it.
TEST_F(MessageStoreFile, WhatComesWhileTheStoreOpensWaitsForItButALogoutDoesNot)
{
    MakeStore();
    const std::string key = MessageStoreKey(login_.Own);
    // The rows of a table of the file, read by a connection of its own.
    const auto rows = [&](const std::string& table) {
        std::vector<WideString> bodies;
        try {
            TSQLiteDatabase db(File(), 30000, key);
            if (!db.TableExists(Utf8ToWide(table)))
                return bodies;
            TSQLiteTable read(db, u"select \"Body\" from " + QuotedTable(table) + u" order by ID");
            for (bool more = read.First(); more && !read.AtEnd(); more = read.Next())
                bodies.push_back(read.AsText(0));
        } catch (const std::exception&) {
        }
        return bodies;
    };
    const std::string alice = TableNameOf(kFileAlice);
    const auto message = [&](const char16_t* body) { return Message(u"alice@kelvo.local/home", login_.OwnFull, body); };
    std::vector<WideString> expected{u"kept", u"one", u"two"};
    for (const bool logout : {false, true}) {
        SCOPED_TRACE(logout);
        int ready[2];
        int release[2];
        ASSERT_EQ(pipe(ready), 0);
        ASSERT_EQ(pipe(release), 0);
        const pid_t holder = Child([&] {
            // Let go when the test ends, whatever it did.
            close(release[1]);
            TSQLiteDatabase db(File(), 1000, key);
            // Held alone: no other connection reads it until the end.
            TSQLiteTable mode(db, u"PRAGMA locking_mode = EXCLUSIVE");
            db.Execute(u"BEGIN EXCLUSIVE");
            db.Execute(u"CREATE TABLE held (v INTEGER)");
            char c = 1;
            (void)!write(ready[1], &c, 1);
            (void)!read(release[0], &c, 1);
            db.Execute(u"ROLLBACK");
        });
        close(ready[1]);
        char c = 0;
        ASSERT_EQ(read(ready[0], &c, 1), 1);
        const auto free = [&] {
            (void)!write(release[1], &c, 1);
            EXPECT_EQ(WaitFor(holder), 0);
        };
        MessageLoop loop;
        std::vector<WideString> told;
        auto center = Open(30000);
        const auto listening = center->ListenAdded([&](const WideString& log) { told.push_back(log); });
        WordBool handled = VARIANT_FALSE;
        for (const char16_t* body : {u"one", u"two"})
            ASSERT_EQ(center->Process(message(body).Get(), &handled), S_OK);
        loop.ProcessMessages();
        EXPECT_TRUE(center->Opening());
        EXPECT_TRUE(told.empty());
        if (!logout) {
            free();
            ASSERT_TRUE(loop.PumpUntil([&] { return !center->Opening(); }, std::chrono::seconds(60)));
            EXPECT_EQ(told, (std::vector<WideString>{kFileAlice, kFileAlice}));
            ASSERT_EQ(center->Process(message(u"three").Get(), &handled), S_OK);
            loop.ProcessMessages();
            center = nullptr;
            expected.push_back(u"three");
            EXPECT_EQ(rows(alice), expected);
            expected.insert(expected.end(), {u"one", u"two"});
        } else {
            center->SaveUnread(message(u"unread").Get());
            // The logout returns while the file is still held.
            center = nullptr;
            free();
            expected.push_back(u"unread");
            std::vector<WideString> stored;
            for (int i = 0; i < 600 && stored.size() < expected.size(); ++i) {
                if (i)
                    usleep(100000);
                stored = rows(alice);
                for (const WideString& body : rows("unread"))
                    stored.push_back(body);
            }
            EXPECT_EQ(stored, expected);
        }
        for (int fd : {ready[0], release[0], release[1]})
            close(fd);
    }
}

// A writer killed amid a stream of adds leaves a sound file holding every
// message whose add had returned.
TEST_F(MessageStoreFile, WriterKilledMidwayLosesNoReturnedAdd)
{
    MakeStore();
    int added[2];
    ASSERT_EQ(pipe(added), 0);
    const pid_t writer = Child([&] {
        auto center = Open();
        const auto log = Log(*center, kFileAlice);
        for (std::int32_t i = 0;; ++i) {
            if (Failed(log->Add(Message(kFileAlice, login_.OwnFull, u"n" + Utf8ToWide(std::to_string(i))).Get())))
                _exit(3);
            (void)!write(added[1], &i, sizeof i);
        }
    });
    close(added[1]);
    std::int32_t last = -1;
    for (std::int32_t i = 0; i < 100; ++i)
        ASSERT_EQ(read(added[0], &last, sizeof last), static_cast<ssize_t>(sizeof last));
    kill(writer, SIGKILL);
    WaitFor(writer);
    while (read(added[0], &last, sizeof last) == static_cast<ssize_t>(sizeof last)) {
    }
    close(added[0]);

    {
        TSQLiteDatabase db(File(), 1000, MessageStoreKey(login_.Own));
        EXPECT_EQ(db.Query(u"PRAGMA integrity_check")->AsText(0), u"ok");
    }
    auto center = Open();
    const auto log = Log(*center, kFileAlice);
    const std::int32_t count = CountOf(log.Get());
    ASSERT_GE(count, last + 2); // "kept" and every returned add
    for (std::int32_t i = 0; i <= last; ++i)
        ASSERT_EQ(BodyAt(log.Get(), i + 1), u"n" + Utf8ToWide(std::to_string(i)));
}

// A clear killed between two of its steps: the next opening finishes it,
// removing the rows it had selected and no other (another type, another peer,
// a row stored after it began), and tells the user once.
TEST_F(MessageStoreFile, AClearKilledMidwayIsFinishedByTheNextOpening)
{
    constexpr std::int32_t kRows = 20000;
    constexpr const char16_t* kBob = u"bob@kelvo.local";
    {
        auto center = Open();
        TSQLiteTransaction transaction(*center->Database());
        const auto alice = Log(*center, kFileAlice);
        const auto bob = Log(*center, kBob);
        for (std::int32_t i = 0; i < kRows; ++i) {
            const auto type = i % 2 ? XMPPmtHeadLine : XMPPmtChat;
            ASSERT_EQ(alice->Add(Message(kFileAlice, login_.OwnFull, u"a" + Utf8ToWide(std::to_string(i)), type).Get()),
                      S_OK);
            if (i % 100 == 0) {
                ASSERT_EQ(bob->Add(Message(kBob, login_.OwnFull, u"b", type).Get()), S_OK);
            }
        }
        transaction.Commit();
    }
    int stepped[2];
    ASSERT_EQ(pipe(stepped), 0);
    const pid_t program = Child([&] {
        auto center = Open();
        const auto reader = center->NewReader(kFileAlice);
        if (Failed(reader->SetFilter(XMPPmtHeadLine, {}, {}, 0, 0, {}, {})))
            _exit(3);
        auto clearing = reader->BeginClear();
        if (Failed(Log(*center, kFileAlice)->Add(Message(kFileAlice, login_.OwnFull, u"late", XMPPmtHeadLine).Get())))
            _exit(3);
        for (int i = 0; i < 2; ++i) {
            if (clearing->Step(std::chrono::milliseconds(1000)))
                _exit(4);
        }
        char c = 1;
        (void)!write(stepped[1], &c, 1);
        pause();
    });
    close(stepped[1]);
    char c = 0;
    ASSERT_EQ(read(stepped[0], &c, 1), 1);
    kill(program, SIGKILL);
    const int status = WaitFor(program);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    close(stepped[0]);

    const WideString headlines = u"select count(*) from " + QuotedTable(TableNameOf(LogJIDOf(kFileAlice))) +
                                 u" where \"Types\" = " + Utf8ToWide(std::to_string(XMPPmtHeadLine));
    {
        TSQLiteDatabase db(File(), 1000, MessageStoreKey(login_.Own));
        const std::int64_t left = db.Query(headlines)->AsInteger(0);
        ASSERT_GT(left, 1) << "killed with rows still to clear";
        ASSERT_LT(left, kRows / 2 + 1) << "killed after it deleted some";
    }
    std::vector<StoreProblem> problems;
    SetStoreProblemHandler([&](const StoreProblem& p) { problems.push_back(p); });
    struct Restore {
        ~Restore() { SetStoreProblemHandler({}); }
    } restore;
    problems.clear(); // those other tests left before there was a handler
    for (int opening = 0; opening < 2; ++opening) {
        SCOPED_TRACE(opening);
        auto center = Open();
        const auto alice = Log(*center, kFileAlice);
        ASSERT_EQ(CountOf(alice.Get()), kRows / 2 + 1);
        EXPECT_EQ(center->Database()->Query(headlines)->AsInteger(0), 1);
        EXPECT_EQ(BodyAt(alice.Get(), kRows / 2), u"late");
        EXPECT_EQ(BodyAt(alice.Get(), 0), u"a0");
        EXPECT_EQ(BodyAt(alice.Get(), kRows / 2 - 1), u"a" + Utf8ToWide(std::to_string(kRows - 2)));
        EXPECT_EQ(CountOf(Log(*center, kBob).Get()), kRows / 100);
        // Said once, by the opening that finished it.
        ASSERT_EQ(problems.size(), 1u);
        EXPECT_EQ(problems[0].File, File());
        EXPECT_NE(problems[0].Why.find("filtered messages of alice@kelvo.local"), std::string::npos) << problems[0].Why;
        EXPECT_NE(problems[0].Notice.find("cut short"), std::string::npos) << problems[0].Notice;
    }
}

// The pool's messages of one turn of the event loop share a transaction,
// committed as the loop turns: a program killed amid a flood keeps every
// message its store had committed, each committed by the end of the next
// turn, and its file opens whole.
TEST_F(MessageStoreFile, FloodKilledMidwayKeepsEveryCommittedMessage)
{
    MakeStore();
    int stored[2];
    ASSERT_EQ(pipe(stored), 0);
    const pid_t program = Child([&] {
        MessageLoop loop;
        auto center = Open();
        // What comes while the store opens waits for it: the flood begins after.
        if (!loop.PumpUntil([&] { return !center->Opening(); }, std::chrono::seconds(60)))
            _exit(4);
        // The store's count read back from the file by a connection of its own.
        TSQLiteDatabase reader(File(), 1000, MessageStoreKey(login_.Own));
        const WideString count = u"select count(*) from " + QuotedTable(TableNameOf(LogJIDOf(kFileAlice)));
        std::int32_t sent = 0;
        for (std::int32_t turn = 0;; ++turn) {
            for (std::int32_t i = 0; i <= turn % 7; ++i, ++sent) {
                WordBool handled = VARIANT_FALSE;
                auto m = Message(WideString(kFileAlice) + u"/pc", login_.OwnFull, u"n" + Utf8ToWide(std::to_string(sent)));
                if (Failed(center->Process(m.Get(), &handled)))
                    _exit(3);
            }
            loop.ProcessMessages();
            // "kept" and every message sent so far.
            std::int32_t committed = static_cast<std::int32_t>(reader.Query(count)->AsInteger(0)) - 1;
            if (committed != sent)
                committed = -1;
            (void)!write(stored[1], &committed, sizeof committed);
        }
    });
    close(stored[1]);
    std::int32_t last = 0;
    for (std::int32_t reports = 0; reports < 40; ++reports) {
        ASSERT_EQ(read(stored[0], &last, sizeof last), static_cast<ssize_t>(sizeof last));
        ASSERT_GE(last, 0) << "a turn ended with messages not committed";
    }
    kill(program, SIGKILL);
    WaitFor(program);
    for (std::int32_t more = 0; read(stored[0], &more, sizeof more) == static_cast<ssize_t>(sizeof more);) {
        ASSERT_GE(more, 0) << "a turn ended with messages not committed";
        last = more;
    }
    close(stored[0]);

    {
        TSQLiteDatabase db(File(), 1000, MessageStoreKey(login_.Own));
        EXPECT_EQ(db.Query(u"PRAGMA integrity_check")->AsText(0), u"ok");
        EXPECT_EQ(WideLowerCase(db.Query(u"PRAGMA journal_mode")->AsText(0)), u"wal");
    }
    auto center = Open();
    const auto log = Log(*center, kFileAlice);
    ASSERT_GE(CountOf(log.Get()), last + 1);
    for (std::int32_t i = 0; i < last; ++i)
        ASSERT_EQ(BodyAt(log.Get(), i + 1), u"n" + Utf8ToWide(std::to_string(i)));
}

// A second process reading while one writes sees whole messages only.
TEST_F(MessageStoreFile, ReaderBesideAWriterSeesWholeMessages)
{
    MakeStore();
    const pid_t writer = Child([&] {
        auto center = Open();
        const auto log = Log(*center, kFileAlice);
        for (std::int32_t i = 0; i < 150; ++i) {
            const WideString text = Utf8ToWide(std::to_string(i));
            auto m = Message(kFileAlice, login_.OwnFull, text + u"|" + text, XMPPmtChat, 46000.5, text);
            if (Failed(log->Add(m.Get())))
                _exit(3);
        }
    });
    auto center = Open();
    const auto log = Log(*center, kFileAlice);
    std::int32_t seen = 0;
    int status = 0;
    for (bool done = false; !done;) {
        done = waitpid(writer, &status, WNOHANG) == writer;
        ASSERT_EQ(log->ResetFilter(), S_OK);
        const std::int32_t count = CountOf(log.Get());
        ASSERT_GE(count, seen);
        seen = count;
        if (count < 2)
            continue;
        ComPtr<IVxXMPPMessage> m;
        ASSERT_EQ(log->Item(count - 1, m.ReleaseAndGetAddressOf()), S_OK);
        ASSERT_TRUE(m);
        WideString subject, body;
        m->Get_Subject(&subject);
        m->Get_Body(&body);
        ASSERT_EQ(body, subject + u"|" + subject);
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_EQ(log->ResetFilter(), S_OK);
    EXPECT_EQ(CountOf(log.Get()), 151);
}

// Stamps are stored as numbers whatever the locale; a stamp an older build
// wrote as text with a decimal comma still reads.
TEST_F(MessageStoreFile, DecimalCommaLocale)
{
    const fs::path locales = dir_.Path() / "locales";
    fs::create_directories(locales);
    const std::string make = "localedef -i de_DE -f UTF-8 " + (locales / "de_DE.UTF-8").string() + " 2>/dev/null";
    setenv("LOCPATH", locales.c_str(), 1);
    const bool german = std::system(make.c_str()) == 0 && std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
    {
        auto center = Open();
        const auto log = Log(*center, kFileAlice);
        ASSERT_EQ(log->Add(Message(kFileAlice, login_.OwnFull, u"at noon", XMPPmtChat, 46000.5).Get()), S_OK);
        ASSERT_EQ(log->SetFilter(-1, u"", u"", 46000.25, 46000.75, u"", u""), S_OK);
        EXPECT_EQ(CountOf(log.Get()), 1);
        ASSERT_EQ(log->ResetFilter(), S_OK);
    }
    std::setlocale(LC_ALL, "C");
    unsetenv("LOCPATH");
    {
        TSQLiteDatabase db(File(), 1000, MessageStoreKey(login_.Own));
        const WideString table = u"\"" + Utf8ToWide(TableNameOf(kFileAlice)) + u"\"";
        EXPECT_EQ(db.Query(u"select typeof(Stamp) from " + table)->AsText(0), u"real");
        db.Execute(u"insert into " + table + u" (\"Body\", \"Stamp\", \"Types\") values ('old', '46001,25', '0')");
    }
    auto center = Open();
    const auto log = Log(*center, kFileAlice);
    ComPtr<IVxXMPPMessage> m;
    ASSERT_EQ(log->Item(1, m.ReleaseAndGetAddressOf()), S_OK);
    ASSERT_TRUE(m);
    double stamp = 0;
    m->Get_Stamp(&stamp);
    EXPECT_DOUBLE_EQ(stamp, 46001.25);
    if (!german)
        GTEST_SKIP() << "no German locale could be made; the stored stamp was checked under C only";
}

} // namespace
