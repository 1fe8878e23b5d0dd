// Throughput of one file transfer over loopback, directly through the local
// stream host and through the harness's proxy65, into a discarding stream and
// file to file, with the CPU time (user + system) per MB of the sending and
// the receiving process. The receiver runs in a child process so that each
// side's CPU is its own. Starts a throw-away ejabberd (tests/harness) unless
// KELVO_XMPP_HARNESS names a running one. Run by hand; not part of CTest.
#include "REZAVoz/jingle2/net/NetSwitches.h"
#include "REZAVoz/oxel/session/JabberSession.h"
#include "REZAVoz/session/CorePeer.h"
#include "REZAVoz/transfer/StreamHostCatch.h"
#include "REZAVoz/transfer/TransferTestSupport.h"
#include "REZAVoz/transfer/VxXMPPFileTransfer.h"
#include "REZAVoz/transfer/VxXMPPFileTransferRecv.h"
#include "VxCommon/VxStream.h"
#include "support/TempDir.h"
#include "support/XmppServer.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

using namespace vx;
using namespace vxtest;

namespace {

// Sizes both the source file and the heading that main prints.
constexpr std::int64_t kSize = std::int64_t{1} << 30; // 1 GiB

// Crosses the pipe as raw bytes, which works because both ends are forks of one program and share
// its layout. Keep it trivially copyable: a string or pointer member would be meaningless in the
// other process.
struct Figures {
    double seconds = 0;
    double cpu = 0; // user + system
    std::int64_t bytes = 0;
    int state = 0;
};

// Counts all threads of the calling process but not its children, so worker threads are included
// and the other side of the transfer is not. The total runs from process start, so callers
// subtract an earlier reading.
double CpuSeconds()
{
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    // Whole seconds and microseconds are summed apart: 1.7 s user and 0.6 s system give 1 +
    // 1,300,000 / 1e6 = 2.3.
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The receiving process: accepts the first offer into a discarding stream or
// a file and reports its figures through the pipe.
[[noreturn]] void Receiver(int report, bool toFile, const std::filesystem::path& folder)
{
    MessageLoop loop;
    Figures f;
    try {
        CorePeer bob("xfer2", "bench");
        ComPtr<TVxXMPPFileTransferRecv> offer;
        // Registered before the ready byte goes out, so the sender cannot make its offer before a
        // handler exists. The handler only fills in the offer; it is accepted after the pump below
        // returns.
        bob.js.RegisterCallback(
            "/packet/iq[@type=\"set\"]/si[@profile=\"http://jabber.org/protocol/si/profile/file-transfer\"]",
            {[&](const std::string&, TXMLTag* tag) {
                offer = MakeCom<TVxXMPPFileTransferRecv>(bob.js);
                offer->FFromJID = tag->GetAttribute(u"from");
                offer->FPacketID = tag->GetAttribute(u"id");
                const TXMLTag* si = tag->GetFirstTag(u"si");
                offer->FSessionID = si->GetAttribute(u"id");
                offer->FFileSize = std::stoll(WideToUtf8(si->GetFirstTag(u"file")->GetAttribute(u"size")));
            }});
        const char ready = 1;
        (void)!::write(report, &ready, 1);
        // With no offer in 60 seconds the child ends without writing figures, and the parent's
        // second read meets end of file.
        if (!PumpPolling([&] { return offer != nullptr; }, std::chrono::seconds(60)))
            std::_Exit(2);
        // Both clocks start once the offer is here: login and the wait for the sender are left
        // out, while setting up the byte stream counts.
        const double cpu0 = CpuSeconds();
        const auto t0 = std::chrono::steady_clock::now();
        ComPtr<IVxAsynchronous> receiving;
        if (toFile) {
            OleCheck(offer->Accept(Utf8ToWide((folder / "received.bin").string()), 0, 0,
                                   receiving.ReleaseAndGetAddressOf()));
        } else {
            auto sink = MakeCom<TRecordingStream>();
            sink->keep = false;
            OleCheck(offer->AcceptToStream(sink.Get(), 0, 0, receiving.ReleaseAndGetAddressOf()));
        }
        WaitEnd(receiving.Get(), std::chrono::minutes(5));
        f.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        f.cpu = CpuSeconds() - cpu0;
        f.bytes = MaxOf(receiving.Get());
        f.state = StateOf(receiving.Get());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "receiver: %s\n", e.what());
    }
    (void)!::write(report, &f, sizeof f);
    // Skips exit handlers and stdio flushing, so lines the parent had buffered before the fork are
    // not printed a second time by the child.
    std::_Exit(0);
}

// Measures one road. The child is forked before this side creates its loop and peer, so each
// process has its own connection. Two messages come back through the pipe: one ready byte, then
// the receiver's figures.
void Run(const char* road, bool proxy, bool toFile, const std::filesystem::path& source,
         const std::filesystem::path& folder)
{
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        return;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeFds[0]);
        // Does not return, so the child never runs on into the sender's half.
        Receiver(pipeFds[1], toFile, folder);
    }
    ::close(pipeFds[1]);
    char ready = 0;
    // The parent has closed its copy of the write end, so a child that dies early yields a read of
    // 0 here instead of blocking for good.
    if (::read(pipeFds[0], &ready, 1) != 1) {
        std::fprintf(stderr, "%s: the receiver did not start\n", road);
        ::waitpid(child, nullptr, 0);
        return;
    }
    Figures sent;
    {
        MessageLoop loop;
        CorePeer alice("xfer1", "bench");
        // An empty list and no list differ: the empty one leaves no local address to offer, which
        // forces the proxy road, while nullopt goes back to the default. Both this and the proxy
        // source outlive the call, so each run sets them again.
        NetSwitches::SetLocalAddresses(proxy ? std::optional<std::vector<std::string>>(std::vector<std::string>{})
                                             : std::nullopt);
        const WideString proxyJid = Utf8ToWide(XmppServer::Get().Proxy65Host());
        // The JID is captured by value because the source stays installed after this block has
        // ended.
        SetProxyServiceSource(proxy ? std::function<std::vector<WideString>()>([proxyJid] {
            return std::vector<WideString>{proxyJid};
        })
                                    : nullptr);
        // Cleared before and after the transfer, so that no stream host carries over from one road
        // to the next.
        ClearStreamHost();
        auto files = MakeCom<TVxXMPPFileTransfer>(alice.js);
        const double cpu0 = CpuSeconds();
        const auto t0 = std::chrono::steady_clock::now();
        ComPtr<IVxAsynchronous> sending;
        // The account and the resource must match the peer that Receiver logs in as, or the offer
        // does not reach it.
        OleCheck(files->Send(Utf8ToWide(XmppServer::Get().User("xfer2").jid) + u"/bench", Utf8ToWide(source.string()),
                             u"", u"", u"bench-" + Utf8ToWide(road), sending.ReleaseAndGetAddressOf()));
        WaitEnd(sending.Get(), std::chrono::minutes(5));
        sent.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        sent.cpu = CpuSeconds() - cpu0;
        sent.bytes = MaxOf(sending.Get());
        sent.state = StateOf(sending.Get());
        ClearStreamHost();
    }
    Figures received;
    // Blocks until the receiver reports. A short read or end of file leaves the run marked as
    // failed.
    const bool got = ::read(pipeFds[0], &received, sizeof received) == static_cast<ssize_t>(sizeof received);
    ::close(pipeFds[0]);
    ::waitpid(child, nullptr, 0);
    // Done after the child has been reaped, and frees the space before the next road. In the
    // stream runs there is no such file, which remove reports by returning false, not by throwing.
    std::filesystem::remove(folder / "received.bin");
    if (!got || sent.state != VxasCompleted || received.state != VxasCompleted) {
        std::printf("%-28s failed (sender state %d, receiver state %d)\n", road, sent.state, received.state);
        return;
    }
    // Decimal megabytes, unlike the MiB of the heading: 1,073,741,824 bytes are about 1,074 MB. At
    // 2 s that is 537 MB/s, and 0.5 s of CPU is about 0.47 ms per MB.
    const double mb = static_cast<double>(received.bytes) / 1e6;
    // The rate uses the receiver's clock.
    std::printf("%-28s %8.0f MB/s   sender %6.3f ms CPU/MB   receiver %6.3f ms CPU/MB   (%.0f MB in %.2f s)\n", road,
                mb / received.seconds, sent.cpu * 1000 / mb, received.cpu * 1000 / mb, mb, received.seconds);
}

} // namespace

