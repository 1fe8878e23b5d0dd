// A log's count and its pages on a long log: the kept count through every
// write (this build's and an older build's), files from before it, and pages
// read from either end under each filter. Real SQLCipher files in a
// temporary data folder.
#include "kelvo/history/DataBaseMessageLog.h"
#include "kelvo/history/StoreFixture.h"
#include "kelvo/sqlite/SQLiteTable.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <functional>
#include <string>
#include <vector>

using namespace vx;
using namespace vx::history;
using namespace vx::sqlite;
using namespace vxtest;

namespace {

constexpr const char16_t* kPagingAlice = u"alice@kelvo.local";

class MessagePaging : public StoreTest {
public:
    // A connection of its own to the store's file, as an older build would open it.
    std::unique_ptr<TSQLiteDatabase> Raw()
    {
        return std::make_unique<TSQLiteDatabase>(File(), 15000, MessageStoreKey(login_.Own));
    }
    // What a scan of the peer's table counts.
    std::int64_t Scanned(const WideString& jid)
    {
        auto db = Raw();
        TSQLiteTable rows(*db, u"select count(*) from " + QuotedTable(TableNameOf(jid)));
        return rows.AsInteger(0);
    }
    // The kept count of the peer's log, -1 without one.
    std::int64_t Recorded(const WideString& jid)
    {
        auto db = Raw();
        if (!db->TableExists(u"kelvo counts"))
            return -1;
        TSQLiteTable rows(*db, u"select \"Rows\" from \"kelvo counts\" where \"Name\" = ?",
                          {Utf8ToWide(TableNameOf(jid))});
        return rows.RowCount() ? rows.AsInteger(0) : -1;
    }
    // The count a new reader of the log answers, as the history window opens it.
    static std::int32_t ReaderCount(TVxMessageLogCenter& center, const WideString& jid)
    {
        ComPtr<IVxMessageLog> reader;
        if (Failed(center.OpenReader(jid, reader.ReleaseAndGetAddressOf())))
            return -1;
        return CountOf(reader.Get());
    }
    // Rows as an older build writes them, without anything this one keeps.
    void AddRaw(TSQLiteDatabase& db, const WideString& jid, const std::vector<WideString>& bodies, double stamp = 46000.5)
    {
        for (const WideString& body : bodies) {
            TVxMessageRow row;
            row.From = jid + u"/pc", row.To = login_.OwnFull, row.Body = body, row.Stamp = stamp;
            InsertRow(db, TableNameOf(jid), row);
        }
    }
    static WideString BodyAt(IVxMessageLog* log, std::int32_t index)
    {
        ComPtr<IVxXMPPMessage> m;
        WideString body = u"<no message>";
        if (Succeeded(log->Item(index, m.ReleaseAndGetAddressOf())) && m)
            m->Get_Body(&body);
        return body;
    }
};

// A long log, made long by this build: its count is kept exact through every
// write, this build's and an older build's.
TEST_F(MessagePaging, CountIsKeptThroughEveryWrite)
{
    constexpr std::int64_t kLong = TVxLogCounts::kKeptFrom;
    {
        auto db = Raw();
        CreateLogTable(*db, TableNameOf(kPagingAlice));
        db->Execute(u"BEGIN");
        AddRaw(*db, kPagingAlice, std::vector<WideString>(kLong - 1, u"old"), 0.5);
        db->Execute(u"COMMIT");
    }
    auto center = Open();
    auto log = Log(*center, kPagingAlice);
    const auto add = [&](std::initializer_list<double> stamps) {
        for (const double stamp : stamps)
            ASSERT_EQ(log->Add(Message(kPagingAlice, login_.OwnFull, u"body", XMPPmtChat, stamp).Get()), S_OK);
    };
    struct Step {
        const char* rule;
        std::function<void()> write;
        std::int64_t expected;
        std::int64_t recorded; // -1: no kept count
    };
    const Step steps[] = {
        {"a short log is counted by a scan", [] {}, kLong - 1, -1},
        {"the add that makes it long keeps it", [&] { add({1}); }, kLong, kLong},
        {"adds", [&] { add({2, 2, 3, 4, 4, 4}); }, kLong + 6, kLong + 6},
        {"delete takes every row of the stamp", [&] { ASSERT_EQ(log->Delete(4), S_OK); }, kLong + 3, kLong + 3},
        {"update keeps the count",
         [&] { ASSERT_EQ(log->Update(0, Message(kPagingAlice, login_.OwnFull, u"new", XMPPmtChat, 2).Get()), S_OK); },
         kLong + 3, kLong + 3},
        {"clear under a filter takes the rows shown",
         [&] {
             ASSERT_EQ(log->SetFilter(-1, u"", u"", 1.5, 3.5, u"", u""), S_OK);
             ASSERT_EQ(log->Clear(), S_OK);
             ASSERT_EQ(log->ResetFilter(), S_OK);
         },
         kLong, kLong},
        {"an older build adds and deletes beside it",
         [&] {
             auto db = Raw();
             AddRaw(*db, kPagingAlice, {u"one", u"two", u"three"});
             db->Execute(u"delete from " + QuotedTable(TableNameOf(kPagingAlice)) + u" where \"Body\" = 'two'");
         },
         kLong + 2, kLong + 2},
        {"clear of the whole log", [&] { ASSERT_EQ(log->Clear(), S_OK); }, 0, 0},
        {"adds after the clear", [&] { add({5, 6}); }, 2, 2},
        {"a log deleted and made again is short",
         [&] {
             center->DeleteLog(kPagingAlice);
             log = Log(*center, kPagingAlice);
             add({7});
         },
         1, -1},
    };
    for (const Step& step : steps) {
        step.write();
        EXPECT_EQ(Scanned(kPagingAlice), step.expected) << step.rule;
        EXPECT_EQ(ReaderCount(*center, kPagingAlice), step.expected) << step.rule;
        EXPECT_EQ(Recorded(kPagingAlice), step.recorded) << step.rule;
    }
    EXPECT_EQ(CountOf(log.Get()), 1);
    center.Reset();
    center = Open();
    EXPECT_EQ(ReaderCount(*center, kPagingAlice), 1);
}

// A log made long inside a transaction of the caller's: rolled back, the
// record a table of the same name left behind is not believed; committed, the
// count is kept from then on.
TEST_F(MessagePaging, CountKeptInsideATransactionRolledBack)
{
    constexpr std::int64_t kLong = TVxLogCounts::kKeptFrom;
    {
        auto db = Raw();
        db->Execute(u"create table \"kelvo counts\" (\"Name\" TEXT PRIMARY KEY NOT NULL, \"Rows\" INTEGER)");
        db->Execute(u"insert into \"kelvo counts\" values (?, 999)", {Utf8ToWide(TableNameOf(kPagingAlice))});
    }
    auto store = std::make_shared<TVxMessageStore>();
    store->Host = login_.Host();
    store->Database = Raw();
    store->Counts.Open(store->Db());
    const auto log = MakeCom<TVxDataBaseMessageLog2>(store, kPagingAlice);
    TSQLiteDatabase& db = store->Db();
    const auto fill = [&](const char16_t* end) {
        db.Execute(u"BEGIN");
        for (std::int64_t i = 0; i < kLong; ++i)
            ASSERT_EQ(log->Add(Message(kPagingAlice, login_.OwnFull, u"row").Get()), S_OK);
        db.Execute(end);
    };
    fill(u"ROLLBACK");
    EXPECT_EQ(CountOf(log.Get()), 0);
    EXPECT_EQ(store->Counts.Count(db, log->TableName()), 0);
    fill(u"COMMIT");
    EXPECT_EQ(store->Counts.Count(db, log->TableName()), kLong);
    EXPECT_EQ(CountOf(log.Get()), kLong);
    store->Database.reset();
    EXPECT_EQ(Recorded(kPagingAlice), kLong);
}

// A file written before the counts were kept opens and counts right; what an
// older build does to it afterwards (writes, a table made anew, the side
// table dropped) leaves every count right.
TEST_F(MessagePaging, FileFromBeforeTheKeptCounts)
{
    constexpr std::int64_t kLong = TVxLogCounts::kKeptFrom;
    {
        auto db = Raw();
        CreateLogTable(*db, TableNameOf(kPagingAlice));
        db->Execute(u"BEGIN");
        AddRaw(*db, kPagingAlice, std::vector<WideString>(kLong + 4, u"old"));
        db->Execute(u"COMMIT");
    }
    {
        auto center = Open();
        ASSERT_EQ(center->GetLogCount(), 1);
        EXPECT_EQ(Recorded(kPagingAlice), -1);
        EXPECT_EQ(ReaderCount(*center, kPagingAlice), kLong + 4);
        EXPECT_EQ(Recorded(kPagingAlice), kLong + 4); // a long log is kept from its first count on
        ASSERT_EQ(Log(*center, kPagingAlice)->Add(Message(kPagingAlice, login_.OwnFull, u"e").Get()), S_OK);
        EXPECT_EQ(ReaderCount(*center, kPagingAlice), kLong + 5);
    }
    struct Case {
        const char* rule;
        std::function<void(TSQLiteDatabase&)> older;
        std::int64_t expected;
    };
    const Case cases[] = {
        {"rows added and deleted while closed",
         [&](TSQLiteDatabase& db) {
             AddRaw(db, kPagingAlice, {u"f", u"g"});
             db.Execute(u"delete from " + QuotedTable(TableNameOf(kPagingAlice)) + u" where ID = 1");
         },
         kLong + 6},
        {"the table made anew with other rows",
         [&](TSQLiteDatabase& db) {
             db.Execute(u"drop table " + QuotedTable(TableNameOf(kPagingAlice)));
             CreateLogTable(db, TableNameOf(kPagingAlice));
             AddRaw(db, kPagingAlice, {u"x", u"y"});
         },
         2},
        {"the side table dropped", [&](TSQLiteDatabase& db) { db.Execute(u"drop table \"kelvo counts\""); }, 2},
    };
    for (const Case& c : cases) {
        {
            auto db = Raw();
            c.older(*db);
        }
        auto center = Open();
        EXPECT_EQ(ReaderCount(*center, kPagingAlice), c.expected) << c.rule;
        // Storing goes on, and the count follows it.
        ASSERT_EQ(Log(*center, kPagingAlice)->Add(Message(kPagingAlice, login_.OwnFull, u"more").Get()), S_OK) << c.rule;
        EXPECT_EQ(ReaderCount(*center, kPagingAlice), c.expected + 1) << c.rule;
        EXPECT_EQ(Scanned(kPagingAlice), c.expected + 1) << c.rule;
        ASSERT_EQ(Log(*center, kPagingAlice)->Delete(46000.5), S_OK) << c.rule; // every row has that stamp
        EXPECT_EQ(ReaderCount(*center, kPagingAlice), 0) << c.rule;
        auto db = Raw();
        db->Execute(u"BEGIN");
        AddRaw(*db, kPagingAlice, std::vector<WideString>(static_cast<std::size_t>(c.expected), u"again"));
        db->Execute(u"COMMIT");
    }
}

// Pages of a long log whose stamps repeat, read as the history window reads
// them (a page's rows in order, pages from the last one back, from the first
// one on, and by jumps), under each filter, against a scan of the table.
TEST_F(MessagePaging, PagesReadTheSameRowsFromEitherEnd)
{
    auto center = Open();
    const auto log = Log(*center, kPagingAlice);
    constexpr int kRows = 500;
    for (int i = 0; i < kRows; ++i) {
        const auto type = i % 4 == 0 ? XMPPmtNormal : XMPPmtChat;
        const WideString body = Utf8ToWide(std::to_string(i)) + (i % 7 == 0 ? u" with the needle" : u"");
        // Ten rows share each stamp.
        ASSERT_EQ(log->Add(Message(kPagingAlice, login_.OwnFull, body, type, 46000 + i / 10).Get()), S_OK);
    }
    struct Filter {
        const char* rule;
        std::int32_t type;
        double from, to;
        const char16_t* body;
        const char16_t* condition; // the same rows for the scan
    };
    const Filter filters[] = {
        {"none", -1, 0, 0, u"", u"1"},
        {"type", XMPPmtChat, 0, 0, u"", u"\"Types\" = 0"},
        {"stamps", -1, 46003, 46041, u"", u"\"Stamp\" > 46003 and \"Stamp\" < 46041"},
        {"body through the index", -1, 0, 0, u"needle", u"\"Body\" like '%needle%'"},
    };
    struct Order {
        const char* rule;
        std::function<std::vector<std::int32_t>(std::int32_t count)> indexes;
    };
    constexpr std::int32_t kPage = 40;
    const auto pages = [](std::int32_t count, bool fromLast) {
        std::vector<std::int32_t> order;
        const std::int32_t pageCount = (count + kPage - 1) / kPage;
        for (std::int32_t p = 0; p < pageCount; ++p) {
            const std::int32_t page = fromLast ? pageCount - 1 - p : p;
            for (std::int32_t i = page * kPage; i < std::min(count, (page + 1) * kPage); ++i)
                order.push_back(i);
        }
        return order;
    };
    const Order orders[] = {
        {"pages from the last one back", [&](std::int32_t count) { return pages(count, true); }},
        {"pages from the first one on", [&](std::int32_t count) { return pages(count, false); }},
        {"row by row backwards",
         [](std::int32_t count) {
             std::vector<std::int32_t> order;
             for (std::int32_t i = count - 1; i >= 0; --i)
                 order.push_back(i);
             return order;
         }},
        {"jumps",
         [](std::int32_t count) {
             std::vector<std::int32_t> order;
             for (const std::int32_t i : {count - 1, count / 2, 0, count / 2 + 1, count / 2 - 1, count - 65, 64, 63,
                                          count / 3, count - 2, 1})
                 if (i >= 0 && i < count)
                     order.push_back(i);
             return order;
         }},
    };
    auto db = Raw();
    for (const Filter& f : filters) {
        TSQLiteTable scan(*db, u"select \"Body\" from " + QuotedTable(TableNameOf(kPagingAlice)) + u" where " + f.condition +
                                   u" order by ID");
        std::vector<WideString> expected;
        for (bool more = scan.First(); more && !scan.AtEnd(); more = scan.Next())
            expected.push_back(scan.AsText(0));
        ASSERT_GT(expected.size(), 40u) << f.rule;
        for (const Order& o : orders) {
            ComPtr<IVxMessageLog> reader;
            ASSERT_EQ(center->OpenReader(kPagingAlice, reader.ReleaseAndGetAddressOf()), S_OK);
            ASSERT_EQ(reader->SetFilter(f.type, u"", u"", f.from, f.to, u"", f.body), S_OK);
            const std::int32_t count = CountOf(reader.Get());
            ASSERT_EQ(count, static_cast<std::int32_t>(expected.size())) << f.rule;
            for (const std::int32_t i : o.indexes(count))
                ASSERT_EQ(BodyAt(reader.Get(), i), expected[static_cast<std::size_t>(i)]) << f.rule << ", " << o.rule
                                                                                          << ", row " << i;
            EXPECT_EQ(BodyAt(reader.Get(), count), u"<no message>") << f.rule;
        }
    }
    // A reader on its last page sees a row the shared log adds meanwhile.
    ComPtr<IVxMessageLog> reader;
    ASSERT_EQ(center->OpenReader(kPagingAlice, reader.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_EQ(BodyAt(reader.Get(), kRows - 1), u"499");
    ASSERT_EQ(log->Add(Message(kPagingAlice, login_.OwnFull, u"late", XMPPmtChat, 46000).Get()), S_OK);
    EXPECT_EQ(CountOf(reader.Get()), kRows + 1);
    EXPECT_EQ(BodyAt(reader.Get(), kRows), u"late");
    EXPECT_EQ(BodyAt(reader.Get(), kRows - 1), u"499");
}

// A delete or an update of one message finds its rows through the stamp
// index, so its work does not grow with the log: a log made by this build and
// one an older build wrote without the index (which the opening gives it) are
// each compared with a short log. The work is the library's instruction count
// over the store's connection, not a time.
TEST_F(MessagePaging, OneMessagesDeleteOrUpdateReadsOnlyItsRows)
{
    constexpr int kShort = 500, kLong = 16000;
    const WideString older = u"older@kelvo.local", shortLog = u"short@kelvo.local", longLog = u"long@kelvo.local";
    {
        auto db = Raw();
        CreateLogTable(*db, TableNameOf(older));
        TSQLiteTransaction transaction(*db);
        for (int i = 0; i < kLong; ++i)
            AddRaw(*db, older, {u"older " + Utf8ToWide(std::to_string(i))}, 46000 + i / 1000.0);
        transaction.Commit();
    }
    auto center = Open();
    TSQLiteDatabase& db = *center->Database();
    for (const auto& [jid, rows] : {std::pair(shortLog, kShort), std::pair(longLog, kLong)}) {
        const auto log = Log(*center, jid);
        TSQLiteTransaction transaction(db);
        for (int i = 0; i < rows; ++i)
            ASSERT_EQ(log->Add(Message(jid, login_.OwnFull, u"row " + Utf8ToWide(std::to_string(i)), XMPPmtChat,
                                       46000 + i / 1000.0)
                                   .Get()),
                      S_OK);
        transaction.Commit();
    }
    struct Operation {
        const char* rule;
        std::function<HRESULT(IVxMessageLog*, double stamp)> run;
        std::int32_t countAfter; // less the rows before it
    };
    const Operation operations[] = {
        {"delete", [](IVxMessageLog* log, double stamp) { return log->Delete(stamp); }, -1},
        {"update",
         [&](IVxMessageLog* log, double stamp) {
             return log->Update(stamp, Message(kPagingAlice, login_.OwnFull, u"rewritten", XMPPmtChat, stamp).Get());
         },
         0},
    };
    // The instructions the library runs for the operation on a row in the
    // log's middle (the next one for the next operation); the row is gone
    // or rewritten, the others kept.
    int next = 0;
    const auto work = [&](const WideString& jid, int rows, const Operation& op) -> long {
        const auto log = Log(*center, jid);
        const std::int32_t before = CountOf(log.Get());
        const double stamp = 46000 + (rows / 2 + next) / 1000.0;
        long instructions = 0;
        sqlite3_progress_handler(
            db.Handle(), 1, +[](void* count) { return ++*static_cast<long*>(count), 0; }, &instructions);
        const HRESULT hr = op.run(log.Get(), stamp);
        sqlite3_progress_handler(db.Handle(), 0, nullptr, nullptr);
        EXPECT_EQ(hr, S_OK) << op.rule;
        EXPECT_EQ(CountOf(log.Get()), before + op.countAfter) << op.rule;
        ComPtr<IVxMessageLog> reader;
        EXPECT_EQ(center->OpenReader(jid, reader.ReleaseAndGetAddressOf()), S_OK);
        EXPECT_EQ(reader->SetFilter(-1, u"", u"", 0, 0, u"", u"rewritten"), S_OK);
        EXPECT_EQ(CountOf(reader.Get()), op.countAfter == 0 ? 1 : 0) << op.rule;
        return instructions;
    };
    for (const Operation& op : operations) {
        const long small = work(shortLog, kShort, op);
        for (const WideString& jid : {longLog, older}) {
            const long large = work(jid, kLong, op);
            // Reading the log whole costs some instructions a row: 32 times
            // the rows of the short log would show at many times its work.
            EXPECT_LT(large, small * 2) << op.rule << " in " << WideToUtf8(jid);
        }
        ++next;
    }
}

} // namespace
