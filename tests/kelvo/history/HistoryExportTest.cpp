// The history export against small fixtures on a real store: the archive and
// the page, escaping, the filter, cancelling and failures that leave no file.
#include "kelvo/history/DataBaseMessageLog.h"
#include "kelvo/history/FakeMessage.h"
#include "kelvo/history/MessageLogCenter.h"
#include "kelvo/history/MessageLogPersistent.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <sys/wait.h>
#include <unistd.h>

using namespace vx;
using namespace vx::history;
using namespace vxtest;
namespace fs = std::filesystem;

namespace {

// Exports a small log of three messages through the real store and compares the files byte for
// byte or by fragments. The fixture fills the log once per test, and its save helper runs the
// exporter on that same log, so a filter set on the log beforehand decides which messages are
// written. The later tests break an export off by cancelling, disconnecting, closing the store or
// ending the process, then check what is left on disk.
std::string ReadExported(const fs::path& path)
{
    // Binary mode keeps the bytes unchanged for exact comparison. A file that can't be opened
    // reads as an empty string.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Members are destroyed in reverse order, so the log and the store go before the login their
// callbacks refer to, and the temporary folder goes last.
class HistoryExport : public testing::Test {
public:
    void SetUp() override
    {
        center_ = MakeCom<TVxDataBaseMessageLogCenter>(login_.Host(), (dir_.Path() / "MessageLog").string());
        ASSERT_EQ(center_->FindOrCreateLog(u"o'neil&co@kelvo.local", log_.ReleaseAndGetAddressOf()), S_OK);
        // The apostrophe and ampersand in the address, and the markup in subject and body, put
        // escaping to work in both attributes and element text.
        auto first = Message(u"o'neil&co@kelvo.local/pc", login_.OwnFull, u"<b> & \"q\" 'a'", XMPPmtChat, 46000.5,
                             u"re: <x>");
        // An outgoing message one second past midnight: 1/86400 of a day is one second, so the
        // stamp has to come out as 2025-12-10 00:00:01. It would show a time that was dropped or
        // rounded.
        auto second = Message(login_.OwnFull, u"o'neil&co@kelvo.local/pc", u"ok", XMPPmtNormal, 46001.0 + 1.0 / 86400);
        auto third = Message(u"o'neil&co@kelvo.local/pc", login_.OwnFull, u"in a room", XMPPmtGroupChat, 46002.75);
        for (auto* m : {first.Get(), second.Get(), third.Get()})
            ASSERT_EQ(log_->Add(m), S_OK);
    }
    std::string Path(const char* name) const { return (dir_.Path() / name).string(); }
    // The file's extension picks the format, so tests choose between archive and page by name
    // alone. The words are moved into the exporter, which is made anew for each call.
    HRESULT Save(const std::string& file, IVxMessageLogPersistentEvent* event = nullptr, TVxMessageLogWords words = {})
    {
        auto persistent = MakeCom<TVxXMLMessageLogPersistent>(std::move(words));
        return persistent->Save(log_.Get(), Utf8ToWide(file), event);
    }

    vxtest::TempDir dir_;
    FakeLogin login_;
    ComPtr<TVxDataBaseMessageLogCenter> center_;
    ComPtr<IVxMessageLog> log_;
};

TEST_F(HistoryExport, ArchiveListsTheMessagesInOrder)
{
    // The upper-case extension shows that the format is chosen regardless of case.
    ASSERT_EQ(Save(Path("log.XML")), S_OK);
    // Ampersands, angle brackets and double quotes are escaped while apostrophes stay as they are,
    // and an empty subject still gets its element.
    EXPECT_EQ(ReadExported(Path("log.XML")),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
              "<?xml-stylesheet type='text/xsl' href='MessageLog.xsl'?>"
              "<archive with=\"o'neil&amp;co@kelvo.local\" version=\"1.1\"><chat>"
              "<message stamp=\"2025-12-09 12:00:00\" from=\"o'neil&amp;co@kelvo.local/pc\" to=\"me@kelvo.local/Kelvo\" "
              "type=\"Chat\"><subject>re: &lt;x&gt;</subject><body>&lt;b&gt; &amp; &quot;q&quot; 'a'</body></message>"
              "<message stamp=\"2025-12-10 00:00:01\" from=\"me@kelvo.local/Kelvo\" to=\"o'neil&amp;co@kelvo.local/pc\" "
              "type=\"Normal\"><subject></subject><body>ok</body></message>"
              "<message stamp=\"2025-12-11 18:00:00\" from=\"o'neil&amp;co@kelvo.local/pc\" to=\"me@kelvo.local/Kelvo\" "
              "type=\"GroupChat\"><subject></subject><body>in a room</body></message>"
              "</chat></archive>\n");
}

TEST_F(HistoryExport, PageHasOneRowPerMessageUnderTranslatedHeaders)
{
    TVxMessageLogWords words;
    // Entry 0 is the word for the chat type, the type of the one row left by the filter below.
    words.Types[0] = u"Plaudern";
    words.Headers[5] = u"Nachricht <Text>";
    ASSERT_EQ(log_->SetFilter(0, u"", u"", 0, 0, u"", u""), S_OK);
    ASSERT_EQ(Save(Path("log.htm"), nullptr, words), S_OK);
    const std::string page = ReadExported(Path("log.htm"));
    // Searching backwards from position 0 can match only at the start, so a result of 0 means the
    // page begins with this text.
    EXPECT_EQ(page.rfind("<html><head><META http-equiv=\"Content-Type\" content=\"text/html; charset=UTF-8\">"
                         "<title>Message Log for o'neil&amp;co@kelvo.local</title></head><body style=\"margin:0\">"
                         "<table id=\"BodyTable\"",
                         0),
              0u);
    EXPECT_NE(page.find("<th></th><th style=\"border-bottom:1 solid black\">Nachricht &lt;Text&gt;</th></tr></thead>"),
              std::string::npos);
    EXPECT_NE(page.find("<tbody style=\"vertical-align:top\"><tr style=\"background-color:#e0edff\">"
                        "<td>2025-12-09 12:00:00</td><td></td><td>o'neil&amp;co@kelvo.local/pc</td><td></td>"
                        "<td>me@kelvo.local/Kelvo</td><td></td><td>Plaudern</td><td></td><td>re: &lt;x&gt;</td><td></td>"
                        "<td>&lt;b&gt; &amp; &quot;q&quot; 'a'</td></tr></tbody></table></body></html>"),
              std::string::npos)
        << page;
    // The page carries no UTF-8 byte order mark; its encoding is declared in the head.
    EXPECT_EQ(page.find("\xEF\xBB\xBF"), std::string::npos);
    // The filter selects exactly one row.
    EXPECT_EQ(page.find("in a room"), std::string::npos);
    EXPECT_EQ(page.find("<td>ok</td>"), std::string::npos);
}

TEST_F(HistoryExport, EmptyLogGivesAnEmptyChat)
{
    // None of the three messages passes this filter, so the log is empty for the exporter though
    // the store isn't.
    ASSERT_EQ(log_->SetFilter(2, u"", u"", 0, 0, u"", u""), S_OK);
    ASSERT_EQ(Save(Path("empty.xml")), S_OK);
    EXPECT_NE(ReadExported(Path("empty.xml")).find("version=\"1.1\"><chat/></archive>"), std::string::npos);
    ASSERT_EQ(Save(Path("empty.htm")), S_OK);
    EXPECT_NE(ReadExported(Path("empty.htm")).find("<tbody style=\"vertical-align:top\"></tbody>"), std::string::npos);
}

TEST_F(HistoryExport, NothingIsWrittenUnlessTheWholeLogWasRead)
{
    // The earlier export at the target is the witness: if any case touched the file before its log
    // was read to the end, this text would be gone.
    std::ofstream(Path("old.xml")) << "older export";
    struct Case {
        const char* rule;
        std::function<HRESULT(HistoryExport&)> run;
        bool fails;
    };
    std::vector<std::pair<std::int32_t, std::int32_t>> progress;
    // Cancels at the second of three messages, so the third is never reported.
    auto cancelling = MakeCom<TVxMessageLogPersistentEvent>([&](std::int32_t position, std::int32_t total, WordBool& cancel) {
        progress.emplace_back(position, total);
        if (position == 2)
            cancel = VARIANT_TRUE;
    });
    // The cases run in this order on one fixture and leave their changes behind. Cancelling counts
    // as success, while a lost session or a closed store is a failure.
    const Case cases[] = {
        {"cancelled after two messages", [&](HistoryExport& t) { return t.Save(t.Path("old.xml"), cancelling.Get()); }, false},
        {"the session gone meanwhile", [&](HistoryExport& t) {
             t.login_.Connected = false;
             return t.Save(t.Path("old.xml"));
         }, true},
        {"the store closed by a logout", [&](HistoryExport& t) {
             // Reconnected first, so that the failure comes from the closed store and not from the
             // session. The log pointer is still held and outlives the center; this case has to be
             // last because the center is gone afterwards.
             t.login_.Connected = true;
             t.center_.Reset();
             return t.Save(t.Path("old.xml"));
         }, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Failed(c.run(*this)), c.fails) << c.rule;
        EXPECT_EQ(ReadExported(Path("old.xml")), "older export") << c.rule;
    }
    // Only the first case passes an event, so the later ones add nothing here.
    EXPECT_EQ(progress, (std::vector<std::pair<std::int32_t, std::int32_t>>{{1, 3}, {2, 3}}));
    EXPECT_EQ(fs::directory_iterator(dir_.Path())->path().filename(), "MessageLog");
}

// An export the program did not live to end leaves its partial temporary
// file beside the target: the next export into that folder, whatever its
// name, removes it, and so does the next opening of the store.
TEST_F(HistoryExport, AKilledExportsTemporaryFileGoesAtTheNextExportOrOpening)
{
    const fs::path folder = dir_.Path() / "out";
    const auto exportTo = [&](const char* name) {
        const ComPtr<TVxDataBaseMessageLog2> reader = center_->NewReader(u"o'neil&co@kelvo.local");
        TVxLogExport next(*reader, Utf8ToWide((folder / name).string()), TVxMessageLogWords{});
        // Each step does part of the export; it is finished once Step returns true.
        while (!next.Step()) {
        }
    };
    const auto temporaries = [&] {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder)) {
            // Temporary files start with a dot, so a finished export such as other.xml isn't
            // counted.
            if (entry.path().filename().string().starts_with("."))
                names.push_back(entry.path().filename().string());
        }
        return names;
    };
    struct Case {
        const char* rule;
        std::function<void()> next;
    };
    const Case cases[] = {
        {"the next export into the folder", [&] { exportTo("other.xml"); }},
        {"the next opening of the store", [&] {
             // Released before the new one is made; a single assignment would open the second
             // center on the folder while the first was still alive.
             center_ = nullptr;
             center_ = MakeCom<TVxDataBaseMessageLogCenter>(login_.Host(), (dir_.Path() / "MessageLog").string());
         }},
    };
    for (const Case& c : cases) {
        fs::create_directories(folder);
        // The export begun, then the program killed.
        const pid_t child = fork();
        // Constructing the export is enough to create its temporary file. _exit then ends the
        // child without running destructors, so nothing gets to clean the file up, as when a
        // program is killed.
        if (child == 0) {
            const ComPtr<TVxDataBaseMessageLog2> reader = center_->NewReader(u"o'neil&co@kelvo.local");
            TVxLogExport killed(*reader, Utf8ToWide((folder / "export.xml").string()), TVxMessageLogWords{});
            _exit(0);
        }
        int status = 0;
        // Waiting makes sure the child has ended before the folder is looked at.
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.rule;
        ASSERT_EQ(temporaries().size(), 1u) << c.rule;
        EXPECT_TRUE(temporaries()[0].starts_with(".export.xml.")) << c.rule;
        c.next();
        EXPECT_TRUE(temporaries().empty()) << c.rule;
        // The interrupted export never produced its target, and the clean-up doesn't turn the
        // partial file into one.
        EXPECT_FALSE(fs::exists(folder / "export.xml")) << c.rule;
        fs::remove_all(folder);
    }
}

TEST_F(HistoryExport, OtherExtensionWritesNothing)
{
    // An unknown extension is not an error: the call succeeds and creates no file.
    ASSERT_EQ(Save(Path("log.txt")), S_OK);
    EXPECT_FALSE(fs::exists(Path("log.txt")));
}

} // namespace
