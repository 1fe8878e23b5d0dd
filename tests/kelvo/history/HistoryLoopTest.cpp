// The history window under the program's own loop: the store opened on its
// thread as the program opens it, the pool's per-turn transaction open in
// every turn (a bystander's message stored through the pool), and a watch
// that the loop turns between every two steps of the window.
#include "Components/VxComponent/VxButtonEdit.h"
#include "VxCommon/VxUtils.h"
#include "kelvo/GuiTestApp.h"
#include "kelvo/core/QtLoopBackend.h"
#include "kelvo/history/DataBaseMessageLog.h"
#include "kelvo/history/FakeMessage.h"
#include "kelvo/history/HeldLogCopy.h"
#include "kelvo/history/MessageLogCenter.h"
#include "kelvo/history/MessageStore.h"
#include "kelvo/historybrowser/HistoryForm.h"
#include "kelvo/sqlite/SQLiteDatabase.h"
#include "kelvo/sqlite/SQLiteTable.h"
#include "platform/loop/MessageLoop.h"
#include "support/AddressSanitizer.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QEvent>
#include <QEventLoop>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QApplication>
#include <QProgressBar>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <sqlite3.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <time.h>
#include <vector>

using namespace vx;
using namespace vx::history;
using namespace vxtest;

namespace {

constexpr char16_t kLoopPeer[] = u"ann@kelvo.local";
constexpr char16_t kBystander[] = u"cy@kelvo.local";

class LoopRecordingView : public IVxHistoryView {
public:
    explicit LoopRecordingView(QWidget* parent) : FWidget(new QWidget(parent)) {}
    QWidget* Widget() override { return FWidget; }
    void ClearContent() override { Bodies.clear(); }
    void AppendMessage(IVxXMPPMessage* message, bool) override
    {
        WideString body;
        OleCheck(message->Get_Body(&body));
        Bodies.push_back(WideToUtf8(body));
    }
    void SetExternal(IDispatch*) override {}
    std::vector<std::string> Bodies;

private:
    QWidget* FWidget;
};

// Counts the events that wake the loop for its posted messages.
class WakeCounter : public QObject {
public:
    int Wakes = 0;
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() >= QEvent::User)
            ++Wakes;
        return QObject::eventFilter(watched, event);
    }
};

// Fails the next commit of the connection (the library rolls it back).
struct FailNextCommit {
    explicit FailNextCommit(sqlite::TSQLiteDatabase& db) : Db(db)
    {
        sqlite3_commit_hook(
            db.Handle(),
            +[](void* self) -> int {
                auto* me = static_cast<FailNextCommit*>(self);
                if (!me->Armed)
                    return 0;
                me->Armed = false;
                ++me->Failed;
                return 1;
            },
            this);
    }
    ~FailNextCommit() { sqlite3_commit_hook(Db.Handle(), nullptr, nullptr); }
    sqlite::TSQLiteDatabase& Db;
    bool Armed = true;
    int Failed = 0;
};

// The most rows any read of the window stepped over (its OFFSET), as its
// statements say, while it lives or since Reset.
class OffsetTrace {
public:
    explicit OffsetTrace(sqlite3* db) : FDb(db) { Start(); }
    ~OffsetTrace() { sqlite3_trace_v2(FDb, 0, nullptr, nullptr); }
    OffsetTrace(const OffsetTrace&) = delete;
    OffsetTrace& operator=(const OffsetTrace&) = delete;
    std::int64_t Longest() const { return FLongest; }
    // Stops watching, so that the test's own reads are not counted.
    void Stop() { sqlite3_trace_v2(FDb, 0, nullptr, nullptr); }
    void Reset()
    {
        FLongest = 0;
        Start();
    }

private:
    void Start()
    {
        sqlite3_trace_v2(
            FDb, SQLITE_TRACE_STMT,
            +[](unsigned, void* self, void* statement, void*) -> int {
                char* sql = sqlite3_expanded_sql(static_cast<sqlite3_stmt*>(statement));
                if (!sql)
                    return 0;
                const std::string text = sql;
                sqlite3_free(sql);
                if (const auto at = text.find(" offset "); at != std::string::npos) {
                    auto* me = static_cast<OffsetTrace*>(self);
                    me->FLongest = std::max<std::int64_t>(me->FLongest, std::atoll(text.c_str() + at + 8));
                }
                return 0;
            },
            this);
    }
    sqlite3* FDb;
    std::int64_t FLongest = 0;
};

