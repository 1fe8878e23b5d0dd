// Files between two logins of the library (the plugin loaded twice under two
// file names, each with its own globals) through the harness's ejabberd, over
// real loopback sockets: sizes, ranges, pause, cancel, cut connections, a
// sparse 5 GiB file, and a third account that tries to step in.
#include "REZAVoz/jingle2/net/NetSwitches.h"
#include "REZAVoz/oxel/signals/JabberIQ.h"
#include "REZAVoz/oxel/xml/SecHash.h"
#include "REZAVoz/session/CorePeer.h"
#include "REZAVoz/session/XmppHost.h"
#include "REZAVoz/transfer/StreamHostCatch.h"
#include "REZAVoz/transfer/VxXMPPFileTransfer.h"
#include "REZAVoz/transfer/VxXMPPFileTransferRecv.h"
#include "support/PluginCopy.h"
#include "support/XmppServer.h"
#include "REZAVoz/transfer/TransferTestSupport.h"
#include "REZAVoz/transfer/VxXMPPByteStream.h"
#include "VxInterface/Events/VxXMPPEvent.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace vx;
using namespace vxtest;
using namespace std::chrono_literals;

namespace {

constexpr const char16_t* kReceive = EVENT_XMPP_FILETRANSFER_RECEIVE;

constexpr const char16_t* kReceiveXml = EVENT_XMPP_RECEIVEXML;

class TransferServerTest : public testing::Test {
protected:
    void SetUp() override
    {
        // Has to be set before the logins, whose StartTLS connections check the harness's
        // certificate against this file.
        setenv("SSL_CERT_FILE", server.CaFile().c_str(), 1);
        // Both hooks come before the login so that no event is missed. The proxy test later
        // searches everything Bob received for the stream-host list.
        bob.Hook(kReceive);
        bob.Hook(kReceiveXml);
        ASSERT_TRUE(alice.Login(XmppHost::Profile("xfer1", server.StartTlsPort())));
        ASSERT_TRUE(bob.Login(XmppHost::Profile("xfer2", server.StartTlsPort())));
        OleCheck(alice.Session()->Send(u"<presence/>"));
        OleCheck(bob.Session()->Send(u"<presence/>"));
        OleCheck(alice.Session()->Get_FileTransfer(aliceFiles.ReleaseAndGetAddressOf()));
        OleCheck(bob.Session()->Get_FileTransfer(bobFiles.ReleaseAndGetAddressOf()));
        ASSERT_TRUE(aliceFiles && bobFiles);
    }

    // Alice offers the file to Bob; Bob's offer object when it arrives.
    ComPtr<IVxXMPPFileTransferRecv> Offer(const std::filesystem::path& file, const WideString& sid,
                                          ComPtr<IVxAsynchronous>& sending)
    {
        // Fired events pile up over the whole test, so the wait below is for one more than there
        // were before the send. A fixed count would be met by an earlier offer in tests that offer
        // more than once.
        const std::size_t before = bob.Fired(kReceive).size();
        EXPECT_EQ(aliceFiles->Send(bobJid, Utf8ToWide(file.string()), u"for you", u"", sid,
                                   sending.ReleaseAndGetAddressOf()),
                  S_OK);
        // A missing offer comes back as null, since ASSERT cannot be used in a function that
        // returns a value. Callers therefore check the result before they use it.
        if (!bob.WaitFor(kReceive, before + 1))
            return nullptr;
        const TFired fired = bob.Fired(kReceive).back();
        EXPECT_EQ(fired.wParam.ToString(), aliceJid);
        return fired.lParam.ToInterface<IVxXMPPFileTransferRecv>();
    }

    // Writes a repeated 64 KiB block, cut short at the end. Size 0 still creates an empty file,
    // which the sparse tests then enlarge with resize_file.
    std::filesystem::path MakeFile(const std::string& name, std::size_t size, char seed = 0)
    {
        const auto path = dir.Path() / name;
        std::ofstream out(path, std::ios::binary);
        std::string block(65536, '\0');
        // The values run through all residues of 251 before they repeat, so lost or shifted bytes
        // show up in a comparison. With seed 3 the block starts 3, 134, 14 (265 - 251).
        for (std::size_t i = 0; i < block.size(); ++i)
            block[i] = static_cast<char>((i * 131 + static_cast<std::size_t>(seed)) % 251);
        // The last write takes only what is left: 10485759 bytes are 159 full blocks and one of
        // 65535.
        for (std::size_t done = 0; done < size; done += block.size())
            out.write(block.data(), static_cast<std::streamsize>(std::min(block.size(), size - done)));
        return path;
    }

