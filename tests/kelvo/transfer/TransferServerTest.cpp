// The transfer panels between two accounts through the harness's ejabberd:
// each side a library instance of its own (its own bus) under the program's
// Qt loop, with rows and receive windows as the chat windows make them.
#include "REZAVoz/session/XmppHost.h"
#include "TransferDoubles.h"
#include "kelvo/GuiTestApp.h"
#include "kelvo/core/Folders.h"
#include "kelvo/core/QtLoopBackend.h"
#include "kelvo/transfer/FileRecv.h"
#include "kelvo/transfer/FileSession.h"
#include "kelvo/transfer/TransferNotice.h"
#include "platform/loop/MessageLoop.h"
#include "support/PluginCopy.h"
#include "support/TempDir.h"
#include "support/XmppServer.h"

#include "Components/VxComponent/VxClickLabel.h"
#include "VxInterface/Events/VxXMPPEvent.h"

#include <QPointer>
#include <QPushButton>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <utility>

using namespace vx;
using namespace vx::transfer;
using namespace std::chrono_literals;

namespace {

namespace fs = std::filesystem;

// Runs real transfers from alice to bob and checks what each side is left with: the bytes on disk,
// the notices in the fake programs' pools and the records in the transfer center. A test makes a
// file, sends the offer, picks it up from the events hooked on bob's host, hands it to a row or a
// receive window and clicks through it. Waiting goes through Pump, which turns the message loop
// until a condition holds or time runs out. The center, the receive folder and the link key are
// process-wide settings, so what SetUp installs TearDown has to take back.
constexpr const char16_t* kInitiate = EVENT_XMPP_JINGLE_SESSION_INITIATE;
constexpr const char16_t* kOffer = EVENT_XMPP_FILETRANSFER_RECEIVE;

bool SameContent(const fs::path& a, const fs::path& b)
{
    // One error code serves both calls, and a later success may clear an earlier failure. That is
    // still caught: a failed call returns the largest uintmax_t, which differs from the other
    // file's real size, and if both fail the sizes agree but ec is set.
    std::error_code ec;
    if (fs::file_size(a, ec) != fs::file_size(b, ec) || ec)
        return false;
    std::ifstream x(a, std::ios::binary), y(b, std::ios::binary);
    std::string p(1 << 20, '\0'), q(1 << 20, '\0');
    // Compares in steps of 1 MiB. The last read comes up short and ends the loop, so gcount, not
    // the buffer size, says how many bytes count; behind them the buffers still hold the previous
    // step's data.
    while (x && y) {
        x.read(p.data(), static_cast<std::streamsize>(p.size()));
        y.read(q.data(), static_cast<std::streamsize>(q.size()));
        if (x.gcount() != y.gcount() || p.compare(0, static_cast<std::size_t>(x.gcount()), q, 0,
                                                  static_cast<std::size_t>(y.gcount())) != 0)
            return false;
    }
    return true;
}

class TransferServerTest : public testing::Test {
protected:
    // A failed login assertion leaves SetUp early and the test body is skipped, but TearDown still
    // runs, so it has to cope with lists that were never made.
    void SetUp() override
    {
        // OpenSSL reads its default CA file from this variable, so it has to be set before either
        // account logs in on the STARTTLS port.
        setenv("SSL_CERT_FILE", server.CaFile().c_str(), 1);
        host::RecvFilePath = (dir.Path() / "RecvFiles").string() + "/";
        center = std::make_unique<TVxFileTransferCenter>(TVxTransferListStore{});
        // The global gets a bare pointer while the fixture keeps ownership; TearDown clears it
        // before the center is destroyed.
        SetFileTransferCenter(center.get());
        // A fixed key of 32 characters, in place before any notice is made, so that a test can
        // read a notice's link back with ReadNoticeLink.
        SetNoticeLinkKey(std::string(32, 'k'));
        alice = std::make_unique<vxtest::XmppHost>();
        bob = std::make_unique<vxtest::XmppHost>(vxtest::FreshPluginCopy("ftx"));
        // Hooked before login, so no offer can arrive unrecorded. The tests count these events to
        // tell a new offer from earlier ones.
        bob->Hook(kInitiate);
        bob->Hook(kOffer);
        ASSERT_TRUE(alice->Login(vxtest::XmppHost::Profile("ftx1", server.StartTlsPort())));
        ASSERT_TRUE(bob->Login(vxtest::XmppHost::Profile("ftx2", server.StartTlsPort())));
        OleCheck(alice->Session()->Send(u"<presence/>"));
        OleCheck(bob->Session()->Send(u"<presence/>"));
        aliceSide.OwnFull = aliceJid;
        bobSide.OwnFull = bobJid;
        aliceList = std::make_unique<TfrmFileTransfer>(nullptr, aliceSide.Host(), alice->Bus());
        bobList = std::make_unique<TfrmFileTransfer>(nullptr, bobSide.Host(), bob->Bus());
    }
    // The order matters: the rows go while the hosts whose buses they were given still exist, then
    // the loop turns for 100 ms so that work already queued can run, and only then do the hosts
    // go. The condition is never true, so this Pump always uses up its limit.
    void TearDown() override
    {
        cancelOnProgress = nullptr;
        aliceList.reset();
        bobList.reset();
        Pump([] { return false; }, 100ms);
        alice.reset();
        bob.reset();
        SetFileTransferCenter(nullptr);
        SetNoticeLinkKey({});
        host::RecvFilePath.clear();
    }
    // In short slices: transfer threads change state without waking the loop.
    static bool Pump(const std::function<bool()>& done, std::chrono::milliseconds limit = 40s)
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        // The deadline is looked at only after a slice that ended without success, so even a limit
        // already used up gets one slice, and a wait can overrun its limit by about 20 ms.
        while (!MessageLoop::Current()->PumpUntil(done, 20ms))
            if (std::chrono::steady_clock::now() >= end)
                return false;
        return true;
    }
    // Fills the file with copies of one 64 KiB block whose bytes run 7, 138, 18 and so on,
    // repeating after 251. A size of 70000 is written as 65536 and then 4464 bytes. The stream
    // closes on return, so the whole file is on disk before a caller offers it.
    fs::path MakeFile(const std::string& name, std::size_t size)
    {
        const fs::path path = dir.Path() / "out" / name;
        fs::create_directories(path.parent_path());
        std::ofstream out(path, std::ios::binary);
        std::string block(65536, '\0');
        for (std::size_t i = 0; i < block.size(); ++i)
            block[i] = static_cast<char>((i * 131 + 7) % 251);
        for (std::size_t done = 0; done < size; done += block.size())
            out.write(block.data(), static_cast<std::streamsize>(std::min(block.size(), size - done)));
        return path;
    }
    // Alice offers the file over a Jingle file session; her row and bob's.
    std::pair<TfrmFileSession*, TfrmFileSession*> SendJingle(const fs::path& file)
    {
        ComPtr<IVxJingleManager> manager;
        OleCheck(alice->Session()->Get_JingleManager(manager.ReleaseAndGetAddressOf()));
        ComPtr<IVxJingleSession> session;
        OleCheck(manager->New(bobJid, XMPPJstFile, session.ReleaseAndGetAddressOf()));
        const ComPtr<IVxJingleFileSession> files = session.As<IVxJingleFileSession>();
        OleCheck(files->Init(Utf8ToWide(file.string())));
        // Counted before the row is added, so an initiate that fires during AddSession is not
        // missed. Waiting for one more than before, instead of for the first, lets a test send
        // several offers.
        const std::size_t before = bob->Fired(kInitiate).size();
        TfrmFileSession* sending = aliceList->AddSession(files.Get());
        // On a timeout bob's half of the pair is null, and callers have to assert on it before
        // using the row.
        if (!bob->WaitFor(kInitiate, before + 1, 20s))
            return {sending, nullptr};
        const auto offered = bob->Fired(kInitiate).back().lParam.ToInterface<IVxJingleFileSession>();
        return {sending, bobList->AddSession(offered.Get())};
    }

