// The file page's rows on Qt's offscreen platform over a bus of their own:
// sending and receiving rows, continuing an unfinished transfer, the "File in
// use" question, save as, speed samples and the notices a transfer leaves.
#include "kelvo/GuiTestApp.h"
#include "TransferDoubles.h"
#include "VxCommon/VxEventDispatch.h"
#include "kelvo/core/Folders.h"
#include "kelvo/transfer/FileSession.h"
#include "kelvo/transfer/TransferNotice.h"
#include "support/TempDir.h"

#include <QCoreApplication>
#include <QLabel>
#include <QProgressBar>

#include "Components/VxComponent/VxClickLabel.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

using namespace vx;
using namespace vx::transfer;
using vxtest::FakeFileSession;

namespace {

namespace fs = std::filesystem;

// Rows are driven as the program would drive them: a test adds a fake session to the list, then
// fires events on a private bus and looks at the row, the centre, the notices in the program's
// pool and the recorded tab changes. The receive folder, the centre and the link key are global,
// so TearDown puts them back.
class FileSessionTest : public testing::Test {
protected:
    void SetUp() override
    {
        vxtest::GuiApp();
        // The trailing slash matters, since tests append file names directly to this string.
        host::RecvFilePath = (dir.Path() / "RecvFiles").string() + "/";
        // The order fixes the indexes used by the helpers below: 0 is progress, 1 is terminate, 2
        // is complete.
        for (const char16_t* path : {u"/event/xmpp/jingle/file/progress/change",
                                     u"/event/xmpp/jingle/session/terminate", u"/event/xmpp/jingle/file/complete"}) {
            std::int32_t handle = 0;
            bus->RegisterEvent(path, &handle);
            events.push_back(handle);
        }
        center = std::make_unique<TVxFileTransferCenter>(TVxTransferListStore{});
        SetFileTransferCenter(center.get());
        SetNoticeLinkKey(std::string(32, 'k'));
        list = std::make_unique<TfrmFileTransfer>(nullptr, program.Host(), bus.Get());
        // Keeps each call in order, repeated values included, so tests can tell a second show from
        // no call at all.
        list->ShowTab = [this](bool visible) { tab.push_back(visible); };
    }
    void TearDown() override
    {
        // The list goes first, then deletions still queued are carried out while the centre is
        // registered; after that the globals are cleared.
        list.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        SetFileTransferCenter(nullptr);
        SetNoticeLinkKey({});
        host::RecvFilePath.clear();
    }

    void Fire(int which, const Variant& w, const Variant& l)
    {
        Variant result;
        bus->FireEvent(events[which], w, l, &result, VARIANT_TRUE);
    }
    // The first cast picks the file session interface, so the IDispatch pointer handed to the
    // event is the one belonging to that interface.
    static Variant Param(FakeFileSession* s)
    {
        return Variant(static_cast<IDispatch*>(static_cast<IVxJingleFileSession*>(s)));
    }
    // Progress and completion carry the session object in the first argument.
    void Progress(FakeFileSession* s) { Fire(0, Param(s), Variant(s->Progress)); }
    // Unlike the other two, this passes the Sid as text, so sessions alive together need different
    // ones.
    void Terminate(FakeFileSession* s) { Fire(1, Variant(0), Variant(s->Sid)); }
    // The flag is set before the event fires, so the row already finds a finished session while
    // handling it.
    void Complete(FakeFileSession* s) { s->Complete = true, Fire(2, Param(s), Variant()); }

    // An initiator equal to the peer's Jid makes the row a receiving one; tests of sending set it
    // to the program's own address instead.
    ComPtr<FakeFileSession> Incoming(const WideString& name = u"report.txt")
    {
        auto s = MakeCom<FakeFileSession>();
        s->Name = name;
        s->Initiator = s->Jid;
        return s;
    }
    TfrmFileSession* Row(FakeFileSession* s) { return list->AddSession(s); }
    static std::string Path(const WideString& init) { return WideToUtf8(init); }