    const XmppServer& server = XmppServer::Get();
    MessageLoop loop;
    XmppHost alice;
    XmppHost bob{FreshPluginCopy("peer")};
    TempDir dir;
    // Declared after the two hosts, so these references are released before the logins they came
    // from are torn down.
    ComPtr<IVxXMPPFileTransfer> aliceFiles;
    ComPtr<IVxXMPPFileTransfer> bobFiles;
    // Offers go to and come from full JIDs, so the resource is appended to the account's address.
    const WideString aliceJid = Utf8ToWide(server.User("xfer1").jid) + u"/kelvo";
    const WideString bobJid = Utf8ToWide(server.User("xfer2").jid) + u"/kelvo";
};

TEST_F(TransferServerTest, FilesOfEverySizeArriveWholeOverTheLocalStreamHost)
{
    // The sizes cover the empty file, a single byte, both sides of the 10 MiB limit for the hash,
    // and a length that is no multiple of a block.
    for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{10485759}, std::size_t{10485760},
                                   std::size_t{3 * 1048576 + 7}}) {
        SCOPED_TRACE(size);
        const auto source = MakeFile("out-" + std::to_string(size), size, 3);
        ComPtr<IVxAsynchronous> sending;
        auto offer = Offer(source, u"sid-" + Utf8ToWide(std::to_string(size)), sending);
        ASSERT_TRUE(offer);
        WideString name, hash;
        // Starts at -1 so that the empty file's size of 0 is seen to be written by the call.
        std::int64_t offered = -1;
        OleCheck(offer->Get_FileName(&name));
        OleCheck(offer->Get_HashCode(&hash));
        OleCheck(offer->Get_FileSize(&offered));
        EXPECT_EQ(name, Utf8ToWide(source.filename().string()));
        EXPECT_EQ(offered, static_cast<std::int64_t>(size));
        std::ifstream in(source, std::ios::binary);
        // The offer carries an MD5 only below 10 MiB: 10485759 bytes have one, 10485760 bytes an
        // empty string.
        EXPECT_EQ(hash, size < 10485760 ? Utf8ToWide(MD5File(in)) : WideString());

        const auto target = dir.Path() / ("in-" + std::to_string(size));
        ComPtr<IVxAsynchronous> receiving;
        // Offset 0 and length 0 ask for the whole file; a length of zero means up to the end.
        ASSERT_EQ(offer->Accept(Utf8ToWide(target.string()), 0, 0, receiving.ReleaseAndGetAddressOf()), S_OK);
        ASSERT_TRUE(WaitEnd(receiving.Get()));
        ASSERT_TRUE(WaitEnd(sending.Get()));
        EXPECT_EQ(StateOf(sending.Get()), VxasCompleted) << WideToUtf8(ErrorOf(sending.Get()));
        EXPECT_EQ(StateOf(receiving.Get()), VxasCompleted) << WideToUtf8(ErrorOf(receiving.Get()));
        // The last status stays "verify file" even for the file that was offered without a hash.
        EXPECT_EQ(StatusOf(receiving.Get()), u"verify file");
        // 10000 is the full scale. The empty file must reach it too, although its total is 0 and
        // gives nothing to divide by.
        EXPECT_EQ(ProgressOf(receiving.Get()), 10000);
        EXPECT_EQ(MaxOf(receiving.Get()), static_cast<std::int64_t>(size));
        // A cancel that comes after the last byte (the window's close) keeps it.
        EXPECT_EQ(receiving->Cancel(), E_FAIL);
        EXPECT_EQ(sending->Cancel(), E_FAIL);
        EXPECT_EQ(StateOf(receiving.Get()), VxasCompleted);
        EXPECT_EQ(StateOf(sending.Get()), VxasCompleted);
        offer = nullptr;
        EXPECT_TRUE(SameContent(source, target));
    }
}

TEST_F(TransferServerTest, TheServersProxyFromTheServiceCacheIsOfferedAfterTheLocalHost)
{
    // The login's discovery has found the proxy and what it is.
    const WideString proxyJid = Utf8ToWide(server.Proxy65Host());
    // Discovery goes on after the login returns, and an offer made too early could lack the proxy.
    // The loop is pumped until the proxy is listed and its features are known, because an entry
    // without features does not yet say what it is.
    ASSERT_TRUE(PumpPolling(
        [&] {
            ComPtr<IVxXMPPService> proxy;
            ComPtr<IVxWideStringList> features;
            std::int32_t count = 0;
            return alice.Session()->QueryServices(proxyJid, u"", proxy.ReleaseAndGetAddressOf()) == S_OK && proxy &&
                   proxy->Get_Features(features.ReleaseAndGetAddressOf()) == S_OK && features &&
                   features->Get_Count(&count) == S_OK && count > 0;
        },
        10s));
    const auto source = MakeFile("offered.bin", 5000, 1);
    ComPtr<IVxAsynchronous> sending;
    auto offer = Offer(source, u"hosts-1", sending);
    ASSERT_TRUE(offer);
    ComPtr<IVxAsynchronous> receiving;
    ASSERT_EQ(offer->Accept(Utf8ToWide((dir.Path() / "offered-in.bin").string()), 0, 0,
                            receiving.ReleaseAndGetAddressOf()),
              S_OK);
    // Once both ends are done, the stream-host list must have reached Bob, so the recorded XML can
    // be searched without another wait.
    ASSERT_TRUE(WaitEnd(receiving.Get()) && WaitEnd(sending.Get()));
    EXPECT_EQ(StateOf(receiving.Get()), VxasCompleted);
    std::unique_ptr<TXMLTag> list;
    // The last match wins. The blank after the tag name keeps the search from also matching
    // streamhost-used.
    for (const TFired& f : bob.Fired(kReceiveXml))
        if (f.wParam.ToString().find(u"<streamhost ") != WideString::npos)
            list = CreateTagFromXML(f.wParam.ToString());
    ASSERT_TRUE(list);
    const TXMLTagList hosts = list->GetFirstTag(u"query")->QueryTags(u"streamhost");
    ASSERT_EQ(hosts.Count(), 2);
    // The local host is listed first, under the sender's bare JID with a resource of its own, and
    // with priority 0 so that it is tried without delay.
    EXPECT_EQ(hosts.GetTag(0)->GetAttribute(u"jid"), Utf8ToWide(server.User("xfer1").jid) + u"/Address_1");
    EXPECT_EQ(hosts.GetTag(0)->GetAttribute(u"host"), u"127.0.0.1");
    EXPECT_EQ(hosts.GetTag(0)->GetAttribute(u"priority"), u"0");
    EXPECT_EQ(hosts.GetTag(1)->GetAttribute(u"jid"), proxyJid);
    EXPECT_EQ(hosts.GetTag(1)->GetAttribute(u"port"), Utf8ToWide(std::to_string(server.Proxy65Port())));
    // 1000 is also the longest delay ReadOfferedStreamHost gives, so the proxy gets its turn after
    // the direct address.
    EXPECT_EQ(hosts.GetTag(1)->GetAttribute(u"priority"), u"1000");
}

