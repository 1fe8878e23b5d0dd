// The body search through its side index: every answer against a plain LIKE
// scan of the same file, the index kept through each write and across its
// parts, stores from before the index and before its parts, a damaged index
// and a build killed midway. Real SQLCipher files in a temporary data
// folder.
#include "kelvo/history/DataBaseMessageLog.h"
#include "kelvo/history/StoreFixture.h"
#include "kelvo/sqlite/SQLiteTable.h"
#include "kelvo/sqlite/SQLiteTrigram.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <csignal>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string_view>
#include <tuple>
#include <sys/wait.h>
#include <unistd.h>

using namespace vx;
using namespace vx::history;
using namespace vx::sqlite;
using namespace vxtest;

namespace {

constexpr const char16_t* kSearchAlice = u"alice@kelvo.local";
constexpr const char16_t* kSearchRoom = u"room@conference.kelvo.local";

// Bodies that try the edges of LIKE: letter case, wild cards and quotes
// stored as text, characters outside ASCII in and out of case, a NUL, and a
// character the library reads as another.
const std::vector<WideString>& Bodies()
{
    static const std::vector<WideString> bodies = {
        u"Hello World",
        u"hello world",
        u"HELLO WORLD and more",
        u"the needle inside",
        u"a NeEdLe in caps",
        u"100% sure",
        u"100 percent sure",
        u"snake_case_name",
        u"snakeXcaseYname",
        u"say \"hi\" and 'bye'",
        u"Caf\u00e9 cr\u00e8me br\u00fbl\u00e9e",
        u"CAF\u00c9 CR\u00c8ME",
        u"\u4f60\u597d\u4e16\u754c\u4f60\u597d",
        u"\u041f\u0440\u0438\u0432\u0435\u0442 \u043c\u0438\u0440",
        u"\u043f\u0440\u0438\u0432\u0435\u0442 \u041c\u0418\u0420",
        u"emoji \U0001F600\U0001F601\U0001F602 row",
        u"stars *and* ^carets^",
        WideString(u"before\0after nul", 16),
        u"odd \uFFFE\uFFFF end",
        u"odd \uFFFD\uFFFD end",
        u"",
        u"ab",
        u"aaaaaaaaaa",
        u"\u4e00xyz and \u0080xyz",
    };
    return bodies;
}

// Search texts: short ones scan, the rest go through the index.
const std::vector<WideString>& Patterns()
{
    static const std::vector<WideString> patterns = {
        u"hello",      u"HELLO wor",   u"o w",        u"needle",     u"NEEDLE",       u"%",
        u"_",          u"100%",        u"100% sure",  u"0%s",        u"snake_case",   u"e_c",
        u"ke_ca_e",    u"%%%",         u"___",        u"\"hi\"",     u"'bye'",        u"y \"h",
        u"caf\u00e9",  u"CAF\u00c9",   u"Caf\u00c9",  u"cr\u00e8me", u"\u00e9e",      u"\u4f60\u597d",
        u"\u597d\u4e16\u754c", u"\u043f\u0440\u0438\u0432\u0435\u0442", u"\u041f\u0420\u0418", u"\u043c\u0438\u0440",
        u"\U0001F601\U0001F602", u"\U0001F600\U0001F601\U0001F602 r", u"*and*", u"^carets",
        u"after",      u"before",      u"\uFFFD\uFFFD", u"\uFFFE\uFFFF", u"ab",       u"aaa",          u"aaaaaaaaaaa",
        u"z",          u"xyz",         u"l%o w",      u"h_llo",      u"hel%",         u"%needle%",
        u"in",         u"sure ",       u"e c",        u"row",          u"\u0080xyz",   u"\u4e00xy",
    };
    return patterns;
}

class MessageSearch : public StoreTest {
public:
    // The bodies a log's current filter yields, in order.
    static std::vector<WideString> Found(IVxMessageLog* log)
    {
        std::vector<WideString> found;
        const std::int32_t count = CountOf(log);
        for (std::int32_t i = 0; i < count; ++i) {
            ComPtr<IVxXMPPMessage> m;
            WideString body;
            if (Failed(log->Item(i, m.ReleaseAndGetAddressOf())) || !m)
                return {u"<no message>"};
            m->Get_Body(&body);
            found.push_back(body);
        }
        return found;
    }
    static std::vector<WideString> Search(IVxMessageLog* log, const WideString& text, std::int32_t type = -1)
    {
        if (Failed(log->SetFilter(type, u"", u"", 0, 0, u"", text)))
            return {u"<error>"};
        return Found(log);
    }