    vxtest::TempDir dir;
    vxtest::FakeProgram program;
    ComPtr<TVxEventDispatch> bus = MakeCom<TVxEventDispatch>();
    std::vector<std::int32_t> events;
    std::unique_ptr<TVxFileTransferCenter> center;
    std::unique_ptr<TfrmFileTransfer> list;
    std::vector<bool> tab;
};

// A sending row needs no click: adding it starts the session and hides the accept and save links.
TEST_F(FileSessionTest, ASendingRowStartsAtOnceAndReportsTheEndOnce)
{
    auto s = MakeCom<FakeFileSession>();
    s->Initiator = program.OwnFull;
    TfrmFileSession* row = Row(s.Get());
    EXPECT_EQ(s->Starts, 1);
    EXPECT_TRUE(row->Sending());
    EXPECT_EQ(row->lblType->text(), "Send file:");
    EXPECT_TRUE(row->lblAccept->isHidden());
    EXPECT_TRUE(row->lblSaveAs->isHidden());
    EXPECT_EQ(row->lblFileSize->text(), "9.8K");
    EXPECT_EQ(row->height(), TfrmFileSession::RowHeight);
    EXPECT_EQ(tab, std::vector<bool>{true});

    // Completion followed by the session's end must leave a single notice and no row.
    Complete(s.Get());
    Terminate(s.Get());
    ASSERT_EQ(program.Pool.size(), 1u);
    const auto& notice = program.Pool[0];
    EXPECT_TRUE(notice.outgoing);
    EXPECT_EQ(notice.message->From, program.OwnFull);
    EXPECT_EQ(notice.message->To, u"peer@kelvo.local/pc");
    EXPECT_EQ(notice.message->HtmlBody, u"<div class=\"messagesystext\">report.txt&nbsp;&nbsp;Send complete.</div>");
    EXPECT_EQ(notice.message->Body, u"Send file complete.");
    EXPECT_EQ(list->RowCount(), 0);
    EXPECT_EQ(tab, (std::vector<bool>{true, false}));

    // The end may come before the completion's own event: still one success.
    auto late = MakeCom<FakeFileSession>();
    // The flag is already set when terminate arrives, so the end counts as a success, and the
    // completion event that follows must not add a third notice.
    late->Initiator = program.OwnFull, late->Sid = u"sid2", late->Complete = true;
    Row(late.Get());
    Terminate(late.Get());
    Complete(late.Get());
    ASSERT_EQ(program.Pool.size(), 2u);
    EXPECT_EQ(program.Pool[1].message->Body, u"Send file complete.");
}

TEST_F(FileSessionTest, TwoRowsOneTabAndAnotherSessionsEventsChangeNothing)
{
    auto a = Incoming(u"a.txt");
    auto b = Incoming(u"b.txt");
    b->Sid = u"sid2";
    TfrmFileSession* rowA = Row(a.Get());
    Row(b.Get());
    EXPECT_NE(list->Rows()[0]->objectName(), list->Rows()[1]->objectName());
    EXPECT_TRUE(list->Rows()[0]->objectName().startsWith('F'));
    // Both rows listen on the same bus, so the event for b also reaches the list that holds rowA;
    // rowA's bar has to stay at zero.
    b->Progress = 5000;
    Progress(b.Get());
    EXPECT_EQ(rowA->prbFile->value(), 0);
    Terminate(b.Get());
    EXPECT_EQ(list->RowCount(), 1);
    EXPECT_EQ(list->Rows()[0], rowA);
    // The tab is shown once for each row added, and ending b doesn't hide it because rowA remains.
    EXPECT_EQ(tab, (std::vector<bool>{true, true}));
}

TEST_F(FileSessionTest, AcceptingReceivesIntoTheReceiveFolderAndRecordsTheTransfer)
{
    auto s = Incoming(u"../../evil.txt");
    fs::create_directories(host::RecvFilePath);
    // Occupies the plain name, so the receive has to move to evil_1.txt. The "../../" of the
    // offered name must not lead out of the receive folder, though the record is still found under
    // the full offered name.
    std::ofstream(host::RecvFilePath + "evil.txt") << "older";
    TfrmFileSession* row = Row(s.Get());
    EXPECT_EQ(s->Starts, 0);
    EXPECT_EQ(row->lblType->text(), "Recv file:");
    EXPECT_EQ(row->lblAccept->Caption(), "Accept");
    row->lblAcceptClick();
    ASSERT_EQ(s->Inits.size(), 1u);
    const std::string target = Path(s->Inits[0]);
    // Taking the parent of the folder string just drops its trailing slash, which makes both sides
    // comparable.
    EXPECT_EQ(fs::path(target).parent_path(), fs::path(host::RecvFilePath).parent_path());
    EXPECT_EQ(fs::path(target).filename(), "evil_1.txt");
    EXPECT_EQ(s->Starts, 1);
    EXPECT_TRUE(row->lblAccept->isHidden());
    EXPECT_TRUE(IsTransferFileInUse(target));
    ASSERT_TRUE(center->Find(u"../../evil.txt", s->Jid));
    EXPECT_EQ(center->Find(u"../../evil.txt", s->Jid)->LocalPath, target);

    // Cut off: a failure notice, the record stays for a later offer.
    Terminate(s.Get());
    // The in-use mark ends with the session; if it stayed, the next offer would not be able to
    // continue into this file.
    EXPECT_FALSE(IsTransferFileInUse(target));
    ASSERT_EQ(program.Pool.size(), 1u);
    EXPECT_FALSE(program.Pool[0].outgoing);
    EXPECT_EQ(program.Pool[0].message->From, s->Jid);
    EXPECT_EQ(program.Pool[0].message->To, program.OwnFull);
    EXPECT_EQ(program.Pool[0].message->HtmlBody,
              u"<div class=\"messagesystext\">../../evil.txt&nbsp;&nbsp;Recv faild.</div>");
    EXPECT_TRUE(center->Find(u"../../evil.txt", s->Jid));

    // The next offer of the same file continues into the same file, and its
    // completion removes the record and leaves the links.
    auto again = Incoming(u"../../evil.txt");
    // The record is found by file name and peer, so a new Sid does not stop the offer from being
    // recognised.
    again->Sid = u"sid2";
    TfrmFileSession* next = Row(again.Get());
    EXPECT_EQ(next->lblAccept->Caption(), "Continue");
    next->lblAcceptClick();
    ASSERT_EQ(again->Inits.size(), 1u);
    EXPECT_EQ(Path(again->Inits[0]), target);
    Complete(again.Get());
    EXPECT_FALSE(center->Find(u"../../evil.txt", s->Jid));
    ASSERT_EQ(program.Pool.size(), 2u);
    EXPECT_NE(program.Pool[1].message->HtmlBody.find(
                  u"Recv complete.</div><br/><a href=\"kelvo-file:open?path="),
              WideString::npos);
    EXPECT_EQ(program.Pool[1].message->Body, u"Recv file complete.");
}

// "Continue" goes on only into a leftover that can be the start of the file
// offered: one of the offered size's file (when the record knows it) and no
// longer than the offer. Any other leftover stays as it is, and the file
// comes from its start under a free name beside it.
TEST_F(FileSessionTest, ALeftoverIsContinuedOnlyWhenItCanBeTheOfferedFilesStart)
{
    struct Case {
        const char* name;
        std::int64_t recorded; // the offered size the record holds, -1 none (an older record)
        std::size_t leftover;
        bool continues;
    };
    // The offer is 5,000 bytes in each case. A record of 7,000 rules out a 3,000-byte leftover
    // although it would fit, while -1 leaves just the length to decide: 3,000 continues, 6,000
    // does not. Equal length still counts as continuing.
    const Case cases[] = {
        {"shorter", 5000, 3000, true},
        {"equal", 5000, 5000, true},
        {"longer", 5000, 6000, false},
        {"another file of that name", 7000, 3000, false},
        {"an older record, shorter", -1, 3000, true},
        {"an older record, longer", -1, 6000, false},
    };
    fs::create_directories(host::RecvFilePath);
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A separate name per case, part1.bin and so on, keeps the files and records of earlier
        // cases out of the way.
        const std::string name = "part" + std::to_string(++n) + ".bin";
        const std::string leftover = host::RecvFilePath + name;
        std::ofstream(leftover, std::ios::binary) << std::string(c.leftover, 'o');
        center->Add(Utf8ToWide(name), u"peer@kelvo.local/pc", leftover, c.recorded);
        auto s = Incoming(Utf8ToWide(name));
        s->Size = 5000;
        TfrmFileSession* row = Row(s.Get());
        EXPECT_EQ(row->lblAccept->Caption(), c.continues ? "Continue" : "Accept");
        row->lblAcceptClick();
        ASSERT_EQ(s->Inits.size(), 1u);
        const std::string target = Path(s->Inits[0]);
        if (c.continues) {
            EXPECT_EQ(target, leftover);
        } else {
            EXPECT_NE(target, leftover);
            EXPECT_EQ(fs::path(target).parent_path(), fs::path(leftover).parent_path());
            // The new target must be a name not yet taken, and accepting alone has not put a file
            // there.
            EXPECT_FALSE(fs::exists(target));
        }
        EXPECT_EQ(fs::file_size(leftover), c.leftover); // the leftover is never cut or replaced
        // The record now names the file written, with the size offered.
        const auto record = center->Find(Utf8ToWide(name), u"peer@kelvo.local/pc");
        ASSERT_TRUE(record);
        EXPECT_EQ(record->LocalPath, target);
        // Holds even where the record began with 7,000 or with no size, so the next offer is
        // compared with the size offered last.
        EXPECT_EQ(record->FileSize, 5000);
        // Ends the receive before the next case begins.
        Terminate(s.Get());
    }
}