TEST_F(TransferServerTest, AResumeContinuesAFileAndARangeCarriesExactlyItsLength)
{
    const std::size_t size = 1048576 + 333;
    const auto source = MakeFile("resume.bin", size, 9);
    // The first 1000 bytes arrived earlier; an older, longer copy left a tail.
    const auto target = dir.Path() / "resume-in.bin";
    // Starts as a full copy, is then lengthened by 5000 bytes and spoiled from byte 1000 to 5095.
    // Only a transfer that rewrites everything from 1000 on and cuts the tail can make it equal to
    // the source again.
    std::filesystem::copy_file(source, target);
    std::filesystem::resize_file(target, size + 5000);
    {
        // Opening for reading and writing keeps the content; an output stream alone would truncate
        // the file.
        std::fstream spoil(target, std::ios::in | std::ios::out | std::ios::binary);
        spoil.seekp(1000);
        spoil.write(std::string(4096, 'x').data(), 4096);
    }
    ComPtr<IVxAsynchronous> sending;
    auto offer = Offer(source, u"resume-1", sending);
    ASSERT_TRUE(offer);
    ComPtr<IVxAsynchronous> receiving;
    ASSERT_EQ(offer->Accept(Utf8ToWide(target.string()), 1000, 0, receiving.ReleaseAndGetAddressOf()), S_OK);
    ASSERT_TRUE(WaitEnd(receiving.Get()) && WaitEnd(sending.Get()));
    EXPECT_EQ(StateOf(sending.Get()), VxasCompleted);
    EXPECT_EQ(StateOf(receiving.Get()), VxasCompleted);
    // The total counts the part sent and not the file: 1048909 - 1000 = 1047909.
    EXPECT_EQ(MaxOf(sending.Get()), static_cast<std::int64_t>(size - 1000));
    offer = nullptr;
    EXPECT_TRUE(SameContent(source, target)); // mended, and cut to the offered size

    // A range with a length into the host's own stream.
    auto sink = MakeCom<TRecordingStream>();
    // The two operation pointers are reused. Offer and the accept call release the old objects
    // before they store the new ones.
    offer = Offer(source, u"range-1", sending);
    ASSERT_TRUE(offer);
    // Offset 5000 and length 3000, so bytes 5000 to 7999 of the source are expected.
    ASSERT_EQ(offer->AcceptToStream(sink.Get(), 5000, 3000, receiving.ReleaseAndGetAddressOf()), S_OK);
    ASSERT_TRUE(WaitEnd(receiving.Get()) && WaitEnd(sending.Get()));
    EXPECT_EQ(StateOf(sending.Get()), VxasCompleted);
    EXPECT_EQ(StateOf(receiving.Get()), VxasCompleted);
    // The host's stream is positioned at the offset within the file, not at its own beginning.
    EXPECT_EQ(sink->firstPosition, 5000);
    std::ifstream in(source, std::ios::binary);
    std::string expected(3000, '\0');
    in.seekg(5000);
    in.read(expected.data(), 3000);
    EXPECT_EQ(sink->bytes, expected);
}

TEST_F(TransferServerTest, PauseHoldsTheBytesAndStartLetsThemGoOn)
{
    const auto source = dir.Path() / "sparse-256m";
    // Enlarging an empty file gives 256 MiB of zeros that need hardly any disk space, yet are long
    // enough for the transfer to be caught while it runs.
    std::filesystem::resize_file(MakeFile("sparse-256m", 0), std::int64_t{256} << 20);
    auto sink = MakeCom<TRecordingStream>();
    // The sink then only counts the bytes, instead of holding 256 MiB in memory.
    sink->keep = false;
    ComPtr<IVxAsynchronous> sending;
    auto offer = Offer(source, u"pause-1", sending);
    ASSERT_TRUE(offer);
    ComPtr<IVxAsynchronous> receiving;
    ASSERT_EQ(offer->AcceptToStream(sink.Get(), 0, 0, receiving.ReleaseAndGetAddressOf()), S_OK);
    // Pausing works only on a transfer under way, so the test first waits for that state.
    ASSERT_TRUE(PumpPolling([&] { return StateOf(sending.Get()) == VxasProcessing; }, 20s));
    ASSERT_EQ(sending->Paush(), S_OK);
    EXPECT_EQ(StateOf(sending.Get()), VxasPaused);
    EXPECT_EQ(sending->Paush(), E_FAIL); // only from state 2
    // Held: nothing more moves while paused.
    XmppHost::Pump([] { return false; }, 300ms);
    const std::int64_t held = sink->written;
    XmppHost::Pump([] { return false; }, 300ms);
    EXPECT_EQ(sink->written, held);
    // Shows that the pause came in the middle; had the file already been through, the unmoved
    // count would prove nothing.
    EXPECT_LT(held, std::int64_t{256} << 20);
    ASSERT_EQ(sending->Start(), S_OK);
    ASSERT_TRUE(WaitEnd(sending.Get(), 60s) && WaitEnd(receiving.Get(), 60s));
    EXPECT_EQ(StateOf(sending.Get()), VxasCompleted);
    EXPECT_EQ(StateOf(receiving.Get()), VxasCompleted);
    // Pausing may neither lose nor repeat a block, so the count must come out at exactly
    // 268435456.
    EXPECT_EQ(sink->written, std::int64_t{256} << 20);
}