class HistoryUnderLoop : public testing::Test {
protected:
    void SetUp() override
    {
        GuiApp();
        backend_ = std::make_unique<host::TQtLoopBackend>();
        loop_ = std::make_unique<MessageLoop>(*backend_);
        ticker_.setInterval(0);
        QObject::connect(&ticker_, &QTimer::timeout, [this] { Turn(); });
    }
    void TearDown() override
    {
        ticker_.stop();
        form_.reset();
        center_ = nullptr;
        loop_.reset();
        backend_.reset();
        EXPECT_EQ(stepsInOneTurn_, 0) << "two steps of the window ran in one turn of the loop";
    }
    std::string Folder() const { return (dir_.Path() / folderName_).string(); }
    // Opens the store as the program does: on its thread, ended as the loop turns.
    void OpenStore()
    {
        center_ = OpenCenter(login_, Folder());
        ASSERT_TRUE(center_->Opening());
        ASSERT_TRUE(QTest::qWaitFor([&] { return !center_->Opening(); }, 30000))
            << "the store's opening did not end as the loop turned";
    }
    // Each turn of the loop: counted, and a bystander's message stored
    // through the pool, which opens the turn's transaction.
    void Turn()
    {
        ++turns_;
        // A failure's box is noted and closed.
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            Boxes.push_back(box->text().toStdString());
            box->accept();
        }
        if (!bystander_ || !center_)
            return;
        WordBool handled = VARIANT_FALSE;
        const auto message = Message(WideString(kBystander) + u"/pc", login_.OwnFull, u"hello");
        EXPECT_EQ(center_->Process(message.Get(), &handled), S_OK);
    }
    TfrmHistory& Form()
    {
        form_ = std::make_unique<TfrmHistory>(nullptr, center_.Get(), TVxHistoryTreeHost{}, [this](QWidget* parent) {
            auto view = std::make_unique<LoopRecordingView>(parent);
            view_ = view.get();
            return view;
        });
        form_->Confirm = [this](const WideString& text, int) {
            Questions.push_back(WideToUtf8(text));
            return true;
        };
        // Every step of the window comes in a turn of its own.
        for (const char* name : {"clearStep", "searchStep", "resourceStep", "blockStep"}) {
            auto* timer = form_->findChild<QTimer*>(QString::fromLatin1(name));
            EXPECT_NE(timer, nullptr) << name;
            if (!timer)
                continue;
            auto last = std::make_shared<long>(-1);
            QObject::connect(timer, &QTimer::timeout, [this, last] {
                if (*last == turns_)
                    ++stepsInOneTurn_;
                *last = turns_;
            });
        }
        return *form_;
    }
    TfrmHistory& Open(const WideString& jid)
    {
        TfrmHistory& form = form_ ? *form_ : Form();
        form.ShowContact(jid, TfrmHistory::LastPage);
        form.SelectContact(jid);
        return form;
    }
    // `rows` chat messages "m<i>", " needle" in every 50th, in one transaction.
    void Fill(const WideString& jid, int rows, int bodyLength = 0, TVxXMPPMessageType every3rd = XMPPmtChat)
    {
        sqlite::TSQLiteTransaction transaction(*center_->Database());
        const ComPtr<IVxMessageLog> log = LogOf(*center_, jid);
        for (int i = 0; i < rows; ++i) {
            std::string body = "m" + std::to_string(i);
            if (i % 50 == 49)
                body += " needle";
            if (bodyLength)
                body += " " + std::string(bodyLength, 'x');
            const TVxXMPPMessageType type = i % 3 == 0 ? every3rd : XMPPmtChat;
            ASSERT_EQ(log->Add(Message(jid + u"/pc", login_.OwnFull, Utf8ToWide(body), type).Get()), S_OK);
        }
        transaction.Commit();
    }
    std::int64_t RowsOf(const WideString& jid, const WideString& where = {})
    {
        return center_->Database()
            ->Query(u"select count(*) from " + QuotedTable(TableNameOf(LogJIDOf(jid))) + where)
            ->AsInteger(0);
    }
    // The bodies of the log's page as the file holds it.
    std::vector<std::string> PageOf(const WideString& jid, int page)
    {
        std::vector<std::string> bodies;
        const auto rows = center_->Database()->Query(
            u"select \"Body\" from " + QuotedTable(TableNameOf(LogJIDOf(jid))) + u" order by ID limit ? offset ?",
            {std::int64_t(TfrmHistory::PageSize), std::int64_t(page - 1) * TfrmHistory::PageSize});
        for (bool more = rows->First(); more && !rows->AtEnd(); more = rows->Next())
            bodies.push_back(WideToUtf8(rows->AsText(0)));
        return bodies;
    }
    static int Pages(std::int64_t rows)
    {
        return static_cast<int>((rows + TfrmHistory::PageSize - 1) / TfrmHistory::PageSize);
    }

    TempDir dir_;
    FakeLogin login_;
    std::unique_ptr<host::TQtLoopBackend> backend_;
    std::unique_ptr<MessageLoop> loop_;
    ComPtr<TVxDataBaseMessageLogCenter> center_;
    std::unique_ptr<TfrmHistory> form_;
    LoopRecordingView* view_ = nullptr;
    std::vector<std::string> Questions;
    std::vector<std::string> Boxes;
    QTimer ticker_;
    long turns_ = 0;
    int stepsInOneTurn_ = 0;
    bool bystander_ = true;
    std::string folderName_ = "MessageLog";
};

} // namespace

// Clear pressed while the search still finds rows: the question comes once
// it found them all, names how many go, and those are what go.
TEST_F(HistoryUnderLoop, ClearDuringASearchNamesAndDeletesWhatItFound)
{
    constexpr int kRows = 20000;
    OpenStore();
    Fill(kLoopPeer, kRows);
    TfrmHistory& form = Open(kLoopPeer);
    ticker_.start();
    QTest::keyClicks(form.edtSearch, "needle");
    form.btnClear->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !Questions.empty(); }, 60000)) << "the clear's question";
    ASSERT_EQ(Questions.size(), 1u);
    EXPECT_EQ(Questions[0], "Delete ann@kelvo.local's filtered messagelogs?\nMessages to delete: 400");
    ASSERT_TRUE(QTest::qWaitFor([&] { return form.pbClear->isHidden() && form.btnClear->isEnabled(); }, 120000))
        << "the clear's end";
    EXPECT_EQ(RowsOf(kLoopPeer), kRows - 400);
    EXPECT_EQ(RowsOf(kLoopPeer, u" where \"Body\" like '%needle%'"), 0);
}