    // A connection of its own to the store's file, as another program would open it.
    std::unique_ptr<TSQLiteDatabase> Raw()
    {
        return std::make_unique<TSQLiteDatabase>(File(), 15000, MessageStoreKey(login_.Own));
    }
    // The bodies a plain LIKE scan of the peer's table finds, in order.
    std::vector<WideString> Scan(const WideString& jid, const WideString& text, std::int32_t type = -1)
    {
        if (!scanner_)
            scanner_ = Raw(); // opening costs the key's derivation: one for the test
        TSQLiteDatabase* db = scanner_.get();
        WideString sql = u"select \"Body\" from " + QuotedTable(TableNameOf(jid)) + u" where (\"Body\" like ?)";
        TSQLiteParams params{u"%" + text + u"%"};
        if (type != -1) {
            sql += u" and (\"Types\"=?)";
            params.emplace_back(std::int64_t(type));
        }
        TSQLiteTable rows(*db, sql + u" order by ID", params);
        std::vector<WideString> found;
        for (bool more = rows.First(); more && !rows.AtEnd(); more = rows.Next())
            found.push_back(rows.AsText(0));
        return found;
    }
    std::unique_ptr<TSQLiteDatabase> scanner_;
    // Every pattern answers as the scan does.
    void ExpectAllAsScan(IVxMessageLog* log, const WideString& jid)
    {
        for (const WideString& pattern : Patterns())
            EXPECT_EQ(Search(log, pattern), Scan(jid, pattern)) << WideToUtf8(pattern);
    }
    void AddBodies(IVxMessageLog* log, const std::vector<WideString>& bodies, double stamp = 46000.5)
    {
        for (const WideString& body : bodies)
            ASSERT_EQ(log->Add(Message(kSearchAlice, login_.OwnFull, body, XMPPmtChat, stamp).Get()), S_OK);
    }
    // Removes one body's pieces from the index behind the store's back, so a
    // search that reads through the index no longer finds that row.
    void HideFromIndex(const WideString& jid, const WideString& body)
    {
        auto db = Raw();
        RegisterTrigramTokenizer(*db);
        TSQLiteTable log(*db, u"select \"Log\" from \"kelvo search logs\" where \"Name\" = ?",
                         {Utf8ToWide(TableNameOf(jid))});
        ASSERT_EQ(log.RowCount(), 1u);
        const std::int64_t base = log.AsInteger(0) << 40;
        const WideString table = QuotedTable(TableNameOf(jid));
        TSQLiteTable row(*db, u"select ID from " + table + u" where \"Body\" = ?", {body});
        ASSERT_EQ(row.RowCount(), 1u);
        const WideString part = Utf8ToWide(PartHolding(*db, log.AsInteger(0), row.AsInteger(0)));
        db->Execute(u"insert into \"kelvo search old\" (docid, \"Body\") select ? + ID, \"Body\" from " + table +
                        u" where \"Body\" = ?",
                    {base, body});
        db->Execute(u"delete from \"" + part + u"\" where docid in (select docid from \"kelvo search old\")");
        db->Execute(u"delete from \"kelvo search old\"");
    }
    // The full-text table whose range holds the log's row.
    static std::string PartHolding(TSQLiteDatabase& db, std::int64_t log, std::int64_t id)
    {
        TSQLiteTable part(db, u"select \"Part\" from \"kelvo search ranges\" where \"Log\" = ? and ? between \"Low\" and \"High\"",
                          {log, id});
        if (part.RowCount() != 1)
            return "<no part>";
        return part.AsInteger(0) == 0 ? "kelvo search" : "kelvo search part " + std::to_string(part.AsInteger(0));
    }
    // The parts the index records, and the tables of parts the file holds.
    std::pair<std::vector<std::int64_t>, std::vector<std::string>> Parts()
    {
        auto db = Raw();
        std::vector<std::int64_t> listed;
        TSQLiteTable parts(*db, u"select \"Part\" from \"kelvo search parts\" order by \"Part\"");
        for (bool more = parts.First(); more && !parts.AtEnd(); more = parts.Next())
            listed.push_back(parts.AsInteger(0));
        std::vector<std::string> tables;
        TSQLiteTable names(*db, u"select name from sqlite_master where type = 'table' and name like 'kelvo search%' "
                                u"and sql like 'create virtual%' order by name");
        for (bool more = names.First(); more && !names.AtEnd(); more = names.Next())
            tables.push_back(WideToUtf8(names.AsText(0)));
        return {listed, tables};
    }
    // The segments of each part holding at most one a level, as the file
    // holds them (a part still to be merged is left out).
    std::map<std::int64_t, std::string> SettledSegments()
    {
        auto db = Raw();
        std::map<std::int64_t, std::string> segments;
        for (const std::int64_t part : Parts().first) {
            const WideString segdir =
                Utf8ToWide("\"" + (part == 0 ? std::string("kelvo search") : "kelvo search part " + std::to_string(part)) +
                           "_segdir\"");
            TSQLiteTable crowded(*db, u"select count(*) - count(distinct level) from " + segdir);
            if (crowded.AsInteger(0) > 0)
                continue;
            TSQLiteTable rows(*db, u"select group_concat(level || ':' || idx || ':' || hex(root), ' ') from " + segdir);
            segments[part] = rows.IsNull(0) ? std::string() : WideToUtf8(rows.AsText(0));
        }
        return segments;
    }
    // Parts of a few documents, so a few dozen rows cross several.
    struct SmallParts {
        explicit SmallParts(std::int64_t documents) { SetSearchPartSize(documents); }
        ~SmallParts() { SetSearchPartSize(0); }
    };
    // The store's layout before the index: what an older build writes.
    void MakeStoreWithoutIndex(const WideString& jid, const std::vector<WideString>& bodies)
    {
        auto db = Raw();
        const std::string table = TableNameOf(jid);
        CreateLogTable(*db, table);
        for (const WideString& body : bodies) {
            TVxMessageRow row;
            row.From = jid + u"/pc", row.To = login_.OwnFull, row.Body = body, row.Stamp = 46000.5;
            InsertRow(*db, table, row);
        }
    }
};

TEST_F(MessageSearch, EveryPatternAnswersAsTheScan)
{
    auto center = Open();
    const auto log = Log(*center, kSearchAlice);
    AddBodies(log.Get(), Bodies());
    ExpectAllAsScan(log.Get(), kSearchAlice);
    // With another filter part beside it, and after reopening.
    ASSERT_EQ(log->Add(Message(kSearchRoom + WideString(u"/nick"), login_.OwnFull, u"hello from the group", XMPPmtGroupChat)
                           .Get()),
              S_OK);
    EXPECT_EQ(Search(log.Get(), u"hello", XMPPmtGroupChat), Scan(kSearchAlice, u"hello", XMPPmtGroupChat));
    center.Reset();
    center = Open();
    ExpectAllAsScan(Log(*center, kSearchAlice).Get(), kSearchAlice);
    // The index lives inside the encrypted file: no stored text shows in clear.
    center.Reset();
    scanner_.reset();
    std::ifstream in(File(), std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), {}};
    ASSERT_FALSE(bytes.empty());
    for (const char* text : {"needle", "snake", "hello"})
        EXPECT_EQ(bytes.find(text), std::string::npos) << text;
}