    const vxtest::XmppServer& server = vxtest::XmppServer::Get();
    QApplication& app = vxtest::GuiApp();
    // The loop is built from the backend, so the backend has to be declared first; members are
    // also destroyed in reverse, which lets it outlast the loop.
    host::TQtLoopBackend backend;
    MessageLoop loop{backend};
    vxtest::TempDir dir;
    std::unique_ptr<TVxFileTransferCenter> center;
    std::unique_ptr<vxtest::XmppHost> alice, bob;
    // Declared ahead of the lists, which are built from these objects' Host(), so they are
    // destroyed after them.
    vxtest::FakeProgram aliceSide, bobSide;
    std::unique_ptr<TfrmFileTransfer> aliceList, bobList;
    // Bob cancels this row once bytes arrive.
    TfrmFileSession* cancelOnProgress = nullptr;
    // Full JIDs, resource included. Offers are addressed to bobJid, while aliceJid is the sender
    // in bob's notices and part of the key under which the center finds a record.
    const WideString aliceJid = Utf8ToWide(server.User("ftx1").jid) + u"/kelvo";
    const WideString bobJid = Utf8ToWide(server.User("ftx2").jid) + u"/kelvo";
};

TEST_F(TransferServerTest, AJingleFileArrivesAndACutOneContinuesIntoTheSameFile)
{
    // A whole file: sent at once, accepted, notices on both sides.
    const fs::path small = MakeFile("<b>x';alert(1)<b>.txt", 70000);
    auto [sending, receiving] = SendJingle(small);
    ASSERT_TRUE(sending);
    ASSERT_TRUE(receiving);
    EXPECT_TRUE(sending->Sending());
    EXPECT_EQ(receiving->lblAccept->Caption(), "Accept");
    receiving->lblAcceptClick();
    // Rows leave the lists on success and on failure alike, so empty lists only say that both
    // sides are done; the notices checked afterwards say how it ended.
    ASSERT_TRUE(Pump([&] { return aliceList->RowCount() == 0 && bobList->RowCount() == 0; }));
    // In the saved name each angle bracket has become an underscore, while the quote, the
    // semicolon and the parentheses stay as they were offered.
    const fs::path got = fs::path(host::RecvFilePath) / "_b_x';alert(1)_b_.txt";
    EXPECT_TRUE(SameContent(got, small));
    ASSERT_EQ(aliceSide.Pool.size(), 1u);
    EXPECT_TRUE(aliceSide.Pool[0].outgoing);
    EXPECT_EQ(aliceSide.Pool[0].message->Body, u"Send file complete.");
    ASSERT_EQ(bobSide.Pool.size(), 1u);
    EXPECT_EQ(bobSide.Pool[0].message->From, aliceJid);
    EXPECT_EQ(bobSide.Pool[0].message->Body, u"Recv file complete.");
    // The peer's file name is text in the notice; the links carry the received file's path.
    const WideString& html = bobSide.Pool[0].message->HtmlBody;
    EXPECT_EQ(html.find(u"<b>"), WideString::npos);
    // The double semicolon is right: the first ends the entity for the quote, the second belongs
    // to the file name itself.
    EXPECT_NE(html.find(u"&lt;b&gt;x&#39;;alert(1)&lt;b&gt;.txt&nbsp;&nbsp;Recv complete."), WideString::npos);
    const std::size_t href = html.find(u"<a href=\"");
    ASSERT_NE(href, WideString::npos) << WideToUtf8(html);
    // The opening text of the link is 9 characters long, so the address starts at href + 9 and
    // runs up to the next double quote.
    const WideString url = html.substr(href + 9, html.find(u'"', href + 9) - href - 9);
    std::string address = WideToUtf8(url);
    // The address was escaped to stand in an HTML attribute; ReadNoticeLink wants it with plain
    // ampersands.
    for (std::size_t at; (at = address.find("&amp;")) != std::string::npos;)
        address.replace(at, 5, "&");
    const auto link = ReadNoticeLink(address);
    ASSERT_TRUE(link) << address;
    EXPECT_EQ(link->Path, got.string());
    // A record is looked up by the name as offered, not by the name on disk. A completed transfer
    // leaves none behind.
    EXPECT_FALSE(center->Find(u"<b>x';alert(1)<b>.txt", aliceJid));

    // A large one, cancelled by bob once bytes arrive: the record stays, and
    // the next offer continues into the same file.
    const fs::path large = MakeFile("large.bin", 128u << 20);
    TfrmFileSession* in = SendJingle(large).second;
    ASSERT_TRUE(in);
    // The exchange empties the pointer before the click, so further progress events, even ones
    // raised by the click itself, cancel nothing. The hook stays in place during the continued
    // transfer, where the pointer is null and it does nothing.
    bob->Hook(u"/event/xmpp/jingle/file/progress/change", [this](const Variant&, Variant*) {
        if (TfrmFileSession* row = std::exchange(cancelOnProgress, nullptr))
            row->lblCancelClick();
    });
    // Set before the accept, so that the very first progress event already finds the row.
    cancelOnProgress = in;
    in->lblAcceptClick();
    ASSERT_TRUE(Pump([&] { return aliceList->RowCount() == 0 && bobList->RowCount() == 0; }));
    const fs::path part = fs::path(host::RecvFilePath) / "large.bin";
    const auto cut = static_cast<std::int64_t>(fs::file_size(part));
    ASSERT_GT(cut, 0);
    ASSERT_LT(cut, static_cast<std::int64_t>(fs::file_size(large)));
    ASSERT_TRUE(center->Find(u"large.bin", aliceJid));
    EXPECT_EQ(bobSide.Pool.back().message->Body, u"Recv file failed.");
    EXPECT_EQ(aliceSide.Pool.back().message->Body, u"Send file failed.");

    TfrmFileSession* next = SendJingle(large).second;
    ASSERT_TRUE(next);
    // The caption differs from the first offer's "Accept" because the center still holds a record
    // for this name and sender.
    EXPECT_EQ(next->lblAccept->Caption(), "Continue");
    next->lblAcceptClick();
    // From what is on disk: the cancelled session's thread may still have
    // written the block it held after its row went.
    std::int64_t offset = -1;
    // Starting from -1 makes the next check fail if the call leaves the offset untouched.
    next->Session()->Get_RangeOffset(&offset);
    EXPECT_GE(offset, cut);
    EXPECT_LT(offset, static_cast<std::int64_t>(fs::file_size(large)));
    ASSERT_TRUE(Pump([&] { return aliceList->RowCount() == 0 && bobList->RowCount() == 0; }, 120s));
    // Compares the path that was cut short, so a continuation written under another name would
    // show up here as a size mismatch.
    EXPECT_TRUE(SameContent(part, large));
    EXPECT_FALSE(center->Find(u"large.bin", aliceJid));
    EXPECT_EQ(bobSide.Pool.back().message->Body, u"Recv file complete.");
}

