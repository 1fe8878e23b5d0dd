// Chat window figures with the program's frames, main window and default
// theme, logged in to the harness's ejabberd:
//   - a window opened on a peer with 1,000 stored messages ("login\history"
//     1000) until the last of them is on the page: the first window of the
//     run, and later ones (median of three other peers);
//   - 10,000 chat messages from a second account (a child process, so its
//     CPU is its own) to an open window, until the page shows them all (its
//     message blocks counted on the page itself): the program's CPU per
//     message (the whole process: socket, XML, pool, router, frame, view
//     calls), the renderer's apart, the rate, and the memory after.
// Goals: a later window < 500 ms, the first < 1.5 s, < 0.2 ms program CPU per
// message. Run by hand under X (xvfb-run -a); starts a throw-away ejabberd
// (tests/harness) unless KELVO_XMPP_HARNESS names a running one.
// Usage: kelvo_chatwindow_bench [messages]
#include "Components/VxComponent/VxChatEngine.h"
#include "kelvo/GuiTestApp.h"
#include "kelvo/chat/ChatFormFixture.h"
#include "kelvo/history/FakeMessage.h"
#include "platform/loop/MessageLoop.h"
#include "support/TempDir.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QPointer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

using namespace vx;
using namespace vx::host;
using SteadyClock = std::chrono::steady_clock;