// A search of three characters or more reads only the rows the index names;
// a shorter one scans.
TEST_F(MessageSearch, LongerSearchesReadThroughTheIndex)
{
    AddBodies(Log(*Open(), kSearchAlice).Get(), {u"the needle inside", u"another needle"});
    HideFromIndex(kSearchAlice, u"another needle");
    auto center = Open();
    const auto log = Log(*center, kSearchAlice);
    EXPECT_EQ(Search(log.Get(), u"needle"), std::vector<WideString>{u"the needle inside"});
    EXPECT_EQ(Search(log.Get(), u"ne"), (std::vector<WideString>{u"the needle inside", u"another needle"}));
}

// A search a step at a time, as the window runs it (its first step inside
// the key typed): the first step reads its rows themselves, never the index,
// which for a word in every row would read that word's whole list of rows;
// what it finds there chooses how the steps after it read.
TEST_F(MessageSearch, TheFirstStepOfASearchReadsItsRowsAndChoosesForTheRest)
{
    constexpr int kRows = 6000; // more than the first step looks at
    auto center = Open();
    {
        TSQLiteTransaction transaction(*center->Database());
        std::vector<WideString> bodies;
        for (int i = 0; i < kRows; ++i)
            bodies.push_back(u"a common line " + Utf8ToWide(std::to_string(i)) + (i == 10 ? u" quintessence" : u""));
        AddBodies(Log(*center, kSearchAlice).Get(), bodies);
        transaction.Commit();
    }
    struct Case {
        const char16_t* text;
        bool scanning; // the steps after the first read the rows
        std::int32_t found;
    };
    const Case cases[] = {{u"common", true, kRows}, {u"quintessence", false, 1}};
    for (const Case& c : cases) {
        const ComPtr<TVxDataBaseMessageLog2> reader = center->NewReader(kSearchAlice);
        OleCheck(reader->SetFilter(-1, u"", u"", 0, 0, u"", c.text));
        const std::unique_ptr<TVxLogSearch> search = reader->BeginSearch();
        int matches = 0; // statements reading the index
        sqlite3_trace_v2(
            center->Database()->Handle(), SQLITE_TRACE_STMT,
            +[](unsigned, void* count, void*, void* text) -> int {
                if (std::string_view(static_cast<const char*>(text)).find(" match ") != std::string_view::npos)
                    ++*static_cast<int*>(count);
                return 0;
            },
            &matches);
        EXPECT_FALSE(search->Step(std::chrono::milliseconds(16))) << WideToUtf8(c.text);
        EXPECT_EQ(matches, 0) << WideToUtf8(c.text);
        EXPECT_EQ(search->Scanning(), c.scanning) << WideToUtf8(c.text);
        while (!search->Step(std::chrono::milliseconds(1000))) {
        }
        sqlite3_trace_v2(center->Database()->Handle(), 0, nullptr, nullptr);
        EXPECT_EQ(search->Count(), c.found) << WideToUtf8(c.text);
        EXPECT_EQ(matches > 0, !c.scanning) << WideToUtf8(c.text);
    }
}

TEST_F(MessageSearch, IndexIsKeptThroughEveryWrite)
{
    auto center = Open();
    const auto log = Log(*center, kSearchAlice);
    AddBodies(log.Get(), Bodies(), 46000.5);
    AddBodies(log.Get(), {u"to be updated hello", u"updated twice hello"}, 46001.5);
    AddBodies(log.Get(), {u"deleted needle row"}, 46002.5);
    ExpectAllAsScan(log.Get(), kSearchAlice);

    // Update rewrites the rows of the message's stamp: the old text is gone.
    ASSERT_EQ(log->Update(0, Message(kSearchAlice, login_.OwnFull, u"now snake_case and caf\u00e9", XMPPmtChat, 46001.5).Get()),
              S_OK);
    EXPECT_EQ(Search(log.Get(), u"updated"), std::vector<WideString>{});
    ExpectAllAsScan(log.Get(), kSearchAlice);

    ASSERT_EQ(log->Delete(46002.5), S_OK);
    EXPECT_EQ(Search(log.Get(), u"deleted"), std::vector<WideString>{});
    ExpectAllAsScan(log.Get(), kSearchAlice);

    // Clear under a body filter takes exactly the rows shown.
    ASSERT_EQ(log->SetFilter(-1, u"", u"", 0, 0, u"", u"hello"), S_OK);
    ASSERT_EQ(log->Clear(), S_OK);
    ExpectAllAsScan(log.Get(), kSearchAlice);
    AddBodies(log.Get(), {u"hello again after clear"});
    ExpectAllAsScan(log.Get(), kSearchAlice);

    // Clear of the whole log, then new rows.
    ASSERT_EQ(log->ResetFilter(), S_OK);
    ASSERT_EQ(log->Clear(), S_OK);
    AddBodies(log.Get(), {u"fresh hello", u"fresh needle"});
    ExpectAllAsScan(log.Get(), kSearchAlice);

    // A log deleted and made again numbers its rows from one again.
    center->DeleteLog(kSearchAlice);
    const auto again = Log(*center, kSearchAlice);
    AddBodies(again.Get(), {u"new life", u"hello new"});
    ExpectAllAsScan(again.Get(), kSearchAlice);

    // All of it still holds in the file.
    center.Reset();
    center = Open();
    ExpectAllAsScan(Log(*center, kSearchAlice).Get(), kSearchAlice);
}