TEST_F(TransferServerTest, AStreamInitiationOfferIsReceivedResumedAndDenied)
{
    ComPtr<IVxXMPPFileTransfer> files;
    OleCheck(alice->Session()->Get_FileTransfer(files.ReleaseAndGetAddressOf()));
    // Sends a file and returns the newest offer bob received. The caller keeps the sender's
    // operation in `sending`, which is how the test later sees how alice's side ended.
    const auto offer = [&](const fs::path& file, const WideString& sid, ComPtr<IVxAsynchronous>& sending) {
        const std::size_t before = bob->Fired(kOffer).size();
        EXPECT_EQ(files->Send(bobJid, Utf8ToWide(file.string()), u"", u"", sid, sending.ReleaseAndGetAddressOf()),
                  S_OK);
        EXPECT_TRUE(bob->WaitFor(kOffer, before + 1, 20s));
        return bob->Fired(kOffer).back().lParam.ToInterface<IVxXMPPFileTransferRecv>();
    };
    // Resume mode and folder are set before the offer is handed over. The QPointer turns null
    // should the form be deleted, and in these tests a click on btnClose is the last use of each
    // form.
    const auto open = [&](IVxXMPPFileTransferRecv* o, bool resume) {
        auto* form = new TfrmFileRecv(nullptr, bobSide.Host());
        form->SetResume(resume);
        form->SetRecvFolder((dir.Path() / "si").string());
        form->SetOffer(o);
        form->show();
        return QPointer<TfrmFileRecv>(form);
    };
    // If Get_State writes nothing the answer is VxasUnknown, which none of the waits below accepts
    // as an end.
    const auto state = [](IVxAsynchronous* op) {
        TVxAsynchronousState s = VxasUnknown;
        op->Get_State(&s);
        return s;
    };
    const fs::path source = MakeFile("si.bin", 128u << 20);
    const fs::path target = dir.Path() / "si" / "si.bin";

    // Closing while bytes move stops the receive; the sender fails, the record stays.
    ComPtr<IVxAsynchronous> first;
    QPointer<TfrmFileRecv> form = open(offer(source, u"si-1", first).Get(), false);
    form->btnRecv->click();
    ASSERT_TRUE(form->Receive());
    // The condition calls the window's timer handler itself, so progress does not depend on the
    // timer's own interval.
    ASSERT_TRUE(Pump([&] {
        form->timCheckTimer();
        return fs::exists(target) && fs::file_size(target) > 0;
    }));
    form->btnClose->click();
    // Waits for either end state, so a transfer that wrongly completes fails the next check at
    // once instead of running into the timeout.
    ASSERT_TRUE(Pump([&] { return state(first.Get()) == VxasFaild || state(first.Get()) == VxasCompleted; }, 30s));
    EXPECT_EQ(state(first.Get()), VxasFaild);
    ASSERT_TRUE(center->Find(u"si.bin", aliceJid));
    const auto cut = fs::file_size(target);
    ASSERT_LT(cut, fs::file_size(source));

    // The next offer resumes at the file's size and completes; its record goes.
    ComPtr<IVxAsynchronous> second;
    form = open(offer(source, u"si-2", second).Get(), true);
    EXPECT_EQ(form->btnRecv->text(), "&Resume");
    form->btnRecv->click();
    // Stops on a reported error as well as on success; the check on Errors then tells which it
    // was.
    ASSERT_TRUE(Pump([&] {
        form->timCheckTimer();
        return form->btnOpen->isEnabled() || !bobSide.Errors.empty();
    }, 60s));
    EXPECT_TRUE(bobSide.Errors.empty());
    EXPECT_TRUE(SameContent(target, source));
    EXPECT_FALSE(center->Find(u"si.bin", aliceJid));
    EXPECT_FALSE(form->timCheck.isActive());
    form->btnClose->click();

    // Closing an offer nobody took refuses it: the sender ends in failure.
    ComPtr<IVxAsynchronous> third;
    form = open(offer(source, u"si-3", third).Get(), false);
    form->btnClose->click();
    EXPECT_TRUE(Pump([&] { return state(third.Get()) == VxasFaild; }, 20s));
}