TEST_F(FileSessionTest, AFileInUseIsAskedAboutAndRefusingCancels)
{
    const std::string busy = (dir.Path() / "busy.bin").string();
    std::ofstream(busy) << "part";
    // Marks the file as being written for the whole test, so both passes meet a busy target.
    TVxFileWriteMark writing(busy);
    for (const bool answer : {false, true}) {
        SCOPED_TRACE(answer);
        // Added anew in each pass, so both start from a record that points at the busy file. The
        // caption is nevertheless "Accept", as a file in use can't be continued.
        center->Add(u"busy.bin", u"peer@kelvo.local/pc", busy);
        auto s = Incoming(u"busy.bin");
        TfrmFileSession* row = Row(s.Get());
        EXPECT_EQ(row->lblAccept->Caption(), "Accept");
        program.Answers = {answer};
        program.Questions.clear();
        row->lblAcceptClick();
        EXPECT_EQ(program.Questions, std::vector<WideString>{u"File in use, continue transfer?"});
        if (!answer) {
            // Refusing ends the session itself and no path is ever handed to it.
            EXPECT_EQ(s->Terminates, 1);
            EXPECT_TRUE(s->Inits.empty());
        } else {
            ASSERT_EQ(s->Inits.size(), 1u);
            // Agreeing does not write into the busy file: the transfer gets another name in the
            // same folder, which here is the record's folder and not the receive folder.
            EXPECT_NE(Path(s->Inits[0]), busy);
            EXPECT_EQ(fs::path(Path(s->Inits[0])).parent_path(), dir.Path());
            EXPECT_EQ(s->Terminates, 0);
        }
    }
}