// The index's segments are merged a little after each commit; a merge of
// segments that hold only rows taken out again (seven messages, each
// committed alone, then the log cleared) used to start over forever inside
// the commit. It ends, the store takes the next message, and searches still
// read through the index.
TEST_F(MessageSearch, MergingSegmentsOfRowsTakenOutEnds)
{
    auto center = Open();
    const auto log = Log(*center, kSearchAlice);
    for (int i = 0; i < 7; ++i)
        AddBodies(log.Get(), {u"early needle " + Utf8ToWide(std::to_string(i))});
    ASSERT_EQ(log->Clear(), S_OK);
    AddBodies(log.Get(), {u"later needle", u"hidden needle"});
    ExpectAllAsScan(log.Get(), kSearchAlice);
    center.Reset();
    HideFromIndex(kSearchAlice, u"hidden needle");
    center = Open();
    EXPECT_EQ(Search(Log(*center, kSearchAlice).Get(), u"needle"), std::vector<WideString>{u"later needle"});
}

// A part whose rows all went is made anew and its old tables set aside,
// emptied and dropped a little after each commit; those a closing left are
// dropped after the next opening's commits, and searches answer as the scan
// throughout.
TEST_F(MessageSearch, APartWhoseRowsAllWentIsMadeAnewAndItsOldTablesDropped)
{
    SmallParts small(4);
    const auto retired = [&] {
        auto db = Raw();
        TSQLiteTable rows(*db, u"select count(*) from sqlite_master where name like 'kelvo search retired%'");
        return rows.AsInteger(0);
    };
    {
        auto center = Open();
        const auto log = Log(*center, kSearchAlice);
        AddBodies(log.Get(), Bodies());
        AddBodies(Log(*center, kSearchRoom).Get(), {u"room hello", u"room needle"});
        ASSERT_EQ(log->Clear(), S_OK);
        ExpectAllAsScan(Log(*center, kSearchRoom).Get(), kSearchRoom);
        ExpectAllAsScan(log.Get(), kSearchAlice);
    }
    // Closed before every commit that follows emptied them.
    ASSERT_GT(retired(), 0);
    auto center = Open();
    for (int i = 0; i < 64 && retired() > 0; ++i)
        AddBodies(Log(*center, kSearchRoom).Get(), {u"room more " + Utf8ToWide(std::to_string(i))});
    EXPECT_EQ(retired(), 0);
    ExpectAllAsScan(Log(*center, kSearchRoom).Get(), kSearchRoom);
    AddBodies(Log(*center, kSearchAlice).Get(), {u"hello again", u"needle again"});
    ExpectAllAsScan(Log(*center, kSearchAlice).Get(), kSearchAlice);
}

// With parts of four documents, a log whose rows share parts with a room's
// is cleared whole: no part's index (above all the first, which the room's
// rows keep) still finds a word that only the cleared rows held, and
// searches answer as the scan, for both logs and for rows added after.
TEST_F(MessageSearch, AWholeLogClearedLeavesNoWordOfItInTheIndex)
{
    SmallParts small(4);
    auto center = Open();
    const auto log = Log(*center, kSearchAlice);
    const auto room = Log(*center, kSearchRoom);
    // The room's rows share the first part and the last with alice's.
    AddBodies(room.Get(), {u"room needle before"});
    AddBodies(log.Get(), Bodies());
    AddBodies(room.Get(), {u"room hello after"});
    // How many rows each part's own index finds for a word.
    const auto found = [&](const char* word) {
        auto db = Raw();
        RegisterTrigramTokenizer(*db);
        const std::string query = *TrigramQueryOf(word);
        std::int64_t rows = 0;
        for (const std::string& table : Parts().second) {
            TSQLiteTable hits(*db, Utf8ToWide("select count(*) from \"" + table + "\" where \"" + table +
                                              "\" match ?"),
                              {Utf8ToWide(query)});
            rows += hits.AsInteger(0);
        }
        return rows;
    };
    ASSERT_EQ(found("world"), 3);
    ASSERT_EQ(found("needle"), 3);
    const ComPtr<TVxDataBaseMessageLog2> reader = center->NewReader(kSearchAlice);
    const std::unique_ptr<TVxLogClearing> clearing = reader->BeginClear();
    while (!clearing->Step(std::chrono::milliseconds(1000))) {
    }
    EXPECT_EQ(found("world"), 0);
    EXPECT_EQ(found("needle"), 1);
    ExpectAllAsScan(log.Get(), kSearchAlice);
    ExpectAllAsScan(room.Get(), kSearchRoom);
    AddBodies(log.Get(), Bodies());
    AddBodies(room.Get(), {u"room needle later"});
    ExpectAllAsScan(log.Get(), kSearchAlice);
    ExpectAllAsScan(room.Get(), kSearchRoom);
}

