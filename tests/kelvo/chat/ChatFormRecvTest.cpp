// The receive window of the one-to-one frame end to end: recv1 is the user in
// the main window, its frames on a theme page without transfers; recv2 a
// second library instance of its own that sends files over the harness's
// ejabberd. The offer reaches the sender's frame through the router, the
// frame opens the receive window, and Receive (or Resume, for a file left
// unfinished) brings the sender's bytes into the receive folder.
#include "ChatFormFixture.h"

#include "REZAVoz/session/XmppHost.h"
#include "kelvo/core/Folders.h"
#include "kelvo/transfer/FileRecv.h"
#include "kelvo/transfer/FileTransferCenter.h"
#include "support/TempDir.h"

#include "Components/VxComponent/VxChatEngine.h"

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>

#include <algorithm>
#include <filesystem>
#include <fstream>

using namespace vx;
using namespace vx::host;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

const fs::path& PeerModule()
{
    static vxtest::TempDir dir;
    static const fs::path path = dir.Path() / "VxREZAVoz-recv.so";
    return path;
}

std::string Pattern(std::size_t size, unsigned seed)
{
    std::string data(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        data[i] = static_cast<char>((i * 131 + seed + i / 4093) % 251);
    return data;
}

std::string ReadBytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteBytes(const fs::path& path, const std::string& data)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
}

TVxAsynchronousState StateOf(IVxAsynchronous* operation)
{
    TVxAsynchronousState state = VxasUnknown;
    operation->Get_State(&state);
    return state;
}

class ChatFormRecvTest : public vxtest::ChatFormFixture {
protected:
    void TearDown() override
    {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (dynamic_cast<transfer::TfrmFileRecv*>(w))
                w->close();
        form.reset();
        if (peer)
            PumpUntil([] { return false; }, 200ms);
        peer.reset();
        ChatFormFixture::TearDown();
    }
    // recv1 in the main window on a page without transfers (by default the
    // test page that has none of the page functions), recv2 online as a
    // library of its own.
    void LogInBoth(const std::string& page = KELVO_TEST_PAGES "/bare/index.html")
    {
        LogInAs("recv1");
        ChatThemePage = Utf8ToWide(page);
        peer = std::make_unique<vxtest::XmppHost>(PeerModule());
        ASSERT_TRUE(peer->Login(vxtest::XmppHost::Profile("recv2", Server().StartTlsPort())));
        OleCheck(peer->Session()->Send(u"<presence/>"));
        OleCheck(peer->Session()->Get_FileTransfer(files.ReleaseAndGetAddressOf()));
    }
    // recv2 offers the file; the receive window the frame opened for it.
    QPointer<transfer::TfrmFileRecv> Offer(const fs::path& file, ComPtr<IVxAsynchronous>& sending)
    {
        EXPECT_EQ(files->Send(GetOwnFullJID(), Utf8ToWide(file.string()), u"", u"",
                              Utf8ToWide("recv-" + std::to_string(++sids)), sending.ReleaseAndGetAddressOf()),
                  S_OK);
        QPointer<transfer::TfrmFileRecv> window;
        PumpUntil(
            [&] {
                for (QWidget* w : QApplication::topLevelWidgets())
                    if (auto* found = dynamic_cast<transfer::TfrmFileRecv*>(w);
                        found && found->isVisible() && found->Offer() && !found->Receive())
                        window = found;
                return !window.isNull();
            },
            30s);
        return window;
    }
    // In short slices: the transfer's threads move on without waking the loop.
    bool Wait(const std::function<bool()>& done, std::chrono::milliseconds limit = 60s)
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!PumpUntil(done, 20ms))
            if (std::chrono::steady_clock::now() >= end)
                return false;
        return true;
    }

    std::unique_ptr<vxtest::XmppHost> peer;
    ComPtr<IVxXMPPFileTransfer> files;
    const WideString peerJid = Jid("recv2") + u"/kelvo";
    vxtest::TempDir outbox;
    int sids = 0;
};