// A clear cut short at the last session and finished after the opening:
// the window showing the log counts its pages again, and offers no export
// while it runs.
TEST_F(HistoryUnderLoop, AClearFinishedAfterTheOpeningRecountsTheWindow)
{
    constexpr int kRows = 6000;
    OpenStore();
    Fill(kLoopPeer, kRows, 0, XMPPmtNormal);
    {
        // The Normal rows (one in three), cut short after a step.
        const ComPtr<TVxDataBaseMessageLog2> reader = center_->NewReader(kLoopPeer);
        OleCheck(reader->SetFilter(MessageTypeFilter(4), {}, {}, 0, 0, {}, {}));
        const std::unique_ptr<TVxLogClearing> clearing = reader->BeginClear();
        ASSERT_FALSE(clearing->Step(std::chrono::milliseconds(1000)));
    }
    const std::int64_t before = RowsOf(kLoopPeer);
    ASSERT_GT(before, kRows - kRows / 3);
    center_ = nullptr;
    // Opened, and the window shows the log before the loop turns.
    center_ = OpenCenter(login_, Folder());
    TfrmHistory& form = Open(kLoopPeer);
    EXPECT_EQ(form.lblMax->text().toStdString(), "/" + std::to_string(Pages(before)));
    EXPECT_FALSE(form.btnExport->isEnabled());
    bool asked = false;
    form.AskExportFile = [&](const WideString&) -> std::optional<std::pair<std::string, int>> {
        asked = true;
        return std::nullopt;
    };
    form.btnExport->click();
    EXPECT_FALSE(asked);
    ticker_.start();
    const std::string after = "/" + std::to_string(Pages(kRows - (kRows + 2) / 3));
    ASSERT_TRUE(QTest::qWaitFor([&] { return form.lblMax->text().toStdString() == after; }, 60000))
        << "the page count after the clear: " << form.lblMax->text().toStdString() << " for " << after;
    EXPECT_EQ(RowsOf(kLoopPeer), kRows - (kRows + 2) / 3);
    EXPECT_LE(form.CurrentPage(), form.PageCount());
    EXPECT_TRUE(form.btnExport->isEnabled());
}

// The window's own clear: no export while it runs, and the export offered
// again at its end.
TEST_F(HistoryUnderLoop, NoExportWhileTheWindowClears)
{
    constexpr int kRows = 20000;
    OpenStore();
    Fill(kLoopPeer, kRows);
    TfrmHistory& form = Open(kLoopPeer);
    bool asked = false;
    form.AskExportFile = [&](const WideString&) -> std::optional<std::pair<std::string, int>> {
        asked = true;
        return std::nullopt;
    };
    ticker_.start();
    form.btnClear->click();
    ASSERT_FALSE(form.pbClear->isHidden());
    EXPECT_FALSE(form.btnExport->isEnabled());
    form.btnExport->click();
    EXPECT_FALSE(asked);
    ASSERT_TRUE(QTest::qWaitFor([&] { return form.pbClear->isHidden(); }, 120000)) << "the clear's end";
    EXPECT_EQ(RowsOf(kLoopPeer), 0);
    EXPECT_TRUE(form.btnExport->isEnabled());
    form.btnExport->click();
    EXPECT_TRUE(asked);
}

// Matches arriving through the pool while the search runs: the window on
// the last page stays on the last page, with the newest match in it.
TEST_F(HistoryUnderLoop, TheSearchStaysOnTheLastPageWhileMatchesArrive)
{
    constexpr int kRows = 20000;
    constexpr int kArriving = 200;
    OpenStore();
    Fill(kLoopPeer, kRows);
    TfrmHistory& form = Open(kLoopPeer);
    bystander_ = false;
    int arrived = 0;
    QTimer arrivals;
    arrivals.setInterval(0);
    QObject::connect(&arrivals, &QTimer::timeout, [&] {
        if (arrived == kArriving)
            return;
        WordBool handled = VARIANT_FALSE;
        const auto message = Message(WideString(kLoopPeer) + u"/pc", login_.OwnFull,
                                     Utf8ToWide("m1 new " + std::to_string(arrived++)));
        EXPECT_EQ(center_->Process(message.Get(), &handled), S_OK);
    });
    ticker_.start();
    QTest::keyClicks(form.edtSearch, "m1");
    arrivals.start();
    QTimer* search = form.findChild<QTimer*>(QStringLiteral("searchStep"));
    ASSERT_NE(search, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return arrived == kArriving && !search->isActive(); }, 120000))
        << "the search's end with every match arrived";
    const std::string newest = "m1 new " + std::to_string(kArriving - 1);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return !view_->Bodies.empty() && view_->Bodies.back() == newest; }, 10000))
        << "the newest match on the page shown";
    EXPECT_EQ(form.CurrentPage(), form.PageCount()) << "the window left the last page";
}

// A step of the window's clear meets the pool's transaction of the turn,
// whose commit then fails: the clear's steps commit on their own, so the
// rows the step deleted stay deleted and the clear's record follows them.
TEST_F(HistoryUnderLoop, AFailedCommitOfTheTurnLeavesNoRowOfTheClear)
{
    constexpr int kRows = 3000;
    OpenStore();
    Fill(kLoopPeer, kRows);
    TfrmHistory& form = Open(kLoopPeer);
    bystander_ = false;
    // A message of the turn: the pool's transaction is open.
    WordBool handled = VARIANT_FALSE;
    ASSERT_EQ(center_->Process(Message(WideString(kBystander) + u"/pc", login_.OwnFull, u"hi").Get(), &handled), S_OK);
    ASSERT_TRUE(center_->Database()->InTransaction());
    FailNextCommit fail(*center_->Database());
    ticker_.start();
    form.btnClear->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return form.pbClear->isHidden(); }, 120000)) << "the clear's end";
    EXPECT_EQ(fail.Failed, 1);
    EXPECT_EQ(Boxes, std::vector<std::string>{});
    EXPECT_EQ(RowsOf(kLoopPeer), 0) << "rows of a step rolled back with the turn were left";
}