// With parts of four documents, two logs' rows spread over several parts:
// every search answers as the scan through every write, a row taken out
// leaves only the part that held it, a row updated goes back there, and the
// parts that take no more rows are merged to one segment a level.
TEST_F(MessageSearch, SearchesAcrossPartsAnswerAsTheScan)
{
    SmallParts small(4);
    auto center = Open();
    const auto log = Log(*center, kSearchAlice);
    const auto room = Log(*center, kSearchRoom);
    AddBodies(log.Get(), {u"early update hello"}, 45990.5);
    AddBodies(log.Get(), {u"early delete needle"}, 45991.5);
    AddBodies(log.Get(), {u"early kept needle"}, 45992.5);
    for (std::size_t i = 0; i < Bodies().size(); ++i) {
        AddBodies(log.Get(), {Bodies()[i]}, 46000.5);
        if (i % 3 == 0)
            AddBodies(room.Get(), {u"room hello " + Utf8ToWide(std::to_string(i))});
    }
    AddBodies(log.Get(), {u"to be updated hello", u"updated twice hello"}, 46001.5);
    AddBodies(log.Get(), {u"deleted needle row"}, 46002.5);
    const auto [listed, tables] = Parts();
    ASSERT_GE(listed.size(), 8u);
    EXPECT_EQ(tables.size(), listed.size());
    ExpectAllAsScan(log.Get(), kSearchAlice);
    ExpectAllAsScan(room.Get(), kSearchRoom);

    // Taken out of the first part: every other part merged down keeps its segments.
    const auto before = SettledSegments();
    ASSERT_EQ(log->Delete(45991.5), S_OK);
    auto after = SettledSegments();
    std::size_t compared = 0;
    for (const auto& [part, segments] : before) {
        if (part != 0 && part != listed.back() && after.contains(part)) {
            EXPECT_EQ(after[part], segments) << "part " << part;
            ++compared;
        }
    }
    EXPECT_GE(compared, 3u);
    EXPECT_EQ(Search(log.Get(), u"needle"), Scan(kSearchAlice, u"needle"));

    // Updated in the first part: back in it, where the search reads it.
    ASSERT_EQ(log->Update(0, Message(kSearchAlice, login_.OwnFull, u"early now updated snake_case", XMPPmtChat, 45990.5).Get()),
              S_OK);
    ASSERT_EQ(log->Update(0, Message(kSearchAlice, login_.OwnFull, u"later updated needle", XMPPmtChat, 46001.5).Get()), S_OK);
    ExpectAllAsScan(log.Get(), kSearchAlice);
    HideFromIndex(kSearchAlice, u"early now updated snake_case");
    EXPECT_EQ(Search(log.Get(), u"updated snake"), std::vector<WideString>{});
    ASSERT_EQ(log->Delete(45990.5), S_OK);

    ASSERT_EQ(log->Delete(46002.5), S_OK);
    ASSERT_EQ(log->SetFilter(-1, u"", u"", 0, 0, u"", u"hello"), S_OK);
    ASSERT_EQ(log->Clear(), S_OK);
    ExpectAllAsScan(log.Get(), kSearchAlice);
    ExpectAllAsScan(room.Get(), kSearchRoom);
    AddBodies(log.Get(), {u"hello again after clear", u"needle after clear"});
    ExpectAllAsScan(log.Get(), kSearchAlice);
    ASSERT_EQ(log->ResetFilter(), S_OK);
    ASSERT_EQ(log->Clear(), S_OK);
    AddBodies(log.Get(), {u"fresh hello", u"fresh needle"});
    ExpectAllAsScan(log.Get(), kSearchAlice);
    ExpectAllAsScan(room.Get(), kSearchRoom);
    center->DeleteLog(kSearchRoom);
    const auto again = Log(*center, kSearchRoom);
    AddBodies(again.Get(), {u"room new life", u"room hello new"});
    ExpectAllAsScan(again.Get(), kSearchRoom);

    // All of it holds in the file, and more rows open further parts.
    center.Reset();
    center = Open();
    AddBodies(Log(*center, kSearchAlice).Get(), Bodies());
    EXPECT_GT(Parts().first.size(), listed.size());
    ExpectAllAsScan(Log(*center, kSearchAlice).Get(), kSearchAlice);
    ExpectAllAsScan(Log(*center, kSearchRoom).Get(), kSearchRoom);
    HideFromIndex(kSearchAlice, u"fresh needle");
    EXPECT_EQ(Search(Log(*center, kSearchAlice).Get(), u"fresh"), std::vector<WideString>{u"fresh hello"});
}

// A store written before the index is indexed on opening, with progress; the
// tables it adds are no peer logs, and a build without the index that writes
// the file afterwards leaves the search right.
TEST_F(MessageSearch, StoreFromBeforeTheIndex)
{
    MakeStoreWithoutIndex(kSearchAlice, Bodies());
    std::vector<std::pair<std::int32_t, std::int32_t>> reports;
    login_.Progress = [&](std::int32_t position, std::int32_t total, WordBool&) {
        reports.emplace_back(position, total);
    };
    {
        auto center = Open();
        ASSERT_EQ(center->GetLogCount(), 1);
        ASSERT_FALSE(reports.empty());
        EXPECT_EQ(reports.back().first, reports.back().second);
        ExpectAllAsScan(Log(*center, kSearchAlice).Get(), kSearchAlice);
    }
    // Writes as an older build makes them: a row added, a body rewritten
    // (the index is not told of either), another peer's table made.
    {
        auto db = Raw();
        const std::string table = TableNameOf(kSearchAlice);
        TVxMessageRow row;
        row.From = kSearchAlice, row.To = login_.OwnFull, row.Body = u"added elsewhere needle", row.Stamp = 46003.5;
        InsertRow(*db, table, row);
        db->Execute(u"update " + QuotedTable(table) + u" set \"Body\" = ? where \"Body\" = ?",
                    {WideString(u"rewritten elsewhere"), WideString(u"the needle inside")});
    }
    MakeStoreWithoutIndex(kSearchRoom, {u"room hello", u"room needle"});
    reports.clear();
    auto center = Open();
    EXPECT_EQ(center->GetLogCount(), 2);
    EXPECT_FALSE(reports.empty());
    ExpectAllAsScan(Log(*center, kSearchAlice).Get(), kSearchAlice);
    ExpectAllAsScan(Log(*center, kSearchRoom).Get(), kSearchRoom);
    EXPECT_EQ(Search(Log(*center, kSearchAlice).Get(), u"elsewhere"),
              (std::vector<WideString>{u"rewritten elsewhere", u"added elsewhere needle"}));
    // An older build adding a row while this one runs and adds after it.
    {
        auto db = Raw();
        TVxMessageRow row;
        row.From = kSearchAlice, row.To = login_.OwnFull, row.Body = u"beside us needle", row.Stamp = 46004.5;
        InsertRow(*db, TableNameOf(kSearchAlice), row);
    }
    AddBodies(Log(*center, kSearchAlice).Get(), {u"after it needle"});
    ExpectAllAsScan(Log(*center, kSearchAlice).Get(), kSearchAlice);
    // A log made anew by an older build (its table dropped and made again).
    center.Reset();
    {
        auto db = Raw();
        db->Execute(u"drop table " + QuotedTable(TableNameOf(kSearchRoom)));
    }
    MakeStoreWithoutIndex(kSearchRoom, {u"second room life"});
    center = Open();
    ExpectAllAsScan(Log(*center, kSearchRoom).Get(), kSearchRoom);
}

