// Session figures. Needs the ejabberd harness:
//   KELVO_XMPP_REGISTRATION=1 tests/harness/ejabberd.sh start <dir> (it makes accounts in-band);
//   KELVO_XMPP_HARNESS=<dir> session_bench [messages] [sizes...]
//   (a size of 0 skips the rosters, a message count of 0 the messages; BENCH_SKIP_CHAIN=1 skips step 1)
// 1. The signal chain alone: parsed message stanzas dispatched as the stream
//    does, to a listener that reads each into a TJabberMessage.
// 2. Connect to the full roster in memory, for rosters of the given sizes
//    (default 100 1000 5000), made by this program on new accounts; each
//    login in a fresh process (this program run again), the first login and
//    the median of the rest, by the clock and by the client's CPU time.
// 3. Messages over STARTTLS from a second account, sent by another process
//    through the server to a listener, kept within a window so the server's
//    queues stay bounded; the receiving process's CPU time (user + system)
//    per message.
#include "REZAVoz/oxel/session/JabberMessage.h"
#include "REZAVoz/oxel/session/JabberSession.h"
#include "REZAVoz/oxel/signals/ReceivedElement.h"
#include "support/XmppServer.h"

#include "platform/loop/MessageLoop.h"

#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

using namespace vx;
using Steady = std::chrono::steady_clock;