// A resumed receive whose file was replaced by a link to another of the
// user's files: the window says why it cannot write, and the other file
// keeps its bytes.
TEST_F(TransferServerTest, AResumeIntoALinkIsRefusedAndTheLinksTargetIsKept)
{
    ComPtr<IVxXMPPFileTransfer> files;
    OleCheck(alice->Session()->Get_FileTransfer(files.ReleaseAndGetAddressOf()));
    const fs::path source = MakeFile("linked.bin", 4096);
    const fs::path folder = dir.Path() / "si";
    // The window has not run yet, so the folder is made by hand for the link to be waiting in it.
    fs::create_directories(folder);
    const fs::path mine = dir.Path() / "notes.txt";
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // anything can touch the link.
    std::ofstream(mine, std::ios::binary) << "the user's notes";
    fs::create_symlink(mine, folder / "linked.bin");

    ComPtr<IVxAsynchronous> sending;
    const std::size_t before = bob->Fired(kOffer).size();
    ASSERT_EQ(files->Send(bobJid, Utf8ToWide(source.string()), u"", u"", u"si-link", sending.ReleaseAndGetAddressOf()),
              S_OK);
    ASSERT_TRUE(bob->WaitFor(kOffer, before + 1, 20s)) << "no offer came";
    const auto offer = bob->Fired(kOffer).back().lParam.ToInterface<IVxXMPPFileTransferRecv>();
    QPointer<TfrmFileRecv> form = new TfrmFileRecv(nullptr, bobSide.Host());
    form->SetResume(true);
    form->SetRecvFolder(folder.string());
    form->SetOffer(offer.Get());
    form->show();
    form->btnRecv->click();
    // Nothing pumps the loop between the click and this check: the refusal has to be reported
    // within the click itself.
    ASSERT_EQ(bobSide.Errors.size(), 1u);
    EXPECT_NE(bobSide.Errors[0].second.find(u"it is a link, and a write never follows one"), WideString::npos)
        << WideToUtf8(bobSide.Errors[0].second);
    EXPECT_FALSE(form->Receive());
    // The link must also survive: replacing it with a regular file would spare the notes but still
    // fail here.
    EXPECT_TRUE(fs::is_symlink(folder / "linked.bin"));
    std::ifstream in(mine, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "the user's notes");
    form->btnClose->click();
}

} // namespace