// A store an earlier build wrote, kept with the sources (1 KiB pages, alice's
// log of Bodies() with its index built), opens, reads, searches through the
// index it came with and takes new messages as it always did, and keeps its
// pages.
TEST_F(MessageSearch, AStoreWrittenBeforeKeepsItsPagesAndItsIndex)
{
    std::filesystem::create_directories(Folder());
    std::filesystem::copy_file(std::filesystem::path(KELVO_HISTORY_FIXTURES) / "Messages-1KiB.db", File());
    std::vector<std::int32_t> reports;
    login_.Progress = [&](std::int32_t position, std::int32_t, WordBool&) { reports.push_back(position); };
    {
        auto center = Open();
        const auto log = Log(*center, kSearchAlice);
        EXPECT_EQ(CountOf(log.Get()), static_cast<std::int32_t>(Bodies().size()));
        ExpectAllAsScan(log.Get(), kSearchAlice);
        AddBodies(log.Get(), {u"added now with a needle", u"added now hello"});
        ExpectAllAsScan(log.Get(), kSearchAlice);
    }
    EXPECT_EQ(reports, std::vector<std::int32_t>{}); // nothing built anew
    HideFromIndex(kSearchAlice, u"the needle inside");
    auto center = Open();
    EXPECT_EQ(Search(Log(*center, kSearchAlice).Get(), u"needle"),
              (std::vector<WideString>{u"a NeEdLe in caps", u"added now with a needle"}));
    auto db = Raw();
    EXPECT_EQ(db->Query(u"PRAGMA page_size")->AsInteger(0), 1024);
    EXPECT_EQ(db->Query(u"PRAGMA integrity_check")->AsText(0), u"ok");
}

// The same store with parts of four documents: its one table becomes the
// first part, with nothing built anew; new rows open further parts, and
// rows of the first part still change and go. Rows a build that knows only
// the first table indexes afterwards have the log indexed anew.
TEST_F(MessageSearch, AStoreWithOneIndexTableGrowsParts)
{
    SmallParts small(4);
    std::filesystem::create_directories(Folder());
    std::filesystem::copy_file(std::filesystem::path(KELVO_HISTORY_FIXTURES) / "Messages-1KiB.db", File());
    std::vector<std::int32_t> reports;
    login_.Progress = [&](std::int32_t position, std::int32_t, WordBool&) { reports.push_back(position); };
    {
        auto center = Open();
        const auto log = Log(*center, kSearchAlice);
        ExpectAllAsScan(log.Get(), kSearchAlice);
        AddBodies(log.Get(), {u"added first needle", u"added hello", u"added more", u"added last needle"}, 46001.5);
        AddBodies(log.Get(), {u"added to a third part"}, 46002.5);
        EXPECT_EQ(Parts().first, (std::vector<std::int64_t>{0, 1, 2}));
        ExpectAllAsScan(log.Get(), kSearchAlice);
        HideFromIndex(kSearchAlice, u"the needle inside");
        HideFromIndex(kSearchAlice, u"added first needle");
        EXPECT_EQ(Search(log.Get(), u"needle"), (std::vector<WideString>{u"a NeEdLe in caps", u"added last needle"}));
        ASSERT_EQ(log->Update(0, Message(kSearchAlice, login_.OwnFull, u"old rows updated", XMPPmtChat, 46000.5).Get()), S_OK);
        EXPECT_EQ(Search(log.Get(), u"rows upd"), Scan(kSearchAlice, u"rows upd"));
        EXPECT_EQ(Search(log.Get(), u"needle"), std::vector<WideString>{u"added last needle"});
        ASSERT_EQ(log->Delete(46000.5), S_OK);
        EXPECT_EQ(Search(log.Get(), u"rows upd"), std::vector<WideString>{});
        EXPECT_EQ(Search(log.Get(), u"third part"), Scan(kSearchAlice, u"third part"));
    }
    EXPECT_EQ(reports, std::vector<std::int32_t>{});
    // A build that knows only the first table indexes a row there.
    {
        auto db = Raw();
        RegisterTrigramTokenizer(*db);
        const std::string table = TableNameOf(kSearchAlice);
        TVxMessageRow row;
        row.From = kSearchAlice, row.To = login_.OwnFull, row.Body = u"indexed elsewhere needle", row.Stamp = 46003.5;
        InsertRow(*db, table, row);
        const std::int64_t id = db->LastInsertRowId();
        TSQLiteTable log(*db, u"select \"Log\" from \"kelvo search logs\"");
        db->Execute(u"insert into \"kelvo search\" (docid, \"Body\") values (?, ?)", {(log.AsInteger(0) << 40) + id, row.Body});
        db->Execute(u"update \"kelvo search logs\" set \"Indexed\" = ?", {id});
    }
    auto center = Open();
    EXPECT_FALSE(reports.empty());
    ExpectAllAsScan(Log(*center, kSearchAlice).Get(), kSearchAlice);
    HideFromIndex(kSearchAlice, u"indexed elsewhere needle");
    EXPECT_EQ(Search(Log(*center, kSearchAlice).Get(), u"needle"),
              (std::vector<WideString>{u"added first needle", u"added last needle"}));
}