TEST_F(FileSessionTest, SaveAsAppendsTheExtensionAndReplacesTheChosenFile)
{
    auto s = Incoming(u"notes.txt");
    TfrmFileSession* row = Row(s.Get());
    // No answer means the dialog was cancelled: the session gets no path and the row can still be
    // accepted.
    program.SaveAnswer.reset();
    row->lblSaveAsClick();
    ASSERT_EQ(program.SaveAsks.size(), 1u);
    EXPECT_EQ(program.SaveAsks[0].name, "notes.txt");
    EXPECT_EQ(program.SaveAsks[0].filter, "*.txt");
    EXPECT_TRUE(program.SaveAsks[0].prompt);
    EXPECT_TRUE(s->Inits.empty());
    EXPECT_FALSE(row->lblAccept->isHidden());

    // Chosen without an extension, so the offered name's ".txt" is appended and the existing
    // mine.txt becomes the real target.
    const std::string chosen = (dir.Path() / "mine").string();
    std::ofstream(chosen + ".txt") << "old";
    program.SaveAnswer = chosen;
    row->lblSaveAsClick();
    ASSERT_EQ(s->Inits.size(), 1u);
    EXPECT_EQ(Path(s->Inits[0]), chosen + ".txt");
    // The old file is removed when the choice is taken, before any data arrives, so nothing of it
    // can end up in the new one.
    EXPECT_FALSE(fs::exists(chosen + ".txt"));
    EXPECT_EQ(center->Find(u"notes.txt", s->Jid)->LocalPath, chosen + ".txt");

    // A name without an extension gives no pattern to filter by, so all files are shown.
    auto bare = Incoming(u"README");
    Row(bare.Get())->lblSaveAsClick();
    EXPECT_EQ(program.SaveAsks.back().filter, "*.*");
}

