// The session's figures through the library's COM interfaces, as the program
// uses them. Needs the ejabberd harness:
//   tests/harness/ejabberd.sh start <dir>; KELVO_XMPP_HARNESS=<dir> rezavoz_session_bench [messages]
// 1. Connect to "/event/xmpp/core/connectresult" (the login with its per-login
//    objects), median of five.
// 2. Messages from a second account (a core session in a child process, so
//    this process's CPU time is the receiving side's alone) through the server
//    to the hooks of "/event/xmpp/message/receive": messages per second and
//    CPU time per message.
// 3. A hidden login's raw send by hand of 20,000 small stanzas in one text
//    (each judged by the hidden gate): the call's time and the rise of the
//    process's peak resident memory during it.
#include "REZAVoz/session/CorePeer.h"
#include "REZAVoz/session/XmppHost.h"
#include "support/XmppServer.h"

#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

using namespace vx;
using namespace vxtest;
using Steady = std::chrono::steady_clock;

namespace {

double Seconds(Steady::duration d) { return std::chrono::duration<double>(d).count(); }

double ProcessCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

bool LoginTime(XmppHost& host)
{
    std::vector<double> runs;
    for (int run = 0; run < 5; ++run) {
        const std::size_t before = host.Fired(u"/event/xmpp/core/connectresult").size();
        const auto start = Steady::now();
        if (host.Session()->Connect(XmppHost::Profile("lib3", XmppServer::Get().StartTlsPort())) != S_OK ||
            !host.WaitFor(u"/event/xmpp/core/connectresult", before + 1)) {
            std::printf("login: no connectresult\n");
            return false;
        }
        runs.push_back(Seconds(Steady::now() - start) * 1000);
        host.Logout();
    }
    std::sort(runs.begin(), runs.end());
    std::printf("login: Connect to connectresult: median %.1f ms (min %.1f, max %.1f, 5 runs)\n", runs[2], runs[0],
                runs[4]);
    return true;
}

// The child, made before anything runs in this process: waits for the go,
// logs in as lib4 and sends `count` chat messages to `to`.
[[noreturn]] void SendFromChild(int go, const WideString& to, int count)
{
    int status = 1;
    char byte = 0;
    if (::read(go, &byte, 1) != 1 || byte != 'g')
        std::_Exit(0); // the parent gave up before the messages
    try {
        MessageLoop loop;
        CorePeer sender("lib4", "bench");
        for (int i = 0; i < count; ++i) {
            sender.Send(u"<message to='" + to + u"' type='chat'><body>Message number " +
                        Utf8ToWide(std::to_string(i)) + u" with some text</body></message>");
            if (i % 500 == 499)
                XmppHost::Pump([] { return false; }, std::chrono::milliseconds(1));
        }
        // Sent before we go: the server answers this request after the messages.
        sender.Send(u"<iq type='get' id='last'><query xmlns='jabber:iq:version'/></iq>");
        XmppHost::Pump([] { return false; }, std::chrono::seconds(2));
        status = 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "sender: %s\n", e.what());
    }
    std::_Exit(status);
}

bool MessageRate(XmppHost& host, int go, pid_t child, int count)
{
    if (!host.Login(XmppHost::Profile("lib3", XmppServer::Get().StartTlsPort())))
        return false;
    OleCheck(host.Session()->Send(u"<presence/>"));
    int received = 0;
    host.Hook(u"/event/xmpp/message/receive", [&](const Variant&, Variant*) { ++received; });
    if (::write(go, "g", 1) != 1)
        return false;
    // The first message starts the clocks.
    if (!XmppHost::Pump([&] { return received > 0; }, std::chrono::seconds(60))) {
        std::printf("messages: none arrived\n");
        return false;
    }
    const double cpu0 = ProcessCpuSeconds();
    const auto start = Steady::now();
    const int first = received;
    const bool all = XmppHost::Pump([&] { return received >= count; }, std::chrono::seconds(300));
    const double wall = Seconds(Steady::now() - start);
    const double cpu = ProcessCpuSeconds() - cpu0;
    (void)child;
    if (!all) {
        std::printf("messages: %d of %d arrived\n", received, count);
        return false;
    }
    const int measured = received - first;
    std::printf("messages: %d through ejabberd to the receive event's hooks in %.2f s: %.0f messages/s, "
                "%.1f us CPU per message (reader thread included)\n",
                measured, wall, measured / wall, cpu / measured * 1e6);
    host.journal.clear();
    return true;
}

// The process's peak resident set (VmHWM) in KiB, after resetting it to the
// current one when `reset`.
long PeakKiB(bool reset)
{
    if (reset)
        if (FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
            std::fputs("5", f);
            std::fclose(f);
        }
    long kib = -1;
    if (FILE* f = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, f))
            if (std::sscanf(line, "VmHWM: %ld kB", &kib) == 1)
                break;
        std::fclose(f);
    }
    return kib;
}

bool HiddenRawSend(XmppHost& host, int count)
{
    TVxXMPPProfile profile = XmppHost::Profile("lib3", XmppServer::Get().StartTlsPort());
    profile.LoginShow = XMPPswOffline;
    if (!host.Login(profile))
        return false;
    const ComPtr<IVxXMPPByHand> hand = ComPtr<IVxXMPPSession>(host.Session()).As<IVxXMPPByHand>();
    // Headlines to a resource that is not there: the server drops them.
    const WideString to = Utf8ToWide(XmppServer::Get().User("lib4").jid) + u"/none";
    WideString text;
    for (int i = 0; i < count; ++i)
        text += u"<message to='" + to + u"' type='headline'><body>Stanza number " + Utf8ToWide(std::to_string(i)) +
                u" &amp; some text</body></message>\n";
    const long before = PeakKiB(true);
    const auto start = Steady::now();
    const HRESULT hr = hand ? hand->SendByHand(text) : E_NOINTERFACE;
    const double ms = Seconds(Steady::now() - start) * 1000;
    const long peak = PeakKiB(false);
    host.Logout();
    if (hr != S_OK) {
        std::printf("hidden raw send: refused (%08X)\n", static_cast<unsigned>(hr));
        return false;
    }
    std::printf("hidden raw send: %d stanzas (%zu characters) by hand in %.1f ms, peak resident memory +%ld KiB\n",
                count, text.size(), ms, peak - before);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    const int messages = argc > 1 ? std::atoi(argv[1]) : 20000;
    try {
        XmppServer::Get();
        setenv("SSL_CERT_FILE", XmppServer::Get().CaFile().c_str(), 1);
        int pipeFds[2];
        if (::pipe(pipeFds) != 0)
            return 2;
        std::fflush(stdout);
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(pipeFds[1]);
            SendFromChild(pipeFds[0], Utf8ToWide(XmppServer::Get().User("lib3").jid) + u"/kelvo", messages);
        }
        ::close(pipeFds[0]);
        MessageLoop loop;
        XmppHost host;
        host.Hook(u"/event/xmpp/core/connectresult");
        bool ok = LoginTime(host);
        ok = MessageRate(host, pipeFds[1], child, messages) && ok;
        host.Logout();
        ok = HiddenRawSend(host, 20000) && ok;
        ::close(pipeFds[1]);
        int status = 0;
        ::waitpid(child, &status, 0);
        return ok ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 2;
    }
}