TEST_F(MessageSearch, DamagedIndexIsBuiltAnew)
{
    AddBodies(Log(*Open(), kSearchAlice).Get(), Bodies());
    // Dropped parts: built anew at the next opening.
    for (const char16_t* part : {u"\"kelvo search_segdir\"", u"\"kelvo search logs\"", u"\"kelvo search\""}) {
        {
            auto db = Raw();
            RegisterTrigramTokenizer(*db);
            db->Execute(u"drop table " + WideString(part));
        }
        auto center = Open();
        ExpectAllAsScan(Log(*center, kSearchAlice).Get(), kSearchAlice);
        HideFromIndex(kSearchAlice, u"the needle inside"); // the index is in use again
        EXPECT_EQ(Search(Log(*center, kSearchAlice).Get(), u"needle"), std::vector<WideString>{u"a NeEdLe in caps"});
    }
    // Damaged while open: the search scans, storing goes on, and the next
    // opening builds it anew. (The table of segment directories is read by
    // every search; a small index keeps its segments inside it, whatever
    // becomes of the table of larger ones.)
    auto center = Open();
    const auto log = Log(*center, kSearchAlice);
    {
        auto db = Raw();
        db->Execute(u"drop table \"kelvo search_segdir\"");
    }
    ExpectAllAsScan(log.Get(), kSearchAlice);
    AddBodies(log.Get(), {u"stored while damaged needle"});
    ExpectAllAsScan(log.Get(), kSearchAlice);
    center.Reset();
    center = Open();
    ExpectAllAsScan(Log(*center, kSearchAlice).Get(), kSearchAlice);
}

// An index of several parts with one part damaged, on opening or while
// open, is built anew whole: no table of the old parts is left beside the
// new ones.
TEST_F(MessageSearch, DamagedPartHasEveryPartBuiltAnew)
{
    SmallParts small(4);
    AddBodies(Log(*Open(), kSearchAlice).Get(), Bodies());
    for (const bool whileOpen : {false, true}) {
        auto center = Open();
        const auto log = Log(*center, kSearchAlice);
        const auto [listed, tables] = Parts();
        ASSERT_GE(listed.size(), 6u);
        {
            auto db = Raw();
            db->Execute(u"drop table \"kelvo search part 2_segdir\"");
            db->Execute(u"drop table \"kelvo search part 4_segments\"");
        }
        if (whileOpen) {
            ExpectAllAsScan(log.Get(), kSearchAlice);
            AddBodies(log.Get(), {u"stored while damaged needle"});
        }
        center.Reset();
        center = Open();
        const auto [relisted, retables] = Parts();
        std::vector<std::string> named;
        for (const std::int64_t part : relisted)
            named.push_back(part == 0 ? "kelvo search" : "kelvo search part " + std::to_string(part));
        std::sort(named.begin(), named.end());
        EXPECT_EQ(retables, named);
        ExpectAllAsScan(Log(*center, kSearchAlice).Get(), kSearchAlice);
        HideFromIndex(kSearchAlice, u"the needle inside"); // the index is in use again
        EXPECT_EQ(Search(Log(*center, kSearchAlice).Get(), u"needle").size(), whileOpen ? 2u : 1u);
    }
}

// A build killed -9 between its steps keeps every message; the next opening
// finishes it. A build stopped by the user searches by scanning meanwhile.
TEST_F(MessageSearch, BuildKilledMidwayLosesNothing)
{
    constexpr int kRows = 25000;
    {
        auto db = Raw();
        const std::string table = TableNameOf(kSearchAlice);
        CreateLogTable(*db, table);
        db->Execute(u"BEGIN");
        for (int i = 0; i < kRows; ++i) {
            TVxMessageRow row;
            row.From = kSearchAlice, row.To = login_.OwnFull, row.Stamp = 46000.5;
            row.Body = u"row " + Utf8ToWide(std::to_string(i)) + (i % 1000 == 7 ? u" needle" : u" hay");
            InsertRow(*db, table, row);
        }
        db->Execute(u"COMMIT");
    }
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        login_.Progress = [](std::int32_t position, std::int32_t, WordBool&) {
            if (position > 0)
                raise(SIGKILL);
        };
        Open();
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    {
        auto db = Raw();
        TSQLiteTable check(*db, u"PRAGMA integrity_check");
        EXPECT_EQ(check.AsText(0), u"ok");
        TSQLiteTable state(*db, u"select \"Indexed\", \"Done\" from \"kelvo search logs\"");
        EXPECT_GT(state.AsInteger(0), 0);
        EXPECT_EQ(state.AsInteger(1), 0);
    }
    // Stopped by the user: the search scans and answers the same.
    login_.Progress = [](std::int32_t, std::int32_t, WordBool& cancel) { cancel = VARIANT_TRUE; };
    {
        auto center = Open();
        const auto log = Log(*center, kSearchAlice);
        EXPECT_EQ(CountOf(log.Get()), kRows);
        EXPECT_EQ(Search(log.Get(), u"needle").size(), 25u);
    }
    login_.Progress = nullptr;
    auto center = Open();
    const auto log = Log(*center, kSearchAlice);
    EXPECT_EQ(CountOf(log.Get()), kRows);
    EXPECT_EQ(Search(log.Get(), u"needle"), Scan(kSearchAlice, u"needle"));
    EXPECT_EQ(Search(log.Get(), u"w 24999 h"), Scan(kSearchAlice, u"w 24999 h"));
}