// A clear cut short and resumed at the opening, beside a log copy that
// lags: it waits at a commit's pause between its tries, not posting itself
// again at once, and goes on to its end once the copy goes on.
TEST_F(HistoryUnderLoop, AResumedClearWaitsForALaggingCopyAtAPause)
{
    constexpr int kRows = 3000;
    OpenStore();
    Fill(kLoopPeer, kRows);
    {
        const ComPtr<TVxDataBaseMessageLog2> reader = center_->NewReader(kLoopPeer);
        const std::unique_ptr<TVxLogClearing> clearing = reader->BeginClear();
        ASSERT_FALSE(clearing->Step(std::chrono::milliseconds(1000)));
    }
    center_ = nullptr;
    bystander_ = false;
    HeldLogCopy held;
    center_ = OpenCenter(login_, Folder());
    sqlite::TSQLiteDatabase& db = *center_->Database();
    db.WaitForLogCopy();
    held.Shut();
    // Before the loop turns (the clear's first step waits for it): a log
    // asked to be copied, whose copy is held, and a limit below it.
    Fill(kBystander, kRows, 2000);
    db.SetLogLimit(64 << 10);
    ASSERT_TRUE(db.LogCopyBehind());
    const std::int64_t before = RowsOf(kLoopPeer);
    WakeCounter wakes;
    backend_->installEventFilter(&wakes);
    ticker_.setInterval(10);
    ticker_.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return held.Holding(); }, 60000)) << "the held copy";
    // The loop runs as the program's does (QTest's waits sleep between
    // their rounds, which would hide a loop that never sleeps).
    const long from = turns_;
    wakes.Wakes = 0;
    {
        QEventLoop wait;
        QObject::connect(&ticker_, &QTimer::timeout, &wait, [&] {
            if (turns_ - from >= 20)
                wait.quit();
        });
        QTimer::singleShot(60000, &wait, &QEventLoop::quit);
        wait.exec();
    }
    ASSERT_GE(turns_ - from, 20) << "20 turns of a 10 ms timer";
    EXPECT_TRUE(held.Holding());
    EXPECT_EQ(RowsOf(kLoopPeer), before);
    EXPECT_LE(wakes.Wakes, 3 * (turns_ - from)) << "the resumed clear posted itself again at once";
    held.Release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return RowsOf(kLoopPeer) == 0; }, 120000)) << "the resumed clear's end";
    backend_->removeEventFilter(&wakes);
    center_ = nullptr;
}

namespace {

// The commands that merge the search index's segments, as the connection
// runs them, and whether a step of the window's clear was running then.
struct MergeTrace : QObject {
    explicit MergeTrace(sqlite::TSQLiteDatabase& db) : Db(db)
    {
        sqlite3_trace_v2(
            db.Handle(), SQLITE_TRACE_STMT,
            +[](unsigned, void* self, void*, void* text) -> int {
                auto* me = static_cast<MergeTrace*>(self);
                const std::string sql = static_cast<const char*>(text);
                if (sql.find("'merge=") != std::string::npos || sql.find("'optimize'") != std::string::npos) {
                    me->Merges.push_back(sql);
                    if (me->InStep)
                        ++me->InStepMerges;
                }
                return 0;
            },
            this);
    }
    ~MergeTrace() override { sqlite3_trace_v2(Db.Handle(), 0, nullptr, nullptr); }
    // Watches the window's clear timer: its timeout runs the step, which ends
    // before the slot connected after the window's own.
    void Watch(QTimer* step)
    {
        step->installEventFilter(this);
        QObject::connect(step, &QTimer::timeout, this, [this] { InStep = false; });
    }
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Timer)
            InStep = true;
        return QObject::eventFilter(watched, event);
    }
    sqlite::TSQLiteDatabase& Db;
    std::vector<std::string> Merges;
    int InStepMerges = 0;
    bool InStep = false;
};

struct SmallSearchParts {
    explicit SmallSearchParts(std::int64_t documents) { SetSearchPartSize(documents); }
    ~SmallSearchParts() { SetSearchPartSize(0); }
};

} // namespace

// The search index's segments are merged in turns of the loop of their own,
// never inside a step of the clear; a part whose rows the clear took out
// is made anew, not merged (which reads it whole for nothing): the first
// part too, where the oldest log's rows lie.
TEST_F(HistoryUnderLoop, TheIndexMergesInTurnsOfItsOwnAndRenewsAPartTheClearEmptied)
{
    SmallSearchParts small(100);
    OpenStore();
    Fill(kLoopPeer, 1000);
    Fill(kBystander, 300);
    TfrmHistory& form = Open(kLoopPeer);
    sqlite::TSQLiteDatabase& db = *center_->Database();
    const auto partName = [](int part) {
        return part == 0 ? std::string("\"kelvo search\"") : "\"kelvo search part " + std::to_string(part) + "\"";
    };
    const auto segments = [&](int part) {
        const std::string name = partName(part);
        return db.Query(u"select count(*) from " + Utf8ToWide(name.substr(0, name.size() - 1) + "_segdir\""))
            ->AsInteger(0);
    };
    // The merging after the fill settles first.
    bystander_ = false;
    ticker_.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !center_->MergeAsked(); }, 60000)) << "the fill's merging";
    ASSERT_GT(segments(1), 0);
    MergeTrace trace(db);
    auto* step = form.findChild<QTimer*>(QStringLiteral("clearStep"));
    ASSERT_NE(step, nullptr);
    trace.Watch(step);
    form.btnClear->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return form.pbClear->isHidden(); }, 120000)) << "the clear's end";
    ASSERT_TRUE(QTest::qWaitFor([&] { return !center_->MergeAsked(); }, 60000)) << "the clear's merging";
    EXPECT_EQ(RowsOf(kLoopPeer), 0);
    EXPECT_FALSE(trace.Merges.empty()) << "the clear's segments were never merged";
    EXPECT_EQ(trace.InStepMerges, 0) << "the index was merged inside a step of the clear";
    // The first step's IDs (256 of them) held every row of parts 0 and 1.
    for (const int part : {0, 1}) {
        for (const std::string& sql : trace.Merges)
            EXPECT_EQ(sql.find("insert into " + partName(part) + " "), std::string::npos) << sql;
        EXPECT_EQ(segments(part), 0) << part;
    }
    // The part's old tables, set aside, are gone too.
    EXPECT_EQ(db.Query(u"select count(*) from sqlite_master where name like 'kelvo search retired%'")->AsInteger(0), 0);
    // Searches through the index still answer as the rows do.
    const ComPtr<TVxDataBaseMessageLog2> reader = center_->NewReader(kBystander);
    OleCheck(reader->SetFilter(-1, u"", u"", 0, 0, u"", u"needle"));
    std::int32_t found = 0;
    OleCheck(reader->Count(&found));
    EXPECT_EQ(found, RowsOf(kBystander, u" where \"Body\" like '%needle%'"));
    EXPECT_GT(found, 0);
}