TEST_F(TransferServerTest, APauseOfFifteenSecondsIsAStallTheReceiverReports)
{
    const auto source = dir.Path() / "sparse-stall";
    std::filesystem::resize_file(MakeFile("sparse-stall", 0), std::int64_t{256} << 20);
    auto sink = MakeCom<TRecordingStream>();
    sink->keep = false;
    ComPtr<IVxAsynchronous> sending;
    auto offer = Offer(source, u"stall-1", sending);
    ASSERT_TRUE(offer);
    ComPtr<IVxAsynchronous> receiving;
    ASSERT_EQ(offer->AcceptToStream(sink.Get(), 0, 0, receiving.ReleaseAndGetAddressOf()), S_OK);
    ASSERT_TRUE(PumpPolling([&] { return StateOf(sending.Get()) == VxasProcessing; }, 20s));
    ASSERT_EQ(sending->Paush(), S_OK);
    // Taken right after the pause, so the fifteen seconds run from there and include the time
    // spent waiting for the receiver to give up.
    const auto resumeAt = std::chrono::steady_clock::now() + 15s;
    // The receiver waits for bytes no longer than its read time-out: it gives up
    // on its own, saying why, while the sender still pauses.
    ASSERT_TRUE(WaitEnd(receiving.Get(), 30s));
    EXPECT_EQ(StateOf(receiving.Get()), VxasFaild);
    // The receiver's limit is ten seconds, so it ends about five before the sender resumes. The
    // text has to name the stall and not a general failure.
    EXPECT_EQ(ErrorOf(receiving.Get()), u"the peer stalled: nothing arrived for 10 seconds");
    EXPECT_LT(sink->written, std::int64_t{256} << 20);
    // The sender goes on after fifteen seconds and fails: nobody reads any more.
    XmppHost::Pump([] { return false; }, std::chrono::duration_cast<std::chrono::milliseconds>(
                                              resumeAt - std::chrono::steady_clock::now()));
    // The receiver's end does not reach a paused sender. It notices only when it writes again
    // after Start.
    EXPECT_EQ(StateOf(sending.Get()), VxasPaused);
    ASSERT_EQ(sending->Start(), S_OK);
    ASSERT_TRUE(WaitEnd(sending.Get(), 60s));
    EXPECT_EQ(StateOf(sending.Get()), VxasFaild);
    // Only the presence of a text is checked, because the wording may depend on how the broken
    // connection shows itself.
    EXPECT_FALSE(ErrorOf(sending.Get()).empty());
}

TEST_F(TransferServerTest, AFileThatShrinksWhileSendingFailsOnBothEnds)
{
    const auto source = dir.Path() / "shrinking";
    std::filesystem::resize_file(MakeFile("shrinking", 0), std::int64_t{256} << 20);
    auto sink = MakeCom<TRecordingStream>();
    sink->keep = false;
    ComPtr<IVxAsynchronous> sending;
    auto offer = Offer(source, u"shrink-1", sending);
    ASSERT_TRUE(offer);
    ComPtr<IVxAsynchronous> receiving;
    ASSERT_EQ(offer->AcceptToStream(sink.Get(), 0, 0, receiving.ReleaseAndGetAddressOf()), S_OK);
    ASSERT_TRUE(PumpPolling([&] { return StateOf(sending.Get()) == VxasProcessing; }, 20s));
    // The pause stops the sender short of the end, which leaves time to cut the file before the
    // rest is read.
    ASSERT_EQ(sending->Paush(), S_OK);
    // Cut under the paused sender: its next read finds the end. The block
    // under way when the pause came may find it first and end the transfer:
    // then it cannot be started again, and keeps its end.
    std::filesystem::resize_file(source, 1);
    const HRESULT started = sending->Start();
    // E_FAIL is accepted only together with the failed state. A refused start on a transfer that
    // had not ended would still fail the test.
    EXPECT_TRUE(started == S_OK || (started == E_FAIL && StateOf(sending.Get()) == VxasFaild)) << started;
    ASSERT_TRUE(WaitEnd(sending.Get(), 60s));
    ASSERT_TRUE(WaitEnd(receiving.Get(), 60s));
    EXPECT_EQ(StateOf(sending.Get()), VxasFaild);
    EXPECT_EQ(ErrorOf(sending.Get()), u"file ended early");
    // The receiver cannot know why the bytes stopped, but it must not take a short stream for a
    // complete file.
    EXPECT_EQ(StateOf(receiving.Get()), VxasFaild);
    EXPECT_LT(sink->written, std::int64_t{256} << 20);
    // Neither end starts again, pauses or cancels: each keeps what ended it.
    for (IVxAsynchronous* ended : {sending.Get(), receiving.Get()}) {
        // A finished transfer refuses all three calls, and none of them may change its state or
        // its status text.
        EXPECT_EQ(ended->Start(), E_FAIL);
        EXPECT_EQ(ended->Paush(), E_FAIL);
        EXPECT_EQ(ended->Cancel(), E_FAIL);
        EXPECT_EQ(StateOf(ended), VxasFaild);
        EXPECT_EQ(StatusOf(ended), u"Faild");
    }
    EXPECT_EQ(ErrorOf(sending.Get()), u"file ended early");
    // The progress stays where the transfer broke off and is not filled up at the end.
    EXPECT_LT(ProgressOf(receiving.Get()), 10000);
}