// Rows added inside a transaction of the caller's are indexed before it
// commits (and before a search reads the index meanwhile), across logs and
// past what is held at once; rows of a transaction rolled back are not, and
// the rows that take their IDs afterwards are.
TEST_F(MessageSearch, RowsOfOneTransactionAreIndexedBeforeItCommits)
{
    auto store = std::make_shared<TVxMessageStore>();
    store->Host = login_.Host();
    store->Database = Raw();
    const auto alice = MakeCom<TVxDataBaseMessageLog2>(store, kSearchAlice);
    const auto room = MakeCom<TVxDataBaseMessageLog2>(store, kSearchRoom);
    store->Search.Open(store->Db(), {alice->TableName(), room->TableName()}, {});
    TSQLiteDatabase& db = store->Db();
    // What a LIKE scan on the same connection finds, uncommitted rows too.
    const auto scanHere = [&](const WideString& jid, const WideString& text) {
        TSQLiteTable rows(db, u"select \"Body\" from " + QuotedTable(TableNameOf(jid)) + u" where \"Body\" like ? order by ID",
                          {u"%" + text + u"%"});
        std::vector<WideString> found;
        for (bool more = rows.First(); more && !rows.AtEnd(); more = rows.Next())
            found.push_back(rows.AsText(0));
        return found;
    };
    const WideString large(300000, u'x'); // a few of these pass what is held at once
    db.Execute(u"BEGIN");
    for (int i = 0; i < 400; ++i) {
        const WideString body = u"row " + Utf8ToWide(std::to_string(i)) + (i % 10 == 9 ? u" needle" : u" hay") +
                                (i % 100 == 50 ? large : WideString());
        ASSERT_EQ(alice->Add(Message(kSearchAlice, login_.OwnFull, body).Get()), S_OK);
        if (i % 7 == 0) {
            ASSERT_EQ(room->Add(Message(WideString(kSearchRoom) + u"/bob", login_.OwnFull, u"room " + body).Get()), S_OK);
        }
        if (i == 200) {
            EXPECT_EQ(Search(alice.Get(), u"needle"), scanHere(kSearchAlice, u"needle"));
            EXPECT_EQ(Search(room.Get(), u"needle"), scanHere(kSearchRoom, u"needle"));
        }
    }
    db.Commit();
    // In the file as it was committed, before any read: every row and the mark.
    // The log's mark is its last row, and the rows the index gives for a
    // text are the rows that hold it.
    const auto indexedInFile = [&](const WideString& jid, const std::string& text) {
        auto raw = Raw();
        RegisterTrigramTokenizer(*raw);
        const std::string table = TableNameOf(jid);
        TSQLiteTable state(*raw, u"select \"Log\", \"Indexed\" from \"kelvo search logs\" where \"Name\" = ?",
                           {Utf8ToWide(table)});
        TSQLiteTable last(*raw, u"select max(ID) from " + QuotedTable(table));
        TSQLiteTable holding(*raw, u"select count(*) from " + QuotedTable(table) + u" where \"Body\" like ?",
                             {Utf8ToWide("%" + text + "%")});
        const std::int64_t base = state.AsInteger(0) << 40;
        TSQLiteTable indexed(*raw, u"select count(*) from \"kelvo search\" where \"kelvo search\" match ? and docid between ? and ?",
                             {Utf8ToWide(*TrigramQueryOf("%" + text + "%")), base, base + (std::int64_t(1) << 40) - 1});
        return std::make_tuple(state.AsInteger(1) == last.AsInteger(0), indexed.AsInteger(0), holding.AsInteger(0));
    };
    EXPECT_EQ(indexedInFile(kSearchAlice, "row"), std::make_tuple(true, 400, 400));
    EXPECT_EQ(indexedInFile(kSearchRoom, "row"), std::make_tuple(true, 58, 58));
    ASSERT_EQ(alice->ResetFilter(), S_OK);
    ASSERT_EQ(room->ResetFilter(), S_OK);
    ExpectAllAsScan(alice.Get(), kSearchAlice);
    ExpectAllAsScan(room.Get(), kSearchRoom);
    EXPECT_EQ(Search(alice.Get(), u"needle").size(), 40u);

    db.Execute(u"BEGIN");
    AddBodies(alice.Get(), {u"rolled back needle", u"rolled back too"});
    db.Execute(u"ROLLBACK");
    AddBodies(alice.Get(), {u"after the rollback needle", u"after the rollback hay"});
    EXPECT_EQ(Search(alice.Get(), u"rolled"), std::vector<WideString>{});
    EXPECT_EQ(indexedInFile(kSearchAlice, "rolled"), std::make_tuple(true, 0, 0)); // nothing of the rows rolled back
    EXPECT_EQ(indexedInFile(kSearchAlice, "after the"), std::make_tuple(true, 2, 2));
    EXPECT_EQ(Search(alice.Get(), u"after the rollback"), scanHere(kSearchAlice, u"after the rollback"));
    ExpectAllAsScan(alice.Get(), kSearchAlice);
    store->Database.reset();

    // Every row went into the index and its mark with it: the next opening
    // has nothing to build, and the searches read through the index.
    std::vector<std::int32_t> reports;
    login_.Progress = [&](std::int32_t position, std::int32_t, WordBool&) { reports.push_back(position); };
    auto center = Open();
    EXPECT_EQ(reports, std::vector<std::int32_t>{});
    HideFromIndex(kSearchAlice, u"after the rollback needle");
    HideFromIndex(kSearchAlice, u"row 9 needle");
    EXPECT_EQ(Search(Log(*center, kSearchAlice).Get(), u"needle").size(), 39u);
}

} // namespace