// The resource list of a long log is listed a window of rows a turn, the
// first (as the window shows the peer) a short one: no step reads as much
// as the whole log does, and the list ends with each resource the log's
// rows name, from either side.
TEST_F(HistoryUnderLoop, TheResourceListReadsALongLogAWindowATurn)
{
    constexpr int kRows = 120000;
    OpenStore();
    bystander_ = false;
    {
        const ComPtr<IVxMessageLog> log = LogOf(*center_, kLoopPeer);
        ASSERT_EQ(log->Add(Message(WideString(kLoopPeer) + u"/phone", login_.OwnFull, u"early").Get()), S_OK);
    }
    Fill(kLoopPeer, kRows);
    {
        const ComPtr<IVxMessageLog> log = LogOf(*center_, kLoopPeer);
        ASSERT_EQ(log->Add(Message(login_.OwnFull, WideString(kLoopPeer) + u"/tablet", u"late").Get()), S_OK);
    }
    sqlite::TSQLiteDatabase& db = *center_->Database();
    // The index's merging, which counts instructions of its own, ends first.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !center_->MergeAsked(); }, 60000)) << "the fill's merging";
    // The library's instructions, counted a hundred at a time.
    long counted = 0;
    sqlite3_progress_handler(
        db.Handle(), 100, +[](void* count) { return ++*static_cast<long*>(count), 0; }, &counted);
    struct Unhook {
        sqlite3* Db;
        ~Unhook() { sqlite3_progress_handler(Db, 0, nullptr, nullptr); }
    } unhook{db.Handle()};
    // What reading the whole log's senders once takes.
    counted = 0;
    (void)db.Query(u"select \"From\" from " + QuotedTable(TableNameOf(LogJIDOf(kLoopPeer))) + u" group by \"From\"");
    const long whole = counted;
    ASSERT_GT(whole, 0);

    TfrmHistory& form = Form();
    form.cmbResource->setVisible(true);
    auto* step = form.findChild<QTimer*>(QStringLiteral("resourceStep"));
    ASSERT_NE(step, nullptr);
    long longest = 0;
    int steps = 0;
    struct Start : QObject {
        long* Counted;
        explicit Start(long* counted) : Counted(counted) {}
        bool eventFilter(QObject* watched, QEvent* event) override
        {
            if (event->type() == QEvent::Timer)
                *Counted = 0;
            return QObject::eventFilter(watched, event);
        }
    } start(&counted);
    step->installEventFilter(&start);
    QObject::connect(step, &QTimer::timeout, &start, [&] {
        longest = std::max(longest, counted);
        ++steps;
    });
    counted = 0;
    Open(kLoopPeer);
    longest = std::max(longest, counted);
    // The first, as the window shows the peer, lists a short window of rows.
    EXPECT_LT(counted, whole / 10) << "the list's first step, at show";
    ticker_.start();
    const auto listed = [&] {
        std::vector<std::string> resources;
        for (int i = 1; i < form.cmbResource->count(); ++i)
            resources.push_back(form.cmbResource->itemData(i).toString().toStdString());
        std::sort(resources.begin(), resources.end());
        return resources;
    };
    const std::vector<std::string> every{"pc", "phone", "tablet"};
    ASSERT_TRUE(QTest::qWaitFor([&] { return listed() == every && !step->isActive(); }, 60000))
        << "the resources listed: " << testing::PrintToString(listed());
    EXPECT_GT(steps, 3);
    EXPECT_LT(longest, whole / 3) << "a step of the list read as much as the whole log";
    // A message from a new resource joins the list the next time the peer is shown.
    {
        const ComPtr<IVxMessageLog> log = LogOf(*center_, kLoopPeer);
        ASSERT_EQ(log->Add(Message(WideString(kLoopPeer) + u"/car", login_.OwnFull, u"newer").Get()), S_OK);
    }
    Open(kLoopPeer);
    ASSERT_TRUE(QTest::qWaitFor([&] { return listed().size() == 4 && !step->isActive(); }, 60000))
        << "the resources listed: " << testing::PrintToString(listed());
    EXPECT_EQ(listed(), (std::vector<std::string>{"car", "pc", "phone", "tablet"}));
}