int main()
{
    // The environment is set up before the first Run, so that the forked receivers inherit it.
    setenv(kNetLoopbackOnlyEnv, "1", 1);
    TempDir folder;
    // Stays empty when a running server was named, which is how the end of main knows not to stop
    // it.
    std::string harness;
    if (!std::getenv("KELVO_XMPP_HARNESS")) {
        harness = (folder.Path() / "harness").string();
        const std::string script = std::string(KELVO_SOURCE_DIR) + "/tests/harness/ejabberd.sh";
        // This process owns the server: it stops when the benchmark ends.
        const std::string owner = "KELVO_XMPP_OWNER_PID=" + std::to_string(::getpid()) + " ";
        if (std::system((owner + "bash " + script + " start " + harness + " >/dev/null").c_str()) != 0) {
            std::fprintf(stderr, "the ejabberd harness did not start\n");
            return 1;
        }
        // Must precede the first XmppServer::Get() below, which needs to find the server just
        // started.
        setenv("KELVO_XMPP_HARNESS", harness.c_str(), 1);
    }
    setenv("SSL_CERT_FILE", XmppServer::Get().CaFile().c_str(), 1);
    // A sparse source: the disk is not what is measured.
    const auto source = folder.Path() / "source.bin";
    { std::ofstream(source, std::ios::binary); }
    // Needs an existing file, hence the empty one created just above.
    std::filesystem::resize_file(source, static_cast<std::uintmax_t>(kSize));

    std::printf("one transfer of %lld MiB over loopback, 20,480-byte blocks (goal: 500 MB/s on each road)\n",
                static_cast<long long>(kSize >> 20));
    Run("direct, into a stream", false, false, source, folder.Path());
    Run("direct, file to file", false, true, source, folder.Path());
    Run("proxy65, into a stream", true, false, source, folder.Path());
    Run("proxy65, file to file", true, true, source, folder.Path());

    if (!harness.empty())
        (void)!std::system(("bash " + std::string(KELVO_SOURCE_DIR) + "/tests/harness/ejabberd.sh stop " + harness +
                            " >/dev/null")
                               .c_str());
    return 0;
}