TEST_F(TransferServerTest, ACancelOnEitherSideEndsTheOtherInFailure)
{
    const auto source = dir.Path() / "sparse-1g";
    // At 1 GiB the transfer cannot plausibly be over before the cancel comes. The file is sparse
    // and serves both rounds.
    std::filesystem::resize_file(MakeFile("sparse-1g", 0), std::int64_t{1} << 30);
    for (const bool receiverCancels : {true, false}) {
        SCOPED_TRACE(receiverCancels ? "the receiver cancels" : "the sender cancels");
        auto sink = MakeCom<TRecordingStream>();
        sink->keep = false;
        ComPtr<IVxAsynchronous> sending;
        auto offer = Offer(source, receiverCancels ? u"cancel-r" : u"cancel-s", sending);
        ASSERT_TRUE(offer);
        ComPtr<IVxAsynchronous> receiving;
        ASSERT_EQ(offer->AcceptToStream(sink.Get(), 0, 0, receiving.ReleaseAndGetAddressOf()), S_OK);
        // Waits for real bytes, so that the cancel meets an open stream and not the negotiation
        // before it.
        ASSERT_TRUE(PumpPolling([&] { return sink->written > 0; }, 20s));
        IVxAsynchronous* canceller = receiverCancels ? receiving.Get() : sending.Get();
        IVxAsynchronous* other = receiverCancels ? sending.Get() : receiving.Get();
        ASSERT_EQ(canceller->Cancel(), S_OK);
        // The canceller's own state is checked at once, without pumping the loop: Cancel sets it
        // before it returns.
        EXPECT_EQ(StateOf(canceller), VxasCanced);
        ASSERT_TRUE(WaitEnd(other, 30s));
        EXPECT_EQ(StateOf(other), VxasFaild);
        EXPECT_FALSE(ErrorOf(other).empty());
        // The failure at the other end must not turn the canceller's state from cancelled into
        // failed.
        EXPECT_EQ(StateOf(canceller), VxasCanced);
        EXPECT_LT(sink->written, std::int64_t{1} << 30);
        // A cancel after either end has come changes neither.
        const WideString error = ErrorOf(other);
        EXPECT_EQ(other->Cancel(), E_FAIL);
        EXPECT_EQ(canceller->Cancel(), E_FAIL);
        EXPECT_EQ(StateOf(other), VxasFaild);
        EXPECT_EQ(ErrorOf(other), error);
        EXPECT_EQ(StateOf(canceller), VxasCanced);
    }
}

TEST_F(TransferServerTest, ARangeNearTheEndOfASparseFiveGiBFile)
{
    // 5368709120 bytes, more than 32 bits can hold, so an offset or size narrowed anywhere on the
    // way would show.
    const std::int64_t size = std::int64_t{5} << 30;
    const auto source = MakeFile("sparse-5g", 0);
    std::filesystem::resize_file(source, static_cast<std::uintmax_t>(size));
    const std::int64_t offset = size - 100000;
    const std::string marker = "the end is near";
    {
        // Input mode is needed along with output, as opening for output alone would cut the file
        // back to nothing. The marker is written 100000 bytes before the end; what follows stays
        // zero.
        std::fstream out(source, std::ios::in | std::ios::out | std::ios::binary);
        out.seekp(offset);
        out.write(marker.data(), static_cast<std::streamsize>(marker.size()));
    }
    ComPtr<IVxAsynchronous> sending;
    auto offer = Offer(source, u"big-1", sending);
    ASSERT_TRUE(offer);
    std::int64_t offered = 0;
    std::int32_t offered32 = 0;
    WideString hash;
    OleCheck(offer->Get_FileSize(&offered));
    OleCheck(offer->Get_FileSize32(&offered32));
    OleCheck(offer->Get_HashCode(&hash));
    EXPECT_EQ(offered, size);
    // The 32-bit getter returns the low half of the size: 5368709120 - 4294967296 = 1073741824.
    EXPECT_EQ(offered32, static_cast<std::int32_t>(static_cast<std::uint32_t>(size)));
    EXPECT_TRUE(hash.empty());
    auto sink = MakeCom<TRecordingStream>();
    ComPtr<IVxAsynchronous> receiving;
    // 65536 of the last 100000 bytes are asked for, so the range ends inside the file and the
    // length has to stop the transfer.
    ASSERT_EQ(offer->AcceptToStream(sink.Get(), offset, 65536, receiving.ReleaseAndGetAddressOf()), S_OK);
    ASSERT_TRUE(WaitEnd(receiving.Get()) && WaitEnd(sending.Get()));
    EXPECT_EQ(StateOf(sending.Get()), VxasCompleted) << WideToUtf8(ErrorOf(sending.Get()));
    EXPECT_EQ(StateOf(receiving.Get()), VxasCompleted) << WideToUtf8(ErrorOf(receiving.Get()));
    EXPECT_EQ(MaxOf(sending.Get()), 65536);
    EXPECT_EQ(sink->firstPosition, offset);
    // The size is asserted first so that the marker is only looked for in a range that came whole.
    ASSERT_EQ(sink->bytes.size(), 65536u);
    EXPECT_EQ(sink->bytes.substr(0, marker.size()), marker);
    // Past the offered end: refused before anything is sent.
    offer = Offer(source, u"big-2", sending);
    ASSERT_TRUE(offer);
    // Starting 10 bytes before the end and asking for 11 passes it by one.
    EXPECT_EQ(offer->AcceptToStream(sink.Get(), size - 10, 11, receiving.ReleaseAndGetAddressOf()),
              MakeHResult(0x8004A1B9));
    // The refused accept leaves the offer open, so it can still be declined, and the sender learns
    // of that.
    OleCheck(offer->Deny());
    ASSERT_TRUE(WaitEnd(sending.Get()));
    EXPECT_EQ(ErrorOf(sending.Get()), u"Declined");
}