// A page typed far into a long log is read from the block of IDs holding
// it once the window counted the log's blocks (a block a turn): the read
// steps over fewer rows than a block holds, and shows that page's rows,
// through rows deleted and added since.
TEST_F(HistoryUnderLoop, APageFarIntoALongLogIsReadFromItsBlock)
{
    constexpr int kRows = 40000;
    OpenStore();
    bystander_ = false;
    Fill(kLoopPeer, kRows);
    sqlite::TSQLiteDatabase& db = *center_->Database();
    const WideString table = QuotedTable(TableNameOf(LogJIDOf(kLoopPeer)));
    // Holes in the IDs before the window counts.
    db.Execute(u"delete from " + table + u" where ID % 7 = 0 and ID < 20000");
    TfrmHistory& form = Open(kLoopPeer);
    auto* blocks = form.findChild<QTimer*>(QStringLiteral("blockStep"));
    ASSERT_NE(blocks, nullptr);
    ticker_.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !blocks->isActive(); }, 60000)) << "the blocks' count";
    // Rows deleted and added once they are counted.
    db.Execute(u"delete from " + table + u" where ID % 5 = 0 and ID > 30000");
    {
        const ComPtr<IVxMessageLog> log = LogOf(*center_, kLoopPeer);
        ASSERT_EQ(log->Add(Message(WideString(kLoopPeer) + u"/pc", login_.OwnFull, u"the newest").Get()), S_OK);
    }
    OffsetTrace offsets(db.Handle());
    const auto expected = [&](int page) { return PageOf(kLoopPeer, page); };
    for (const int page : {form.PageCount() / 2, form.PageCount() / 5, form.PageCount() * 4 / 5}) {
        form.edtPageNum->setText(QString::number(page));
        QTest::keyClick(form.edtPageNum, Qt::Key_Return);
        ASSERT_EQ(form.CurrentPage(), page);
        offsets.Stop();
        EXPECT_EQ(view_->Bodies, expected(page)) << "page " << page;
        EXPECT_LE(offsets.Longest(), TVxDataBaseMessageLog2::kBlockIds) << "page " << page;
        offsets.Reset();
    }
}

// A page typed far into a long log before the window counted the log's
// blocks waits for the count, which goes on as the loop turns (the window
// says so and keeps the page it shows), and is then read from its block; a
// page typed meanwhile replaces the one waiting, and closing the window
// drops it. So does a page the program shows a peer at, but for closing:
// with nothing of the peer's shown yet, that page still comes.
TEST_F(HistoryUnderLoop, APageTypedBeforeTheCountWaitsForIt)
{
    constexpr int kRows = 20000;
    OpenStore();
    Fill(kLoopPeer, kRows);
    sqlite::TSQLiteDatabase& db = *center_->Database();
    // A row deleted: a gap in the IDs, which only the count steps over.
    db.Execute(u"delete from " + QuotedTable(TableNameOf(LogJIDOf(kLoopPeer))) + u" where ID = 100");
    struct Case {
        const char* What;
        std::vector<int> Typed; // in hundredths of the pages
        bool Close;
        bool Shown = false; // the peer shown at the page, nothing typed
    };
    const Case cases[] = {
        {"one page typed", {50}, false},
        {"a second page typed before the count ends", {50, 30}, false},
        {"the window closed before the count ends", {70}, true},
        {"the peer shown at a page", {40}, false, true},
        {"the peer shown at a page, the window closed at once", {40}, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        ticker_.stop();
        // Counted anew: the log's record of its blocks goes.
        if (db.TableExists(u"kelvo block logs"))
            db.Execute(u"delete from \"kelvo block logs\"");
        TfrmHistory& form = Open(kLoopPeer);
        form.show();
        auto* blocks = form.findChild<QTimer*>(QStringLiteral("blockStep"));
        auto* finding = form.findChild<QLabel*>(QStringLiteral("lblFinding"));
        ASSERT_NE(blocks, nullptr);
        ASSERT_NE(finding, nullptr);
        ASSERT_TRUE(blocks->isActive());
        const int shown = form.CurrentPage();
        const std::vector<std::string> shownRows = view_->Bodies;
        OffsetTrace offsets(db.Handle());
        int page = 0;
        for (const int hundredths : c.Typed) {
            page = form.PageCount() * hundredths / 100;
            if (c.Shown) {
                if (db.TableExists(u"kelvo block logs"))
                    db.Execute(u"delete from \"kelvo block logs\"");
                form.ShowContact(kLoopPeer, page);
            } else {
                form.edtPageNum->setText(QString::number(page));
                QTest::keyClick(form.edtPageNum, Qt::Key_Return);
            }
            EXPECT_FALSE(finding->isHidden());
            EXPECT_EQ(form.edtPageNum->text(), QString::number(page));
            // Nothing of the peer's yet when it was shown at the page.
            EXPECT_EQ(form.CurrentPage(), c.Shown ? 0 : shown);
            EXPECT_EQ(view_->Bodies, c.Shown ? std::vector<std::string>{} : shownRows);
        }
        if (c.Close) {
            form.close();
            // A page typed is dropped; the page the peer was shown at still
            // comes, or the window would show nothing when opened again.
            if (!c.Shown)
                page = shown;
        }
        ticker_.start();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !blocks->isActive(); }, 60000)) << "the blocks' count";
        offsets.Stop();
        EXPECT_TRUE(finding->isHidden());
        EXPECT_EQ(form.CurrentPage(), page);
        EXPECT_EQ(form.edtPageNum->text(), QString::number(page));
        EXPECT_EQ(view_->Bodies, PageOf(kLoopPeer, page));
        EXPECT_LE(offsets.Longest(), TVxDataBaseMessageLog2::kBlockIds);
        // A turn of the loop before the next case's first step.
        const long at = turns_;
        ASSERT_TRUE(QTest::qWaitFor([&] { return turns_ > at; }, 10000));
    }
}