namespace {

constexpr auto kWait = std::chrono::seconds(120);

double Seconds(Steady::duration d) { return std::chrono::duration<double>(d).count(); }

double CpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// This program run again with the arguments; its standard input and output
// are pipes, returned as (pid, to child, from child).
struct Child {
    pid_t pid = -1;
    int in = -1;
    int out = -1;
};

Child Spawn(const std::vector<std::string>& args)
{
    int toChild[2];
    int fromChild[2];
    if (pipe(toChild) != 0 || pipe(fromChild) != 0) {
        std::perror("pipe");
        std::exit(2);
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
    posix_spawn_file_actions_addclose(&actions, toChild[1]);
    posix_spawn_file_actions_addclose(&actions, fromChild[0]);
    // By its path, not by "/proc/self/exe", which valgrind refuses to start
    // (the child then runs natively while the receiver is profiled).
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::vector<std::string> all = {self};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    Child child;
    if (posix_spawn(&child.pid, self.c_str(), &actions, nullptr, argv.data(), environ) != 0) {
        std::perror("posix_spawn");
        std::exit(2);
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(toChild[0]);
    ::close(fromChild[1]);
    child.in = toChild[1];
    child.out = fromChild[0];
    return child;
}

// The child's output up to its end, and whether it exited with 0.
bool Finish(Child& child, std::string& output)
{
    ::close(child.in);
    char buf[256];
    ssize_t n;
    while ((n = ::read(child.out, buf, sizeof buf)) > 0)
        output.append(buf, size_t(n));
    ::close(child.out);
    int status = 0;
    waitpid(child.pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool Wait(const std::function<bool()>& done, std::chrono::milliseconds timeout = kWait)
{
    return MessageLoop::Current()->PumpUntil(done, timeout);
}

// A session on one account of the harness's server, over STARTTLS.
struct Client {
    Client(const std::string& user, const std::string& password)
    {
        const auto& server = vxtest::XmppServer::Get();
        TJabberProfile* p = js.Prefs().CreateProfile(u"bench");
        p->setUsername(Utf8ToWide(user));
        p->setServer(Utf8ToWide(server.Domain()));
        p->setResource(u"bench");
        p->setPassword(Utf8ToWide(password));
        p->ResolvedIP = Utf8ToWide(server.Host());
        p->ResolvedPort = server.StartTlsPort();
        js.ActivateProfile(0);
        js.Prefs().setString("ssl_ca_file", Utf8ToWide(server.CaFile().string()));
        js.RegisterCallback("/session", {[this](const std::string& ev, TXMLTag*) { events.push_back(ev); }});
    }
    ~Client()
    {
        if (js.GetActive()) {
            js.Disconnect();
            Wait([this] { return !js.GetActive(); });
        }
    }
    bool Heard(const std::string& e) const { return std::find(events.begin(), events.end(), e) != events.end(); }
    bool Register()
    {
        js.Profile()->NewAccount = true;
        const int id =
            js.RegisterCallback("/session/gui/inband-reg", {[this](const std::string&, TXMLTag*) { js.CreateAccount(); }});
        js.Connect();
        Wait([this] { return Heard("/session/regok") || Heard("/session/error/reg") || !js.GetActive(); });
        const bool ok = Heard("/session/regok");
        js.UnRegisterCallback(id);
        js.Profile()->NewAccount = false;
        js.Disconnect();
        Wait([this] { return !js.GetActive(); });
        events.clear();
        return ok;
    }
    bool Login()
    {
        js.Connect();
        Wait([this] { return Heard("/session/authenticated") || Heard("/session/error/auth") || !js.GetActive(); });
        if (!Heard("/session/authenticated"))
            for (const auto& e : events)
                std::fprintf(stderr, "  %s\n", e.c_str());
        return Heard("/session/authenticated");
    }

    TJabberSession js;
    std::vector<std::string> events;
};

std::string Unique(const std::string& what) { return "bench" + what + "x" + std::to_string(::getpid()); }

void ChainRate(int count)
{
    TJabberSession js;
    int received = 0;
    size_t bodies = 0;
    js.RegisterCallback("/packet/message", {[&](const std::string&, TXMLTag* tag) {
                            TJabberMessage m(*tag);
                            bodies += m.Body().size();
                            ++received;
                        }});
    std::vector<std::unique_ptr<TXMLTag>> stanzas;
    for (int i = 0; i < count; ++i)
        stanzas.push_back(CreateTagFromXML(u"<message from='bob@kelvo.test/desk' to='alice@kelvo.test/bench' "
                                           u"type='chat' id='m" + Utf8ToWide(std::to_string(i)) +
                                           u"'><body>Message number " + Utf8ToWide(std::to_string(i)) +
                                           u" with some text</body><active xmlns='http://jabber.org/protocol/chatstates'/>"
                                           u"</message>"));
    const auto start = Steady::now();
    for (auto& tag : stanzas) {
        // Delivered as the stream does: a listener may share the element.
        std::shared_ptr<TXMLTag> shared;
        TXMLTag* const raw = tag.get();
        const TReceivedElement delivering(tag, shared);
        js.FireEvent("/filter", raw);
    }
    const double s = Seconds(Steady::now() - start);
    std::printf("signal chain: %d message stanzas to a listener in %.3f s: %.0f messages/s\n", received, s, received / s);
}

bool RosterLoad(int size)
{
    std::string prefix = "r"; // appended: GCC 12 at -O3 warns (wrongly) of overlapping copies in "r" + std::string
    prefix += std::to_string(size);
    const std::string user = Unique(prefix);
    const std::string password = "bench-pw";
    {
        Client maker(user, password);
        if (!maker.Register() || !maker.Login()) {
            std::printf("roster %d: could not make the account\n", size);
            return false;
        }
        // The roster is made with pipelined roster sets; the pushes fill the roster.
        maker.js.Roster().Fetch();
        for (int i = 0; i < size; ++i) {
            const WideString n = Utf8ToWide(std::to_string(i));
            maker.js.SendTag(CreateTagFromXML(u"<iq type='set' id='r" + n + u"'><query xmlns='jabber:iq:roster'>"
                                              u"<item jid='contact" + n + u"@example.invalid' name='Contact " + n +
                                              u"'><group>Group " + Utf8ToWide(std::to_string(i % 25)) +
                                              u"</group></item></query></iq>"));
            if (i % 500 == 499)
                Wait([&] { return maker.js.Roster().Count() >= i + 1 - 250; });
        }
        if (!Wait([&] { return maker.js.Roster().Count() >= size; })) {
            std::printf("roster %d: only %d items stored\n", size, maker.js.Roster().Count());
            return false;
        }
    }
    // Each login in a fresh process: nothing is warm but the server.
    constexpr int kRuns = 5;
    std::vector<double> runs;
    std::vector<double> cpu;
    for (int run = 0; run < kRuns; ++run) {
        Child child = Spawn({"--login", user, password, std::to_string(size)});
        std::string output;
        double ms = 0;
        double cpuMs = 0;
        if (!Finish(child, output) || std::sscanf(output.c_str(), "%lf %lf", &ms, &cpuMs) != 2) {
            std::printf("roster %d: the fetch did not complete\n", size);
            return false;
        }
        runs.push_back(ms);
        cpu.push_back(cpuMs);
    }
    const double first = runs.front();
    const double firstCpu = cpu.front();
    std::sort(runs.begin() + 1, runs.end());
    std::sort(cpu.begin() + 1, cpu.end());
    std::printf("roster of %5d: Connect to full roster in memory, fresh process: first %.1f ms, "
                "median of the next %d %.1f ms (min %.1f, max %.1f)\n",
                size, first, kRuns - 1, runs[kRuns / 2], runs[1], runs.back());
    std::printf("roster of %5d: the client's CPU (user + system) from Connect to the full roster: first %.1f ms, "
                "median of the next %d %.1f ms\n",
                size, firstCpu, kRuns - 1, cpu[kRuns / 2]);
    return true;
}

// Child: one login with the roster fetched; prints the milliseconds.
int LoginOnce(const std::string& user, const std::string& password, int size)
{
    MessageLoop loop;
    Client c(user, password);
    bool done = false;
    c.js.RegisterCallback("/session/authenticated", {[&](const std::string&, TXMLTag*) { c.js.Roster().Fetch(); }});
    c.js.RegisterRosterCallback("/roster/end", {[&](const std::string&, TXMLTag*, TJabberRosterItem*) { done = true; }});
    const auto start = Steady::now();
    const double cpu0 = CpuSeconds();
    c.js.Connect();
    if (!Wait([&] { return done; }) || c.js.Roster().Count() < size)
        return 1;
    std::printf("%.3f %.3f\n", Seconds(Steady::now() - start) * 1000, (CpuSeconds() - cpu0) * 1000);
    std::fflush(stdout);
    return 0;
}

// Messages travel within this window; the receiver reports progress in steps.
constexpr int kWindow = 2000;
constexpr int kStep = 250;

bool MessageRate(int count)
{
    const std::string password = "bench-pw";
    const std::string senderName = Unique("send");
    Client receiver(Unique("recv"), password);
    {
        Client sender(senderName, password);
        if (!receiver.Register() || !sender.Register() || !receiver.Login()) {
            std::printf("messages: could not make the accounts\n");
            return false;
        }
    }
    int received = 0;
    const auto start = Steady::now();
    Steady::time_point first;
    Steady::time_point last;
    Child child;
    receiver.js.RegisterCallback("/packet/message", {[&](const std::string&, TXMLTag* tag) {
                                     TJabberMessage m(*tag);
                                     if (received++ == 0) {
                                         first = Steady::now();
                                         if (std::getenv("BENCH_VERBOSE"))
                                             std::fprintf(stderr, "receiver: first after %.2f s\n",
                                                          Seconds(first - start));
                                     }
                                     last = Steady::now();
                                     if (received % kStep == 0) {
                                         const char step = 's';
                                         if (::write(child.in, &step, 1) != 1)
                                             std::perror("write");
                                     }
                                 }});
    const double cpu0 = CpuSeconds();
    child = Spawn({"--send", senderName, password, WideToUtf8(receiver.js.GetFullJid()), std::to_string(count)});
    const bool all = Wait([&] { return received >= count; }, std::chrono::seconds(600));
    const double cpu = CpuSeconds() - cpu0;
    const double total = Seconds(Steady::now() - start);
    std::string output;
    Finish(child, output);
    if (!all) {
        std::printf("messages: %d of %d arrived\n", received, count);
        return false;
    }
    std::printf("messages: %d over STARTTLS through ejabberd from another process in %.2f s: %.0f messages/s "
                "(first to last received %.2f s)\n",
                count, total, count / total, Seconds(last - first));
    std::printf("messages: receiving client CPU %.2f s (user + system): %.1f us per message\n", cpu,
                cpu * 1e6 / count);
    return true;
}

// Child: sends the messages, never more than the window ahead of what the
// receiver reported on standard input.
int SendAll(const std::string& user, const std::string& password, const std::string& to, int count)
{
    MessageLoop loop;
    Client sender(user, password);
    const auto t0 = Steady::now();
    if (!sender.Login())
        return 1;
    if (std::getenv("BENCH_VERBOSE"))
        std::fprintf(stderr, "sender: logged in after %.2f s\n", Seconds(Steady::now() - t0));
    long acked = 0;
    const auto readAcks = [&] {
        pollfd p{0, POLLIN, 0};
        char buf[256];
        while (::poll(&p, 1, 0) > 0) {
            const ssize_t n = ::read(0, buf, sizeof buf);
            if (n <= 0)
                return false;
            acked += n * kStep;
        }
        return true;
    };
    for (int i = 0; i < count; ++i) {
        TJabberMessage m;
        m.SetToJID(Utf8ToWide(to));
        m.SetMsgType(u"chat");
        m.SetBody(u"Message number " + Utf8ToWide(std::to_string(i)));
        sender.js.SendTag(m.GetTag());
        if (i % 64 == 0)
            MessageLoop::Current()->ProcessMessages();
        if (!readAcks())
            return 1;
        while (i - acked >= kWindow) {
            Wait([&] { return !readAcks() || i - acked < kWindow / 2; }, std::chrono::milliseconds(20));
            if (!readAcks())
                return 1;
        }
    }
    if (std::getenv("BENCH_VERBOSE"))
        std::fprintf(stderr, "sender: all sent after %.2f s\n", Seconds(Steady::now() - t0));
    // Stays until the receiver has all (it closes our input then).
    Wait([&] { return !readAcks(); }, std::chrono::seconds(600));
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    // A child that ended early must not end us through its pipe.
    std::signal(SIGPIPE, SIG_IGN);
    // The children end without a goodbye to the server: only their figures count.
    if (argc == 5 && std::string(argv[1]) == "--login") {
        vxtest::XmppServer::Get();
        const int rc = LoginOnce(argv[2], argv[3], std::atoi(argv[4]));
        std::fflush(nullptr);
        std::_Exit(rc);
    }
    if (argc == 6 && std::string(argv[1]) == "--send") {
        vxtest::XmppServer::Get();
        const int rc = SendAll(argv[2], argv[3], argv[4], std::atoi(argv[5]));
        std::fflush(nullptr);
        std::_Exit(rc);
    }
    const int messages = argc > 1 ? std::atoi(argv[1]) : 20000;
    std::vector<int> sizes;
    for (int i = 2; i < argc; ++i)
        sizes.push_back(std::atoi(argv[i]));
    if (sizes.empty())
        sizes = {100, 1000, 5000};
    try {
        vxtest::XmppServer::Get();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 2;
    }
    MessageLoop loop;
    if (!std::getenv("BENCH_SKIP_CHAIN"))
        ChainRate(100000);
    bool ok = true;
    for (const int size : sizes)
        if (size > 0)
            ok = RosterLoad(size) && ok;
    if (messages > 0)
        ok = MessageRate(messages) && ok;
    return ok ? 0 : 1;
}