TEST_F(TransferServerTest, AThirdAccountCanNeitherRedirectAStreamNorStartAPublishedFile)
{
    CorePeer carol("xfer3", "kelvo");
    // Counts connections on a port of its own. A single one would mean that Bob had followed the
    // forged list.
    TCountingListener trap;
    const auto source = MakeFile("mine.bin", 200000, 5);
    ComPtr<IVxAsynchronous> sending;
    auto offer = Offer(source, u"live-sid", sending);
    // From here on the session id is known to both ends, and the forged request names exactly this
    // id. What differs is its sender, which the server stamps as Carol.
    ASSERT_TRUE(offer);
    // Carol offers Bob her own stream host for the live sid, before and after he accepts.
    const WideString forged = u"<iq type='set' id='forged' to='" + bobJid +
                              u"'><query xmlns='http://jabber.org/protocol/bytestreams' sid='live-sid'>"
                              u"<streamhost jid='trap@kelvo.test' host='127.0.0.1' port='" +
                              Utf8ToWide(std::to_string(trap.Port())) + u"' priority='0'/></query></iq>";
    carol.Send(forged);
    const auto target = dir.Path() / "mine-in.bin";
    ComPtr<IVxAsynchronous> receiving;
    ASSERT_EQ(offer->Accept(Utf8ToWide(target.string()), 0, 0, receiving.ReleaseAndGetAddressOf()), S_OK);
    // Sent a second time because Bob's object now waits for a stream-host list, a different state
    // from that of the unanswered offer.
    carol.Send(forged);
    ASSERT_TRUE(WaitEnd(receiving.Get()) && WaitEnd(sending.Get()));
    EXPECT_EQ(StateOf(receiving.Get()), VxasCompleted);
    // The transfer completing is not enough: Bob must not even have tried Carol's address.
    EXPECT_EQ(trap.Accepted(), 0);
    offer = nullptr;
    EXPECT_TRUE(SameContent(source, target));

    // Alice publishes a file to Bob; Carol's start request is refused, Bob's starts it.
    OleCheck(aliceFiles->Publish(Utf8ToWide(server.User("xfer2").jid), Utf8ToWide(source.string()), u"c",
                                 u"application/octet-stream", u"pub-7"));
    // Stays null until the callback runs. A call without a tag stores a tag named "none", so that
    // the pump below ends and the type check fails, instead of the wait running out.
    std::unique_ptr<TXMLTag> answer;
    auto request = std::make_unique<TJabberIQ>(
        carol.js, 5,
        TSignalMethod<TSignalEvent>([&](const std::string&, TXMLTag* tag) {
            answer = tag ? std::make_unique<TXMLTag>(*tag) : std::make_unique<TXMLTag>(u"none");
        }),
        carol.js.generateID());
    request->iqType = u"get";
    request->toJid = aliceJid;
    // The query element the request was built with is replaced by a sipub start element, and qTag
    // is pointed at the new one so that the id lands there.
    request->RemoveTag(request->qTag);
    request->qTag = request->AddTagNS(u"start", u"http://jabber.org/protocol/sipub");
    request->qTag->setAttribute(u"id", u"pub-7");
    // The request is moved into Send, so the test must not touch it afterwards; the answer comes
    // through the callback.
    TJabberIQ::Send(std::move(request));
    ASSERT_TRUE(XmppHost::Pump([&] { return answer != nullptr; }, 10s));
    EXPECT_EQ(answer->GetAttribute(u"type"), u"error");
    // The refusal sits inside the returned start element and carries the code 405.
    EXPECT_EQ(answer->QueryXPData(u"/iq/start/error@code"), u"405");

    const std::size_t before = bob.Fired(kReceive).size();
    // Starts as false so that the true below must have been written by Request.
    WordBool started = VARIANT_FALSE;
    ASSERT_EQ(bobFiles->Request(aliceJid, u"pub-7", &started), S_OK);
    EXPECT_EQ(started, VARIANT_TRUE);
    ASSERT_TRUE(bob.WaitFor(kReceive, before + 1));
    auto published = bob.Fired(kReceive).back().lParam.ToInterface<IVxXMPPFileTransferRecv>();
    WideString sid;
    OleCheck(published->Get_SessionID(&sid));
    // The published id becomes the session id of the offer that follows, which ties the offer to
    // the request.
    EXPECT_EQ(sid, u"pub-7");
    // Declined so that no offer is left open when the fixture is torn down.
    OleCheck(published->Deny());
}