TEST_F(FileSessionTest, SpeedIsSampledAtMostEveryTwoSecondsOfSessionTime)
{
    auto s = Incoming();
    s->Size = 1000000;
    TfrmFileSession* row = Row(s.Get());
    struct Step {
        std::int32_t progress, used;
        std::int64_t transferred;
        const char* speed;
    };
    // Progress is in ten-thousandths of the size: 100 of 10,000 shows 9.8K of 976.6K even while
    // the transferred count is 0. The sample at 2,500 ms gives 80,000 B/s, shown as 78.1K/S. At
    // 4,000 ms just 1,500 ms have passed, so the text stays. At 5,000 ms it is 300,000 bytes in
    // 2,500 ms, or 117.2K/S.
    const Step steps[] = {
        {100, 0, 0, "Speed: 0.0B/S    9.8K/976.6K"},          // not started: 0
        {500, 1000, 50000, "Speed: 0.0B/S    9.8K/976.6K"},   // within 2 s: the bar only
        {2000, 2500, 200000, "Speed: 78.1K/S    195.3K/976.6K"}, // 200000 B in 2.5 s
        {3000, 4000, 300000, "Speed: 78.1K/S    195.3K/976.6K"},
        {5000, 5000, 500000, "Speed: 117.2K/S    488.3K/976.6K"}, // 300000 B in 2.5 s
    };
    for (const Step& step : steps) {
        s->Progress = step.progress, s->Used = step.used, s->Transferred = step.transferred;
        Progress(s.Get());
        // The bar follows each event, including those that leave the speed text alone.
        EXPECT_EQ(row->prbFile->value(), step.progress);
        EXPECT_EQ(row->lblSpeed->text().toStdString(), step.speed);
    }
    // Runs just when the variable names a folder; it adds a sending row so the picture shows both
    // kinds.
    if (const char* shots = std::getenv("KELVO_SCREENSHOT_DIR")) {
        auto out = MakeCom<FakeFileSession>();
        out->Initiator = program.OwnFull, out->Sid = u"sid3", out->Name = u"slides.pdf";
        Row(out.Get());
        list->resize(220, 260);
        list->show();
        list->grab().save(QString::fromLocal8Bit(shots) + QStringLiteral("/file-page.png"));
    }
}

TEST_F(FileSessionTest, NoticesAreDroppedWhileDisconnectedAndAReceiveWithoutARecordReportsNothing)
{
    auto s = Incoming();
    Row(s.Get());
    // This offer was never accepted, so no record was made. The program is still connected here,
    // which shows that the missing record alone keeps the notice away.
    Terminate(s.Get());
    EXPECT_TRUE(program.Pool.empty());
    program.Connected = false;
    auto out = MakeCom<FakeFileSession>();
    // A sending row has started by itself and so would have a failure to report; the lost
    // connection is what keeps the pool empty.
    out->Initiator = program.OwnFull;
    out->Sid = u"sid9";
    Row(out.Get());
    Terminate(out.Get());
    EXPECT_TRUE(program.Pool.empty());
}

} // namespace