namespace {

int gMessages = 10000;
int gGo[2] = {-1, -1}; // the sender waits for the own full JID on this pipe
pid_t gSender = -1;
std::string gHarness;

double Ms(SteadyClock::time_point since)
{
    return std::chrono::duration<double, std::milli>(SteadyClock::now() - since).count();
}

double SelfCpu()
{
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The processes below this one (the web engine's), the sender aside: CPU
// seconds and resident kB.
struct Tree {
    double cpu = 0;
    long rssKb = 0;
};
Tree Descendants()
{
    std::vector<std::pair<pid_t, pid_t>> all; // pid, parent
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const pid_t pid = entry.toInt(&number);
        if (!number)
            continue;
        std::ifstream stat("/proc/" + entry.toStdString() + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        const auto close = text.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream fields(text.substr(close + 2));
        char state = 0;
        pid_t parent = 0;
        fields >> state >> parent;
        all.emplace_back(pid, parent);
    }
    std::vector<pid_t> mine{::getpid()};
    for (std::size_t i = 0; i < mine.size(); ++i)
        for (const auto& [pid, parent] : all)
            if (parent == mine[i] && pid != gSender)
                mine.push_back(pid);
    Tree tree;
    const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
    for (std::size_t i = 1; i < mine.size(); ++i) {
        std::ifstream stat("/proc/" + std::to_string(mine[i]) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        const auto close = text.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream fields(text.substr(close + 2));
        std::vector<std::string> f{std::istream_iterator<std::string>(fields), {}};
        if (f.size() > 21) // utime, stime: fields 14 and 15 of the whole line
            tree.cpu += (std::stod(f[11]) + std::stod(f[12])) / tick;
        std::ifstream status("/proc/" + std::to_string(mine[i]) + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("VmRSS:", 0) == 0)
                tree.rssKb += std::stol(line.substr(6));
    }
    return tree;
}

long SelfRssKb()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return 0;
}

// The second account: logs in once the program is ready, sends the messages
// to the JID it is given, and leaves.
[[noreturn]] void Sender()
{
    std::string to;
    char c = 0;
    while (::read(gGo[0], &c, 1) == 1 && c != '\n')
        to += c;
    int code = 1;
    if (!to.empty()) {
        try {
            MessageLoop loop;
            vxtest::CorePeer peer("frame2", "bench");
            const WideString target = Utf8ToWide(to);
            for (int i = 0; i < gMessages; ++i)
                peer.Send(u"<message to='" + target + u"' type='chat'><body>incoming " +
                          Utf8ToWide(std::to_string(i)) + u"</body></message>");
            // The last one waits for the answer that all arrived.
            (void)peer.WaitForMessage(u"all shown");
            code = 0;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "sender: %s\n", e.what());
        }
    }
    ::_exit(code);
}

// Before anything else: the server, the sender's process (forked while this
// one has no threads), then the web engine and the application.
class BenchApp : public testing::Environment {
public:
    void SetUp() override
    {
        if (!std::getenv("KELVO_XMPP_HARNESS")) {
            gHarness = (std::filesystem::temp_directory_path() / ("kelvo-chatbench-" + std::to_string(::getpid())))
                           .string();
            const std::string owner = "KELVO_XMPP_OWNER_PID=" + std::to_string(::getpid()) + " ";
            if (std::system((owner + "bash " KELVO_SOURCE_DIR "/tests/harness/ejabberd.sh start " + gHarness +
                             " >/dev/null")
                                .c_str()) != 0) {
                std::fprintf(stderr, "the ejabberd harness did not start\n");
                std::exit(1);
            }
            setenv("KELVO_XMPP_HARNESS", gHarness.c_str(), 1);
        }
        setenv("SSL_CERT_FILE", vxtest::XmppServer::Get().CaFile().c_str(), 1);
        if (::pipe(gGo) != 0)
            std::exit(1);
        gSender = ::fork();
        if (gSender == 0) {
            ::close(gGo[1]);
            Sender();
        }
        ::close(gGo[0]);
        PrepareChatViewEngine();
        vxtest::GuiApp();
        AddChatViewRoot(QStringLiteral(KELVO_TEST_PAGES));
        AddChatViewRoot(QStringLiteral(KELVO_THEMES));
    }
    void TearDown() override
    {
        if (gGo[1] >= 0)
            ::close(gGo[1]);
        if (gSender > 0)
            ::waitpid(gSender, nullptr, 0);
        if (!gHarness.empty())
            (void)!std::system(("bash " KELVO_SOURCE_DIR "/tests/harness/ejabberd.sh stop " + gHarness + " >/dev/null")
                                   .c_str());
    }
};
[[maybe_unused]] testing::Environment* const kApp = testing::AddGlobalTestEnvironment(new BenchApp);

class ChatWindowBench : public vxtest::ChatFormFixture {
protected:
    // Peers with 1,000 stored chat messages each.
    WideString StoredPeer(const char* name)
    {
        const WideString peer = Utf8ToWide(name) + u"@" + Utf8ToWide(Server().Domain());
        ComPtr<IVxMessageLog> log;
        OleCheck(form->MessageLogCenter()->FindOrCreateLog(peer, log.ReleaseAndGetAddressOf()));
        double stamp = 46000;
        for (int i = 0; i < 1000; ++i)
            OleCheck(log->Add(vxtest::Message(peer + u"/pc", GetOwnFullJID(),
                                              u"history " + Utf8ToWide(std::to_string(i)) +
                                                  u" a line of an ordinary length for a chat message",
                                              XMPPmtChat, stamp += 0.0001)
                                  .Get()));
        OleCheck(log->Commit());
        return peer;
    }
    // A script value of the page, read on the page itself: nothing of the
    // view runs, so what the view holds back stays held back and a message
    // counts once the page shows it. The answer may come after the wait ends
    // (a busy renderer); it goes to a shared place.
    QVariant Value(TfrmChat& frame, const QString& expression)
    {
        return vxtest::PageValue(*frame.memRecive, expression, [this](const std::function<bool()>& done) {
            return PumpUntil(done, std::chrono::seconds(120));
        });
    }
    // The messages on the page: the theme puts each in a block of the body.
    int Count(TfrmChat& frame) { return Value(frame, QStringLiteral("document.body.childElementCount")).toInt(); }
    // Opens the window through the router and waits until the page shows the last stored message.
    double OpenUntilShown(const WideString& peer)
    {
        const auto start = SteadyClock::now();
        if (Failed(MsgConcentrator()->OpenChat(peer)))
            return -1;
        auto* frame = dynamic_cast<TfrmChat*>(Router().FindFrame(peer));
        if (!frame)
            return -1;
        const bool shown = PumpUntil(
            [&] {
                return frame->memRecive->IsLoaded() &&
                       Value(*frame, QStringLiteral("document.body.lastElementChild && "
                                                    "document.body.lastElementChild.textContent.indexOf('history 999 ') >= 0"))
                           .toBool();
            },
            std::chrono::seconds(60));
        const double ms = Ms(start);
        if (!shown || Count(*frame) != 1000)
            std::fprintf(stderr, "not all shown: %d\n", Count(*frame));
        QPointer<QWidget> window(frame->window());
        window->close();
        PumpUntil([&] { return !window; });
        return shown ? ms : -1;
    }
};

TEST_F(ChatWindowBench, Figures)
{
    LogInAs("frame1");
    ChatThemePage = (QStringLiteral(KELVO_THEMES "/Default/index.html")).toStdU16String();
    Config().SetUserConfigInt(Con_User_History.Key, 1000);
    const WideString first = StoredPeer("hist-first");
    std::vector<WideString> later;
    for (const char* name : {"hist-b", "hist-c", "hist-d"})
        later.push_back(StoredPeer(name));

    std::printf("chat window on 1,000 stored messages until the last is shown (default theme)\n");
    const double firstMs = OpenUntilShown(first);
    std::vector<double> laterMs;
    for (const WideString& peer : later)
        laterMs.push_back(OpenUntilShown(peer));
    std::sort(laterMs.begin(), laterMs.end());
    std::printf("  first of the run: %8.1f ms (goal < 1500 ms)\n", firstMs);
    std::printf("  later (median of %zu): %8.1f ms (goal < 500 ms; %0.1f .. %0.1f)\n", laterMs.size(),
                laterMs[laterMs.size() / 2], laterMs.front(), laterMs.back());

    // Incoming messages to an open window.
    const WideString two = Jid("frame2");
    Config().SetUserConfigInt(Con_User_History.Key, 10);
    ASSERT_TRUE(Succeeded(MsgConcentrator()->OpenChat(two)));
    auto* frame = dynamic_cast<TfrmChat*>(Router().FindFrame(two));
    ASSERT_TRUE(frame);
    ASSERT_TRUE(PumpUntil([&] { return frame->memRecive->IsLoaded(); }));
    PumpUntil([] { return false; }, std::chrono::milliseconds(500));
    const int before = Count(*frame);
    const double cpu0 = SelfCpu();
    const Tree tree0 = Descendants();
    const auto start = SteadyClock::now();
    const std::string to = WideToUtf8(GetOwnFullJID()) + "\n";
    ASSERT_EQ(::write(gGo[1], to.data(), to.size()), static_cast<ssize_t>(to.size()));
    // The page is asked four times a second, so that asking costs little.
    int shown = 0;
    auto asked = SteadyClock::now();
    PumpUntil(
        [&] {
            if (Ms(asked) < 250)
                return false;
            asked = SteadyClock::now();
            shown = Count(*frame) - before;
            return shown >= gMessages;
        },
        std::chrono::seconds(600));
    const double seconds = Ms(start) / 1000;
    const double cpu = SelfCpu() - cpu0;
    const Tree tree1 = Descendants();
    std::printf("%d chat messages from the second account to an open window: %d shown in %.1f s (%.0f/s)\n",
                gMessages, shown, seconds, shown / seconds);
    std::printf("  program CPU per message: %.3f ms (goal < 0.2 ms; the whole process, socket to view call)\n",
                cpu * 1000 / std::max(shown, 1));
    std::printf("  renderer CPU per message: %.3f ms\n", (tree1.cpu - tree0.cpu) * 1000 / std::max(shown, 1));
    std::printf("  memory after: program %.1f MB, web engine processes %.1f MB\n", SelfRssKb() / 1024.0,
                tree1.rssKb / 1024.0);
    // The sender leaves.
    vxtest::CorePeer done("frame3", "bench");
    done.Send(u"<message to='" + two + u"/bench' type='chat'><body>all shown</body></message>");
    PumpUntil([] { return false; }, std::chrono::milliseconds(300));
    ::close(gGo[1]);
    gGo[1] = -1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 1)
        gMessages = std::max(1, std::atoi(argv[1]));
    // The fixture's folders: a private HOME as the tests have.
    vxtest::TempDir home;
    for (const auto& [name, sub] : {std::pair{"HOME", "home"}, {"XDG_CONFIG_HOME", "config"},
                                    {"XDG_DATA_HOME", "data"}, {"XDG_CACHE_HOME", "cache"},
                                    {"XDG_RUNTIME_DIR", "run"}}) {
        const auto dir = home.Path() / sub;
        std::filesystem::create_directories(dir);
        setenv(name, dir.c_str(), 1);
    }
    std::filesystem::permissions(home.Path() / "run", std::filesystem::perms::owner_all);
    setenv("KELVO_NET_LOOPBACK_ONLY", "1", 1);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