TEST_F(TransferServerTest, OfferedNamesReachTheHostAsPlainBaseNames)
{
    CorePeer carol("xfer3", "names");
    struct Case {
        const char16_t* offered; // as written in the offer's XML
        const char16_t* name;
    };
    // Tab and line feed are written as character references because an XML parser turns raw ones
    // in an attribute into blanks. They arrive as real control characters, and these are what has
    // to be dropped.
    const Case cases[] = {
        {u"../x", u"x"}, {u"/abs/x", u"x"}, {u"a\\b", u"b"}, {u"..", u"file"},
        {u"", u"file"},  {u"a&#9;b&#10;c", u"abc"},
    };
    // The count before the first offer. Raising it by one in each round makes the wait match the
    // offer just sent.
    std::size_t seen = bob.Fired(kReceive).size();
    int offers = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(WideToUtf8(c.offered));
        // Each offer its own (a repeated id and session is a replay, not offered again).
        const WideString n = Utf8ToWide(std::to_string(++offers));
        carol.Send(u"<iq type='set' id='n" + n + u"' to='" + bobJid + u"'><si xmlns='http://jabber.org/protocol/si' id='n" + n + u"' "
                   u"profile='http://jabber.org/protocol/si/profile/file-transfer'>"
                   u"<file xmlns='http://jabber.org/protocol/si/profile/file-transfer' name='" +
                   WideString(c.offered) + u"' size='3'/></si></iq>");
        ASSERT_TRUE(bob.WaitFor(kReceive, ++seen));
        auto offer = bob.Fired(kReceive).back().lParam.ToInterface<IVxXMPPFileTransferRecv>();
        ASSERT_TRUE(offer);
        WideString name;
        OleCheck(offer->Get_FileName(&name));
        EXPECT_EQ(name, c.name);
    }
}

TEST_F(TransferServerTest, APartIsAskedForOnlyOfASenderThatCanSendOne)
{
    CorePeer carol("xfer3", "ranges");
    std::vector<WideString> answers;
    // Collects Carol's positive answers as text, so that the element sent back to her can be
    // compared as written.
    carol.js.RegisterCallback("/packet/iq[@type=\"result\"]/si",
                              {[&](const std::string&, TXMLTag* tag) { answers.push_back(tag->XML()); }});
    struct Case {
        const char16_t* inFile; // inside the offer's file element
        bool ranged;
    };
    const Case cases[] = {{u"", false}, {u"<range/>", true}};
    std::size_t seen = bob.Fired(kReceive).size();
    int offers = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(WideToUtf8(c.inFile));
        const WideString n = Utf8ToWide(std::to_string(++offers));
        carol.Send(u"<iq type='set' id='r" + n + u"' to='" + bobJid + u"'><si xmlns='http://jabber.org/protocol/si' id='r" + n + u"' "
                   u"profile='http://jabber.org/protocol/si/profile/file-transfer'>"
                   u"<file xmlns='http://jabber.org/protocol/si/profile/file-transfer' name='part.bin' size='30000'>" +
                   WideString(c.inFile) + u"</file></si></iq>");
        ASSERT_TRUE(bob.WaitFor(kReceive, ++seen));
        auto offer = bob.Fired(kReceive).back().lParam.ToInterface<IVxXMPPFileTransferRecv>();
        ASSERT_TRUE(offer);
        const auto range = offer.As<IVxFileOfferRange>();
        ASSERT_TRUE(range);
        // Preset to the opposite of what is expected, so a call that left it untouched would fail
        // the check.
        bool ranged = !c.ranged;
        OleCheck(range->Get_Ranged(&ranged));
        EXPECT_EQ(ranged, c.ranged);
        // A sender that cannot send a part would send the whole file from its
        // start: no part is asked of it.
        auto sink = MakeCom<TRecordingStream>();
        ComPtr<IVxAsynchronous> receiving;
        // The part starts at 20480 of 30000 bytes. Without a range element in the offer it is
        // refused at the call itself.
        EXPECT_EQ(offer->AcceptToStream(sink.Get(), 20480, 0, receiving.ReleaseAndGetAddressOf()),
                  c.ranged ? S_OK : XMPP_E_INVALID_ARGUMENT);
        // Carol never opens a stream, so an accepted transfer is cancelled here instead of being
        // left to wait. The result does not matter.
        if (receiving)
            (void)receiving->Cancel();
        if (c.ranged) {
            // The part asked for is in the answer's file element.
            ASSERT_TRUE(PumpPolling([&] { return !answers.empty(); }, 10s));
            // The length of zero is left out of the range element; only the offset is sent, which
            // asks for everything after it.
            EXPECT_NE(answers.back().find(u"<file xmlns=\"http://jabber.org/protocol/si/profile/file-transfer\">"
                                          u"<range offset=\"20480\"/></file>"),
                      WideString::npos)
                << WideToUtf8(answers.back());
        }
    }
}

