// The unfinished-transfer list (stored text, limits, lookups), the files
// running transfers write, and transfer notices in a real message store.
#include "kelvo/core/TextRoutines.h"
#include "kelvo/history/FakeMessage.h"
#include "kelvo/transfer/FileTransferCenter.h"
#include "kelvo/transfer/FileTransferHistory.h"
#include "kelvo/transfer/TransferNotice.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace vx;
using namespace vx::transfer;

namespace {

// A store that is a text in memory.
struct MemoryStore {
    WideString text;
    int saves = 0;
    TVxTransferListStore Store()
    {
        return {[this] { return text; }, [this](const WideString& t) { text = t, ++saves; }};
    }
};

TEST(TransferListTest, NamesWithSeparatorsAndPercentSurviveSavingAndLoading)
{
    const std::vector<TFileTransferData> records{
        {u"a;b.txt", u"x@kelvo.local/r", "/home/u/RecvFiles/a;b.txt"},
        {u"c|d.txt", u"y@kelvo.local/r;1", "/home/u/c|d.txt"},
        {u"100%25.txt", u"z@kelvo.local", "/home/u/100%.txt"},
        {u"%3B", u"w@kelvo.local", "/p/%7C"},
        {u"sized.bin", u"v@kelvo.local", "/p/s;12", 5000},
    };
    MemoryStore store;
    {
        TVxFileTransferCenter center(store.Store());
        for (const auto& r : records)
            center.Add(r.FileName, r.JID, r.LocalPath, r.FileSize);
    }
    EXPECT_EQ(store.saves, 1);
    EXPECT_EQ(store.text, u"a%3Bb.txt;x@kelvo.local/r;/home/u/RecvFiles/a%3Bb.txt|c%7Cd.txt;y@kelvo.local/r%3B1;"
                          u"/home/u/c%7Cd.txt|100%2525.txt;z@kelvo.local;/home/u/100%25.txt|%253B;w@kelvo.local;"
                          u"/p/%257C|sized.bin;v@kelvo.local;/p/s%3B12;5000|");
    TVxFileTransferCenter again(store.Store());
    EXPECT_EQ(again.Records(), records);
}

TEST(TransferListTest, StoredTextsReadAsBefore)
{
    struct Case {
        std::u16string_view text;
        std::vector<TFileTransferData> records;
    };
    const Case cases[] = {
        {u"", {}},
        {u"a.txt;x@k/r;/p/a.txt|", {{u"a.txt", u"x@k/r", "/p/a.txt"}}},
        // No "%": as it stands, the path the rest after the second ";".
        {u"a.txt;x@k;/p/a;b.txt|b;y@k;/q|", {{u"a.txt", u"x@k", "/p/a;b.txt"}, {u"b", u"y@k", "/q"}}},
        // Without a name or a JID a record is skipped; no path is kept empty.
        {u";x@k;/p|a;;/p|c;z@k|||d;w@k;", {{u"c", u"z@k", ""}, {u"d", u"w@k", ""}}},
        // The offered size after the path; a last part of anything but digits is the path's.
        {u"a;x@k;/p/a.bin;5000|b;y@k;/p/a;b;c|", {{u"a", u"x@k", "/p/a.bin", 5000}, {u"b", u"y@k", "/p/a;b;c"}}},
        // A "%" that does not start an escape stays.
        {u"50%.txt;x@k;/p/50%zz|", {{u"50%.txt", u"x@k", "/p/50%zz"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(WideToUtf8(c.text));
        EXPECT_EQ(ParseTransferList(c.text), c.records);
    }
}

TEST(TransferListTest, AddFindRemoveAndTheLimitOf21Records)
{
    MemoryStore store;
    TVxFileTransferCenter center(store.Store());
    for (int i = 0; i < 21; ++i)
        center.Add(Utf8ToWide("f" + std::to_string(i)), u"x@k/r", "/p/f" + std::to_string(i));
    ASSERT_EQ(center.Records().size(), 21u);
    // An equal record is not added twice.
    center.Add(u"f5", u"x@k/r", "/p/f5");
    EXPECT_EQ(center.Records().size(), 21u);
    // A new one drops the oldest.
    center.Add(u"new", u"x@k/r", "/p/new");
    ASSERT_EQ(center.Records().size(), 21u);
    EXPECT_EQ(center.Records().front().FileName, u"f1");
    EXPECT_EQ(center.Records().back().FileName, u"new");
    EXPECT_FALSE(center.Find(u"f0", u"x@k/r"));

    // Find is exact and answers the first; RemoveByPath takes every record of the path.
    center.Add(u"f3", u"x@k/r", "/p/other");
    EXPECT_EQ(center.Find(u"f3", u"x@k/r")->LocalPath, "/p/f3");
    EXPECT_FALSE(center.Find(u"F3", u"x@k/r"));
    EXPECT_FALSE(center.Find(u"f3", u"x@k"));
    center.Add(u"g", u"y@k", "/p/f3");
    center.RemoveByPath("/p/f3");
    EXPECT_EQ(center.Find(u"f3", u"x@k/r")->LocalPath, "/p/other");
    EXPECT_FALSE(center.Find(u"g", u"y@k"));
}

TEST(TransferListTest, OfferedNamesBecomePlainBaseNames)
{
    const std::pair<std::u16string_view, std::string> cases[] = {
        {u"report.pdf", "report.pdf"},   {u"../../.bashrc", ".bashrc"}, {u"..\\..\\x.exe", "x.exe"},
        {u"/etc/passwd", "passwd"},      {u"..", "file"},               {u"", "file"},
        {u"dir/", "file"},               {u"a\nb\x01.txt", "ab.txt"},   {u"a:b*c?.txt", "a_b_c_.txt"},
        {u"\u4E2D\u6587.doc", "\xE4\xB8\xAD\xE6\x96\x87.doc"},
    };
    for (const auto& [offered, plain] : cases) {
        SCOPED_TRACE(WideToUtf8(offered));
        EXPECT_EQ(PlainReceiveName(WideString(offered)), plain);
    }
}

TEST(TransferListTest, FilesAreInUseWhileARunningTransferWritesThem)
{
    vxtest::TempDir dir;
    const std::string path = (dir.Path() / "a.bin").string();
    EXPECT_FALSE(IsTransferFileInUse(path));
    {
        TVxFileWriteMark first(path);
        TVxFileWriteMark second((dir.Path() / "." / "a.bin").string());
        EXPECT_TRUE(IsTransferFileInUse(path));
        first.Reset();
        EXPECT_TRUE(IsTransferFileInUse(path));
        TVxFileWriteMark moved(std::move(second));
        EXPECT_TRUE(IsTransferFileInUse(path));
    }
    EXPECT_FALSE(IsTransferFileInUse(path));
}

class TransferHistoryTest : public testing::Test {
protected:
    TVxTransferHost Host()
    {
        TVxTransferHost host;
        host.OwnFullJID = [this] { return login.OwnFull; };
        host.NewMessage = [this]() -> ComPtr<IVxXMPPMessage> {
            if (!login.Connected)
                return nullptr;
            return ComPtr<IVxXMPPMessage>(MakeCom<vxtest::FakeMessage>().Get());
        };
        return host;
    }
    ComPtr<IVxXMPPMessage> Last(const WideString& peer)
    {
        auto log = vxtest::LogOf(*store, peer);
        std::int32_t n = 0;
        log->Count(&n);
        ComPtr<IVxXMPPMessage> m;
        if (n > 0)
            log->Item(n - 1, m.ReleaseAndGetAddressOf());
        return m;
    }
    static std::int32_t Count(history::TVxMessageLogCenter& center, const WideString& peer)
    {
        std::int32_t n = 0;
        vxtest::LogOf(center, peer)->Count(&n);
        return n;
    }

    vxtest::TempDir dir;
    vxtest::FakeLogin login;
    ComPtr<history::TVxDataBaseMessageLogCenter> store = vxtest::OpenCenter(login, (dir.Path() / "log").string());
};

TEST_F(TransferHistoryTest, NoticesGoToThePeersLogWithTheirTimeAndType)
{
    TVxFileTransferHistory history(store.Get(), Host());
    history.AddTransferMsg(u"ignored", u"<b>sent</b>", u"me@kelvo.local/Kelvo", u"bob@kelvo.local/pc",
                           u"2026-12-13 9:05:30", XMPPmtChat);
    history.AddTransferMsg(u"", u"got it", u"bob@kelvo.local/pc", u"", u"2026-12-13 10:00:00", XMPPmtNormal);
    // An empty sender is the own full JID; another resource of the own
    // account is a peer of its own.
    history.AddTransferMsg(u"", u"own", u"", u"bob@kelvo.local", u"2026-12-13 11:00:00", XMPPmtChat);
    history.AddTransferMsg(u"", u"other pc", u"me@kelvo.local/Other", u"bob@kelvo.local", u"2026-12-13 11:00:00",
                           XMPPmtChat);
    EXPECT_EQ(Count(*store, u"bob@kelvo.local"), 3);
    EXPECT_EQ(Count(*store, u"me@kelvo.local"), 1);

    ComPtr<IVxXMPPMessage> first;
    vxtest::LogOf(*store, u"bob@kelvo.local")->Item(0, first.ReleaseAndGetAddressOf());
    WideString from, to, body, html;
    double stamp = 0;
    TVxXMPPMessageType type{};
    first->Get_FromJID(&from), first->Get_ToJID(&to), first->Get_Body(&body), first->Get_HtmlBody(&html);
    first->Get_Stamp(&stamp), first->Get_MessageType(&type);
    EXPECT_EQ(from, u"me@kelvo.local/Kelvo");
    EXPECT_EQ(to, u"bob@kelvo.local/pc");
    EXPECT_EQ(body, u"<b>sent</b>");
    EXPECT_EQ(html, u"<b>sent</b>");
    EXPECT_EQ(type, XMPPmtChat);
    double expected = 0;
    ASSERT_TRUE(host::ParseDateTime("2026-12-13 9:05:30", expected));
    EXPECT_NEAR(stamp, expected, 1e-6);
    ComPtr<IVxXMPPMessage> last = Last(u"bob@kelvo.local");
    last->Get_FromJID(&from);
    EXPECT_EQ(from, u"me@kelvo.local/Kelvo");

    // The own JID with its domain in other letters is still the own one:
    // the notice goes to the peer's log, not to a log of its own.
    history.AddTransferMsg(u"", u"upper", u"me@KELVO.local/Kelvo", u"bob@kelvo.local", u"2026-12-13 12:00:00",
                           XMPPmtChat);
    EXPECT_EQ(Count(*store, u"bob@kelvo.local"), 4);
    EXPECT_EQ(Count(*store, u"me@kelvo.local"), 1);
}

TEST_F(TransferHistoryTest, NothingIsWrittenWhileDisconnectedOrWithoutAStore)
{
    login.Connected = false;
    TVxFileTransferHistory history(store.Get(), Host());
    history.AddTransferMsg(u"", u"x", u"bob@kelvo.local", u"", u"2026-12-13 10:00:00", XMPPmtChat);
    EXPECT_EQ(store->GetLogCount(), 0);
    login.Connected = true;
    TVxFileTransferHistory none(nullptr, Host());
    none.AddTransferMsg(u"", u"x", u"bob@kelvo.local", u"", u"2026-12-13 10:00:00", XMPPmtChat);
    EXPECT_EQ(store->GetLogCount(), 0);
}

// What a page's open calls may reach: files transfers of this login wrote
// (records and noted files, however the path is spelt) and genuine notice
// links; nothing else, and nothing while logged out.
TEST(PageTransferFile, OnlyFilesTransfersOfThisLoginWrote)
{
    SetNoticeLinkKey(std::string(64, 'a'));
    EXPECT_EQ(PageTransferFile("/tmp/in/a.txt"), std::nullopt); // no login
    TVxFileTransferCenter center{TVxTransferListStore{}};
    SetFileTransferCenter(&center);
    center.Add(u"b.txt", u"bob@kelvo.local/pc", "/tmp/in/b.txt");
    center.NoteWritten("/tmp/in/a.txt");
    const std::string signedLink = NoticeLinkUrl(TNoticeLinkAction::Open, "/tmp/in/c.txt");
    const struct {
        std::string passed;
        std::optional<std::string> reached;
    } cases[] = {
        {"/tmp/in/a.txt", "/tmp/in/a.txt"},
        {"/tmp/in/./x/../a.txt", "/tmp/in/./x/../a.txt"},
        {"/tmp/in/b.txt", "/tmp/in/b.txt"},
        {signedLink, "/tmp/in/c.txt"},
        {"/etc/passwd", std::nullopt},
        {"/tmp/in/c.txt", std::nullopt},
        {"/tmp/in/a.txt/..", std::nullopt},
        {"", std::nullopt},
        {"kelvo-file:open?path=%2Fetc%2Fpasswd&mac=00", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PageTransferFile(c.passed), c.reached) << c.passed;
    SetFileTransferCenter(nullptr);
    SetNoticeLinkKey({});
}

} // namespace