// A page typed far into a long log whose IDs have no gap (rows went only
// below its lowest, and came after) shows at once, read by its rows' IDs:
// it waits for no count and steps over no rows.
TEST_F(HistoryUnderLoop, APageFarIntoALogWithoutGapsShowsAtOnce)
{
    constexpr int kRows = 20000;
    OpenStore();
    bystander_ = false;
    Fill(kLoopPeer, kRows);
    sqlite::TSQLiteDatabase& db = *center_->Database();
    db.Execute(u"delete from " + QuotedTable(TableNameOf(LogJIDOf(kLoopPeer))) + u" where ID <= 1000");
    Fill(kLoopPeer, 100);
    TfrmHistory& form = Open(kLoopPeer);
    auto* finding = form.findChild<QLabel*>(QStringLiteral("lblFinding"));
    ASSERT_NE(finding, nullptr);
    OffsetTrace offsets(db.Handle());
    for (const int hundredths : {50, 20, 80}) {
        const int page = form.PageCount() * hundredths / 100;
        form.edtPageNum->setText(QString::number(page));
        QTest::keyClick(form.edtPageNum, Qt::Key_Return);
        EXPECT_TRUE(finding->isHidden()) << "page " << page;
        ASSERT_EQ(form.CurrentPage(), page);
        offsets.Stop();
        EXPECT_EQ(view_->Bodies, PageOf(kLoopPeer, page)) << "page " << page;
        EXPECT_LE(offsets.Longest(), TfrmHistory::PageSize) << "page " << page;
        offsets.Reset();
    }
}

// Before the count of a log's blocks ends, a row among the blocks counted
// so far is read from its block, through rows deleted and added since; a
// row past them waits for the count.
TEST_F(HistoryUnderLoop, ARowAmongTheBlocksCountedSoFarIsReadFromItsBlock)
{
    constexpr int kRows = 40000;
    OpenStore();
    bystander_ = false;
    Fill(kLoopPeer, kRows);
    sqlite::TSQLiteDatabase& db = *center_->Database();
    const WideString table = QuotedTable(TableNameOf(LogJIDOf(kLoopPeer)));
    db.Execute(u"delete from " + table + u" where ID % 7 = 0 and ID < 20000");
    const ComPtr<TVxDataBaseMessageLog2> reader = center_->NewReader(kLoopPeer);
    // Three blocks of ten, a step each.
    for (int i = 0; i < 3; ++i)
        ASSERT_FALSE(reader->CountBlocks());
    db.Execute(u"delete from " + table + u" where ID % 5 = 0 and ID < 6000");
    {
        const ComPtr<IVxMessageLog> log = LogOf(*center_, kLoopPeer);
        ASSERT_EQ(log->Add(Message(WideString(kLoopPeer) + u"/pc", login_.OwnFull, u"the newest").Get()), S_OK);
    }
    const auto rowsBelow = [&](std::int64_t id) {
        return static_cast<std::int32_t>(
            db.Query(u"select count(*) from " + table + u" where ID < ?", {id})->AsInteger(0));
    };
    const std::int32_t counted = rowsBelow(10000); // in the third block
    const std::int32_t past = rowsBelow(30000);
    ASSERT_GT(counted, TVxDataBaseMessageLog2::kBlockIds);
    EXPECT_FALSE(reader->WaitsForBlocks(counted));
    EXPECT_TRUE(reader->WaitsForBlocks(past));
    OffsetTrace offsets(db.Handle());
    ComPtr<IVxXMPPMessage> message;
    ASSERT_EQ(reader->Item(counted, message.ReleaseAndGetAddressOf()), S_OK);
    offsets.Stop();
    WideString body;
    OleCheck(message->Get_Body(&body));
    EXPECT_EQ(WideToUtf8(body),
              WideToUtf8(db.Query(u"select \"Body\" from " + table + u" where ID >= 10000 order by ID limit 1")->AsText(0)));
    EXPECT_LE(offsets.Longest(), TVxDataBaseMessageLog2::kBlockIds);
}

namespace {

double ThreadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1000 + static_cast<double>(t.tv_nsec) / 1e6;
}

// The longest gap of the loop in the main thread's processor time: a 1 ms
// timer notes it at each tick, so a step that holds the loop shows whole.
// A figure of the thread's own work, which a busy machine does not add to.
class GapMeter {
public:
    GapMeter()
    {
        timer_.setInterval(1);
        QObject::connect(&timer_, &QTimer::timeout, [this] { Tick(); });
        Reset();
        timer_.start();
    }
    void Reset()
    {
        last_ = ThreadCpuMs();
        longest_ = 0;
    }
    double Longest()
    {
        Tick();
        return longest_;
    }

private:
    void Tick()
    {
        const double now = ThreadCpuMs();
        longest_ = std::max(longest_, now - last_);
        last_ = now;
    }
    QTimer timer_;
    double last_ = 0, longest_ = 0;
};

// The most processor time a turn of the loop may take (under the
// sanitizers, whose checks take several times the work, the figure is not
// judged).
constexpr double kTurnCpuMs = 50;