// The transfer objects of this program on two core sessions, with the local
// addresses switched off: the only stream host offered is the server's proxy65.
class ProxyRoadTest : public testing::Test {
protected:
    void SetUp() override
    {
        // An empty list leaves no address under which a local stream host could be offered, so the
        // proxy is the only road.
        NetSwitches::SetLocalAddresses(std::vector<std::string>{});
        const WideString proxy = Utf8ToWide(server.Proxy65Host());
        // The lambda holds its own copy of the name, because it is called long after SetUp has
        // returned.
        SetProxyServiceSource([proxy] { return std::vector<WideString>{proxy}; });
        ClearStreamHost();
        // Stands in for the plugin's handling of offers: the receiving object is filled by hand
        // with the sender, the packet id to answer, the session id and the size, which are what
        // this test needs for Accept.
        bob.js.RegisterCallback(
            "/packet/iq[@type=\"set\"]/si[@profile=\"http://jabber.org/protocol/si/profile/file-transfer\"]",
            {[this](const std::string&, TXMLTag* tag) {
                auto offer = MakeCom<TVxXMPPFileTransferRecv>(bob.js);
                offer->FFromJID = tag->GetAttribute(u"from");
                offer->FPacketID = tag->GetAttribute(u"id");
                const TXMLTag* si = tag->GetFirstTag(u"si");
                offer->FSessionID = si->GetAttribute(u"id");
                offer->FFileSize = std::stoll(WideToUtf8(si->GetFirstTag(u"file")->GetAttribute(u"size")));
                offers.push_back(offer);
            }});
        // Only records the list, to show later which stream hosts were offered.
        bob.js.RegisterCallback(
            "/packet/iq[@type=\"set\"]/query[@xmlns=\"http://jabber.org/protocol/bytestreams\"]",
            {[this](const std::string&, TXMLTag* tag) { lists.push_back(tag->XML()); }});
    }
    void TearDown() override
    {
        ClearStreamHost();
        // The proxy source and the address switch are set outside the fixture's own members, so
        // without this they would reach into later tests of the same program.
        SetProxyServiceSource(nullptr);
        NetSwitches::Reset();
    }

    const XmppServer& server = XmppServer::Get();
    MessageLoop loop;
    CorePeer alice{"xfer1", "proxy"};
    CorePeer bob{"xfer2", "proxy"};
    // Declared after the peers, so the offers, which were made on Bob's session, are released
    // before it is.
    std::vector<ComPtr<TVxXMPPFileTransferRecv>> offers;
    std::vector<WideString> lists;
    TempDir dir;
};

TEST_F(ProxyRoadTest, FilesTravelThroughTheServersProxy)
{
    auto files = MakeCom<TVxXMPPFileTransfer>(alice.js);
    for (const std::size_t size : {std::size_t{1}, std::size_t{3 * 1048576 + 7}}) {
        SCOPED_TRACE(size);
        const auto source = dir.Path() / ("proxy-" + std::to_string(size));
        {
            // The inner block closes the file, and so flushes it, before its size and content are
            // read for the offer.
            std::ofstream out(source, std::ios::binary);
            for (std::size_t i = 0; i < size; ++i)
                out.put(static_cast<char>(i * 7 % 253));
        }
        // The offers of both rounds stay in the vector, so a new one shows as growth beyond this
        // count.
        const std::size_t before = offers.size();
        ComPtr<IVxAsynchronous> sending;
        // Both rounds use the same session id. This works because the first transfer has ended at
        // both sides before the second is offered.
        ASSERT_EQ(files->Send(bob.FullJid(), Utf8ToWide(source.string()), u"", u"", u"proxy-sid",
                              sending.ReleaseAndGetAddressOf()),
                  S_OK);
        ASSERT_TRUE(PumpPolling([&] { return offers.size() > before; }, 10s));
        const auto target = dir.Path() / ("proxy-in-" + std::to_string(size));
        ComPtr<IVxAsynchronous> receiving;
        ASSERT_EQ(offers.back()->Accept(Utf8ToWide(target.string()), 0, 0, receiving.ReleaseAndGetAddressOf()), S_OK);
        ASSERT_TRUE(WaitEnd(receiving.Get()) && WaitEnd(sending.Get()));
        EXPECT_EQ(StateOf(sending.Get()), VxasCompleted) << WideToUtf8(ErrorOf(sending.Get()));
        EXPECT_EQ(StateOf(receiving.Get()), VxasCompleted) << WideToUtf8(ErrorOf(receiving.Get()));
        // Clears the reference but keeps the slot, so the size of the vector still counts the
        // offers for the next round.
        offers.back() = nullptr;
        EXPECT_TRUE(SameContent(source, target));
        ASSERT_FALSE(lists.empty());
        const auto list = CreateTagFromXML(lists.back());
        const TXMLTagList hosts = list->GetFirstTag(u"query")->QueryTags(u"streamhost");
        // Exactly one host, the proxy: the transfer above cannot have used a direct connection
        // from the offered list.
        ASSERT_EQ(hosts.Count(), 1);
        EXPECT_EQ(hosts.GetTag(0)->GetAttribute(u"jid"), Utf8ToWide(server.Proxy65Host()));
    }
}

} // namespace