TEST_F(ChatFormRecvTest, TheReceiveWindowOfAnOfferGetsTheSendersBytesAndContinuesAnUnfinishedFile)
{
    LogInBoth();
    transfer::TVxFileTransferCenter* center = transfer::FileTransferCenter();
    ASSERT_NE(center, nullptr);
    const fs::path folder = fs::path(RecvFilePath).parent_path();

    // A whole file, its name holding characters no file name may hold here.
    const std::string whole = Pattern(3u << 20, 1);
    const fs::path first = outbox.Path() / "plan: v2?.bin";
    WriteBytes(first, whole);
    ComPtr<IVxAsynchronous> sending;
    QPointer<transfer::TfrmFileRecv> window = Offer(first, sending);
    ASSERT_FALSE(window.isNull());
    // The frame the router opened for the sender holds no pending offer.
    auto* frame = dynamic_cast<TfrmChat*>(Router().FindFrame(peerJid));
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->PendingOffers(), 0u);
    EXPECT_EQ(window->lblFrom->text().toStdU16String(), peerJid);
    EXPECT_EQ(window->lblFileUrl->text(), QStringLiteral("plan: v2?.bin"));
    EXPECT_FALSE(window->Resume());
    EXPECT_EQ(window->btnRecv->text(), QStringLiteral("&Receive"));
    EXPECT_EQ(window->RecvFolder(), folder.string());
    Screenshot(*window, "chat-file-receive-offer");

    window->btnRecv->click();
    const fs::path got = folder / "plan_ v2_.bin";
    EXPECT_EQ(window->TargetPath(), got.string());
    ASSERT_TRUE(Wait([&] { return window.isNull() || window->btnOpen->isEnabled() || !boxes.empty(); }));
    ASSERT_FALSE(window.isNull());
    EXPECT_TRUE(boxes.empty()) << boxes.front().toStdString();
    EXPECT_TRUE(window->btnLocate->isEnabled());
    EXPECT_EQ(window->prbProgress->value(), 10000);
    EXPECT_TRUE(ReadBytes(got) == whole);
    EXPECT_EQ(fs::file_size(got), whole.size());
    EXPECT_TRUE(Wait([&] { return StateOf(sending.Get()) == VxasCompleted; }, 20s));
    EXPECT_FALSE(center->Find(u"plan: v2?.bin", peerJid)); // done: no longer unfinished
    Screenshot(*window, "chat-file-receive-done");
    window->btnClose->click();
    EXPECT_TRUE(Wait([&] { return window.isNull(); }, 5s));

    // A file left unfinished under a name of its own: its record and its
    // first part are there; the window resumes into it and the rest follows
    // the part.
    const std::string data = Pattern(5u << 20, 7);
    const fs::path second = outbox.Path() / "image.iso";
    WriteBytes(second, data);
    const fs::path part = folder / "kept" / "image (part).iso";
    const std::size_t kept = (2u << 20) + 12345;
    WriteBytes(part, data.substr(0, kept));
    center->Add(u"image.iso", peerJid, part.string());
    ComPtr<IVxAsynchronous> resumed;
    window = Offer(second, resumed);
    ASSERT_FALSE(window.isNull());
    EXPECT_TRUE(window->Resume());
    EXPECT_EQ(window->btnRecv->text(), QStringLiteral("&Resume"));
    EXPECT_EQ(window->RecvFolder(), part.parent_path().string());
    window->btnRecv->click();
    EXPECT_EQ(window->TargetPath(), part.string());
    ASSERT_TRUE(Wait([&] { return window.isNull() || window->btnOpen->isEnabled() || !boxes.empty(); }));
    ASSERT_FALSE(window.isNull());
    EXPECT_TRUE(boxes.empty()) << boxes.front().toStdString();
    EXPECT_EQ(fs::file_size(part), data.size());
    EXPECT_TRUE(ReadBytes(part) == data);
    EXPECT_TRUE(Wait([&] { return StateOf(resumed.Get()) == VxasCompleted; }, 20s));
    EXPECT_FALSE(center->Find(u"image.iso", peerJid));
    // Nothing else was written into the receive folder.
    std::vector<std::string> names;
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(folder))
        names.push_back(fs::relative(e.path(), folder).string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"kept", "kept/image (part).iso", "plan_ v2_.bin"}));
}

// The shipped theme asks whether it may close but shows no transfers itself:
// the offer still reaches the user in the receive window, and the sender's
// bytes arrive.
TEST_F(ChatFormRecvTest, AnOfferReachesTheUserWithTheShippedThemeWhichShowsNoTransfers)
{
    AddChatViewRoot(QStringLiteral(KELVO_THEMES));
    LogInBoth(KELVO_THEMES "/Default/index.html");
    const std::string data = Pattern((1u << 20) + 77, 3);
    const fs::path file = outbox.Path() / "notes.txt";
    WriteBytes(file, data);
    ComPtr<IVxAsynchronous> sending;
    QPointer<transfer::TfrmFileRecv> window = Offer(file, sending);
    ASSERT_FALSE(window.isNull());
    auto* frame = dynamic_cast<TfrmChat*>(Router().FindFrame(peerJid));
    ASSERT_NE(frame, nullptr);
    ASSERT_TRUE(frame->memRecive->HasScriptMember(QStringLiteral("askCanClose")));
    ASSERT_FALSE(frame->memRecive->HasScriptMember(QStringLiteral("appendFileRecvMessage")));
    EXPECT_EQ(window->lblFrom->text().toStdU16String(), peerJid);
    EXPECT_EQ(window->lblFileUrl->text(), QStringLiteral("notes.txt"));
    Screenshot(*window, "chat-file-receive-shipped-theme");

    window->btnRecv->click();
    const fs::path got = fs::path(RecvFilePath).parent_path() / "notes.txt";
    ASSERT_TRUE(Wait([&] { return window.isNull() || window->btnOpen->isEnabled() || !boxes.empty(); }));
    ASSERT_FALSE(window.isNull());
    EXPECT_TRUE(boxes.empty()) << boxes.front().toStdString();
    EXPECT_TRUE(ReadBytes(got) == data);
    EXPECT_TRUE(Wait([&] { return StateOf(sending.Get()) == VxasCompleted; }, 20s));
}

} // namespace