class HistoryTurns : public HistoryUnderLoop {
protected:
    // A log whose rows fill the index's first part, each "m<i> particular".
    static constexpr int kPartRows = 65536;
    void FillWord(const WideString& jid)
    {
        sqlite::TSQLiteTransaction transaction(*center_->Database());
        const ComPtr<IVxMessageLog> log = LogOf(*center_, jid);
        for (int i = 0; i < kPartRows; ++i)
            ASSERT_EQ(log->Add(Message(jid + u"/pc", login_.OwnFull, u"m" + Utf8ToWide(std::to_string(i)) + u" particular")
                                   .Get()),
                      S_OK);
        transaction.Commit();
    }
    void SetUp() override
    {
        HistoryUnderLoop::SetUp();
        // A bystander's message every 5 ms, as a busy contact writes.
        ticker_.setInterval(5);
    }
    void TearDown() override
    {
        // The window's steps are many between two of the bystander's
        // messages here: the turns are the meter's.
        stepsInOneTurn_ = 0;
        HistoryUnderLoop::TearDown();
    }
    // Runs the loop as the program's does (QTest's waits sleep between
    // their rounds) until `done`, `ms` at most.
    static bool RunUntil(const std::function<bool()>& done, int ms)
    {
        if (done())
            return true;
        // Judged once, when it is met: what the loop runs after may change it.
        bool met = false;
        QEventLoop wait;
        QTimer poll;
        poll.setInterval(2);
        QObject::connect(&poll, &QTimer::timeout, &wait, [&] {
            if (!met && done()) {
                met = true;
                wait.quit();
            }
        });
        poll.start();
        QTimer::singleShot(ms, &wait, &QEventLoop::quit);
        wait.exec();
        return met;
    }
    bool HasRows(const WideString& jid)
    {
        return center_->Database()
                   ->Query(u"select exists (select 1 from " + QuotedTable(TableNameOf(LogJIDOf(jid))) + u")")
                   ->AsInteger(0) != 0;
    }
    bool Settled() { return !center_->MergeAsked() && !center_->Database()->InTransaction(); }
    void ExpectTurnsWithin(GapMeter& meter, const char* what)
    {
        const double longest = meter.Longest();
#ifndef KELVO_TEST_ASAN
        EXPECT_LE(longest, kTurnCpuMs) << what << ": the longest turn of the loop, in ms of processor time";
#else
        (void)longest;
        (void)what;
#endif
    }
};

} // namespace

// The oldest log cleared, its rows the whole of the index's first part: from
// the window, and at the next opening after the program stopped midway
// (its first steps reading a store not read yet), no turn of the loop
// takes more than its share of processor time.
TEST_F(HistoryTurns, TheOldestLogClearedFromTheWindowHoldsTheLoopNoLongerThanATurn)
{
    for (const bool resumed : {false, true}) {
        SCOPED_TRACE(resumed ? "at the next opening" : "from the window");
        folderName_ = resumed ? "Resumed" : "Window";
        OpenStore();
        FillWord(kLoopPeer);
        ticker_.start();
        ASSERT_TRUE(RunUntil([&] { return Settled(); }, 120000)) << "the fill's merging";
        if (!resumed) {
            TfrmHistory& form = Open(kLoopPeer);
            ASSERT_TRUE(RunUntil([&] { return Settled(); }, 60000));
            GapMeter meter;
            form.btnClear->click();
            ASSERT_TRUE(RunUntil([&] { return form.pbClear->isHidden() && Settled(); }, 300000)) << "the clear's end";
            ExpectTurnsWithin(meter, "the clear from the window");
            form_.reset();
        } else {
            {
                const ComPtr<TVxDataBaseMessageLog2> reader = center_->NewReader(kLoopPeer);
                const std::unique_ptr<TVxLogClearing> clearing = reader->BeginClear();
                ASSERT_FALSE(clearing->Step(std::chrono::milliseconds(16)));
            }
            ticker_.stop();
            center_ = nullptr;
            GapMeter meter;
            OpenStore();
            ticker_.start();
            ASSERT_TRUE(RunUntil([&] { return !HasRows(kLoopPeer) && Settled(); }, 300000)) << "the resumed clear's end";
            ExpectTurnsWithin(meter, "the clear resumed at the opening");
        }
        EXPECT_FALSE(HasRows(kLoopPeer));
        ticker_.stop();
        center_ = nullptr;
    }
}

// A word in every row typed into the search a key at a time, each key its
// own event: no key's step, nor any step after, holds the loop longer than
// a turn may.
TEST_F(HistoryTurns, AKeyTypedIntoTheSearchHoldsTheLoopNoLongerThanATurn)
{
    OpenStore();
    FillWord(kLoopPeer);
    TfrmHistory& form = Open(kLoopPeer);
    ticker_.start();
    ASSERT_TRUE(RunUntil([&] { return Settled(); }, 120000)) << "the fill's merging";
    // Statements that read the index: a word in every row is read from the
    // rows, whose steps stop where their time does.
    int indexReads = 0;
    sqlite3_trace_v2(
        center_->Database()->Handle(), SQLITE_TRACE_STMT,
        +[](unsigned, void* count, void*, void* text) -> int {
            if (std::string(static_cast<const char*>(text)).find(" match ") != std::string::npos)
                ++*static_cast<int*>(count);
            return 0;
        },
        &indexReads);
    GapMeter meter;
    for (const char key : std::string("particular")) {
        QTimer::singleShot(0, form.edtSearch, [&form, key] { QTest::keyClick(form.edtSearch, key); });
        // A few turns between two keys, as a person types.
        RunUntil([] { return false; }, 30);
    }
    EXPECT_EQ(form.edtSearch->text(), QStringLiteral("particular"));
    ASSERT_TRUE(RunUntil([&] { return !form.findChild<QTimer*>(QStringLiteral("searchStep"))->isActive(); }, 300000))
        << "the search's end";
    ExpectTurnsWithin(meter, "the keys typed and the search's steps");
    sqlite3_trace_v2(center_->Database()->Handle(), 0, nullptr, nullptr);
    EXPECT_EQ(indexReads, 0);
    EXPECT_FALSE(view_->Bodies.empty());
}
