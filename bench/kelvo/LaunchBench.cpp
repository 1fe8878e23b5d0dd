// Launch figures of the program against the harness's ejabberd:
//   kelvo_launch_bench [runs] [sizes...]
// starts a server of tests/harness/ejabberd.sh for its own run, unless
// KELVO_XMPP_HARNESS names the folder of a running one (that server stops when
// the process that started it ends: start it with KELVO_XMPP_OWNER_PID=0 to
// keep it across shell commands). For each roster size (default 100 1000
// 5000) an account with that many contacts is made (kelvo-demo account), a
// profile that logs it in automatically is written (kelvo-demo profile), and
// kelvo is started that many times (default 5) offscreen. Each start gives:
// the time from the start of the process to the program's own log line that
// ends the after-login step and the resident memory then (both taken by the
// debug-log library kelvolaunchlog.so beside the program); the moment the
// main thread receives the server's roster answer (the received stanza just
// before the roster's items reach the program); and the moment the main window
// is drawn and idle with the whole roster: the end of the main thread's last
// busy spell after all items arrived, once it stayed quiet for half a second
// (its CPU time read from /proc every 2 ms), with the program's child processes
// (the web engine's) then and the PSS summed over them and the program. The
// first start is shown apart (it makes the message store); the others give
// median, min and max.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The program's own log lines.
constexpr const char* kLoginBegins = "开始登陆";
constexpr const char* kConnected = "frmmain收到Connected事件";
constexpr const char* kAfterLoginDone = "登录初始化完毕";
constexpr const char* kRelogin = "开始重新登录！";
constexpr const char* kDisconnected = "frmmain收到Disconnect事件";
constexpr const char* kReceived = "触发了一个事件：类型(/event/xmpp/receviexml)";
constexpr const char* kItemAdded = "触发了一个事件：类型(/event/xmpp/roster/itemadd)";

// Goals: the drawn, idle main window with 5,000 contacts.
constexpr double kIdleAfterRosterGoal = 1000;
constexpr double kIdleFromStartGoal = 1500;
// ... and its memory then: the program with its web engine processes.
constexpr double kPssGoalMiB = 120;
// The main thread counts as quiet once it used no more than this share of
// a sample's wall time, and as idle after this long quiet.
constexpr double kBusyShare = 0.2;
constexpr long long kQuietMicros = 500000;
constexpr auto kSample = std::chrono::milliseconds(2);

long long NowMicros()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000000LL + now.tv_nsec / 1000;
}

fs::path BinDir()
{
    return fs::read_symlink("/proc/self/exe").parent_path();
}

std::map<std::string, std::string> ReadPorts(const fs::path& file)
{
    std::ifstream in(file);
    std::map<std::string, std::string> values;
    std::string line;
    while (std::getline(in, line))
        if (const auto eq = line.find('='); !line.empty() && line[0] != '#' && eq != std::string::npos)
            values[line.substr(0, eq)] = line.substr(eq + 1);
    return values;
}

// Runs a program to its end with the environment plus `env`; its exit code.
int Run(const std::vector<std::string>& args, const std::vector<std::string>& env, pid_t* started = nullptr)
{
    // The given values replace those of the same name.
    std::vector<std::string> all = env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('=') + 1);
        if (std::none_of(env.begin(), env.end(), [&](const std::string& v) { return v.rfind(name, 0) == 0; }))
            all.push_back(entry);
    }
    std::vector<char*> envp;
    for (auto& e : all)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> copy = args;
    std::vector<char*> argv;
    for (auto& a : copy)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) {
        std::perror(argv[0]);
        return -1;
    }
    if (started) {
        *started = pid;
        return 0;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct Launch {
    double toLogin = 0;     // start to "开始登陆"
    double connected = 0;   // start to the connected event
    double afterLogin = 0;  // start to the end of the after-login step
    double residentMiB = 0; // at the end of the after-login step
    double rosterAnswer = 0; // start to the main thread's receipt of the roster answer
    double idle = 0;        // start to the drawn, idle main window with all contacts
    double pssMiB = 0;      // then, summed over the program and its child processes
    int children = 0;       // the program's child processes then (the web engine's)
};

// The program's process and all its descendants.
std::vector<pid_t> ProcessTree(pid_t root)
{
    std::vector<pid_t> tree {root};
    std::map<pid_t, pid_t> parents;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream stat(entry.path() / "stat");
        std::string text;
        std::getline(stat, text);
        const auto close = text.rfind(')');
        int ppid = 0;
        char state = 0;
        if (close != std::string::npos && std::sscanf(text.c_str() + close + 1, " %c %d", &state, &ppid) == 2)
            parents[pid_t(std::stoi(name))] = pid_t(ppid);
    }
    for (size_t i = 0; i < tree.size(); ++i)
        for (const auto& [pid, ppid] : parents)
            if (ppid == tree[i])
                tree.push_back(pid);
    return tree;
}

// Proportional set size of one process (KiB); 0 when unknown.
long PssKiB(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string line;
    long kib = 0;
    while (std::getline(in, line))
        if (std::sscanf(line.c_str(), "Pss: %ld kB", &kib) == 1)
            return kib;
    return 0;
}

// CPU time of the process's main thread so far (ns); -1 once it is gone.
long long MainThreadCpu(pid_t pid)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/task/%d/schedstat", int(pid), int(pid));
    std::FILE* file = std::fopen(path, "r");
    if (!file)
        return -1;
    long long ns = -1;
    if (std::fscanf(file, "%lld", &ns) != 1)
        ns = -1;
    std::fclose(file);
    return ns;
}

// Reads the lines the log gained since the last call.
class LogTail {
public:
    explicit LogTail(const fs::path& path) : path_(path) {}
    ~LogTail()
    {
        if (file_)
            std::fclose(file_);
    }
    template <typename F> void Lines(F&& each)
    {
        if (!file_ && !(file_ = std::fopen(path_.c_str(), "r")))
            return;
        char chunk[65536];
        size_t got = 0;
        while ((got = std::fread(chunk, 1, sizeof chunk, file_)) > 0) {
            partial_.append(chunk, got);
            size_t start = 0;
            for (size_t end; (end = partial_.find('\n', start)) != std::string::npos; start = end + 1)
                each(partial_.substr(start, end - start));
            partial_.erase(0, start);
        }
        std::clearerr(file_);
    }

private:
    fs::path path_;
    std::FILE* file_ = nullptr;
    std::string partial_;
};

// One start of kelvo until its main window is idle with all `contacts`, then ended.
bool LaunchOnce(const std::vector<std::string>& env, const fs::path& log, int contacts, Launch& out)
{
    fs::remove(log);
    pid_t pid = -1;
    const long long begin = NowMicros();
    if (Run({(BinDir() / "kelvo").string()}, env, &pid) != 0)
        return false;
    LogTail tail(log);
    bool loginDone = false;
    std::string failure;
    // The times of the received stanzas and the added items, in order.
    std::vector<long long> received, added;
    long long lastCpu = 0, lastSample = begin, busyUntil = begin;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (failure.empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(kSample);
        const long long now = NowMicros();
        const long long cpu = MainThreadCpu(pid);
        if (cpu >= 0) {
            if (double(cpu - lastCpu) / 1000 > kBusyShare * double(now - lastSample))
                busyUntil = now;
            lastCpu = cpu;
            lastSample = now;
        }
        tail.Lines([&](const std::string& line) {
            long long at = 0;
            unsigned kind = 0;
            char text[512] = {};
            long rss = 0;
            if (std::sscanf(line.c_str(), "%lld %u rss=%ld %511[^\n]", &at, &kind, &rss, text) == 4 &&
                std::string(text) == kAfterLoginDone) {
                out.afterLogin = double(at - begin) / 1000;
                out.residentMiB = double(rss) / 1024;
                loginDone = true;
            } else if (std::sscanf(line.c_str(), "%lld %u %511[^\n]", &at, &kind, text) == 3) {
                const std::string t = text;
                if (t == kLoginBegins)
                    out.toLogin = double(at - begin) / 1000;
                else if (t == kConnected)
                    out.connected = double(at - begin) / 1000;
                else if (t.rfind(kReceived, 0) == 0)
                    received.push_back(at);
                else if (t.rfind(kItemAdded, 0) == 0)
                    added.push_back(at);
                else if (t == kRelogin || t.rfind(kDisconnected, 0) == 0)
                    failure = "kelvo lost its connection and logs in again (is the server still running?)";
            }
        });
        const bool allAdded = added.size() >= size_t(contacts);
        if (loginDone && allAdded && now - busyUntil >= kQuietMicros) {
            // The roster answer: the last stanza received before its first item.
            const long long first = added[added.size() - size_t(contacts)];
            const auto answer = std::upper_bound(received.begin(), received.end(), first);
            out.rosterAnswer = double((answer == received.begin() ? first : *std::prev(answer)) - begin) / 1000;
            out.idle = double(std::max(busyUntil, added.back()) - begin) / 1000;
            const std::vector<pid_t> tree = ProcessTree(pid);
            long pss = 0;
            for (pid_t p : tree)
                pss += PssKiB(p);
            out.pssMiB = double(pss) / 1024;
            out.children = int(tree.size()) - 1;
            break;
        }
        int status = 0;
        if (failure.empty() && waitpid(pid, &status, WNOHANG) == pid) {
            std::printf("kelvo ended before the login was done\n");
            return false;
        }
    }
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    if (!failure.empty())
        std::printf("%s\n", failure.c_str());
    return failure.empty() && out.idle > 0;
}

bool Size(const std::map<std::string, std::string>& server, const fs::path& ports, int size, int runs)
{
    const fs::path work = fs::temp_directory_path() / ("kelvo-launch-" + std::to_string(getpid()) + "-" +
                                                       std::to_string(size));
    fs::remove_all(work);
    for (const char* sub : {"data", "config", "cache", "run", "home"})
        fs::create_directories(work / sub);
    fs::permissions(work / "run", fs::perms::owner_all);
    const fs::path log = work / "log.txt";
    const std::vector<std::string> env = {
        "XDG_DATA_HOME=" + (work / "data").string(), "XDG_CONFIG_HOME=" + (work / "config").string(),
        "XDG_CACHE_HOME=" + (work / "cache").string(), "XDG_RUNTIME_DIR=" + (work / "run").string(),
        "HOME=" + (work / "home").string(), "DBUS_SESSION_BUS_ADDRESS=disabled:", "QT_QPA_PLATFORM=offscreen",
        "SSL_CERT_FILE=" + server.at("XMPP_CA_FILE"), "KELVO_DEBUGLOG=kelvolaunchlog.so",
        "KELVO_LAUNCH_LOG=" + log.string()};
    const std::string user = "launch" + std::to_string(size) + "x" + std::to_string(getpid());
    const std::string password = "launch-pw-" + std::to_string(getpid());
    const std::string seed = (BinDir() / "kelvo-demo").string();
    if (Run({seed, "account", ports.string(), user, password, std::to_string(size)}, {}) != 0 ||
        Run({seed, "profile", ports.string(), user, password}, env) != 0) {
        std::printf("contacts %d: could not make the account and its profile\n", size);
        return false;
    }
    std::vector<Launch> launches;
    for (int i = 0; i < runs; ++i) {
        Launch l;
        if (!LaunchOnce(env, log, size, l)) {
            std::printf("contacts %d: the start did not reach an idle main window with all contacts; its log: %s\n", size,
                        log.c_str());
            return false;
        }
        launches.push_back(l);
    }
    fs::remove_all(work);
    const auto goals = [&](double idle, double afterAnswer) {
        if (size != 5000)
            return std::string();
        return std::string(" (goals < ") + std::to_string(int(kIdleFromStartGoal)) + " ms: " +
               (idle < kIdleFromStartGoal ? "met" : "MISSED") + "; after the roster answer < " +
               std::to_string(int(kIdleAfterRosterGoal)) + " ms: " +
               (afterAnswer < kIdleAfterRosterGoal ? "met" : "MISSED") + ")";
    };
    const auto memoryGoal = [&](double pss) {
        if (size != 5000)
            return std::string();
        return std::string(" (goal < ") + std::to_string(int(kPssGoalMiB)) + " MiB: " +
               (pss < kPssGoalMiB ? "met" : "MISSED") + ")";
    };
    const Launch first = launches.front();
    std::printf("contacts %5d, first start:  to login %.0f ms, connected %.0f ms, after-login done %.0f ms, "
                "resident %.1f MiB, roster answer %.0f ms, drawn and idle %.0f ms, %.0f ms after the answer%s\n",
                size, first.toLogin, first.connected, first.afterLogin, first.residentMiB, first.rosterAnswer,
                first.idle, first.idle - first.rosterAnswer, goals(first.idle, first.idle - first.rosterAnswer).c_str());
    std::printf("contacts %5d, first start:  then %d child processes, PSS summed %.1f MiB%s\n", size, first.children,
                first.pssMiB, memoryGoal(first.pssMiB).c_str());
    if (launches.size() > 1) {
        const std::vector<Launch> rest(launches.begin() + 1, launches.end());
        const auto median = [&](auto value) {
            std::vector<double> v;
            for (const auto& l : rest)
                v.push_back(value(l));
            std::sort(v.begin(), v.end());
            return std::make_tuple(v[v.size() / 2], v.front(), v.back());
        };
        const auto [login, loginMin, loginMax] = median([](const Launch& l) { return l.toLogin; });
        const auto [conn, connMin, connMax] = median([](const Launch& l) { return l.connected; });
        const auto [done, doneMin, doneMax] = median([](const Launch& l) { return l.afterLogin; });
        const auto [rss, rssMin, rssMax] = median([](const Launch& l) { return l.residentMiB; });
        const auto [answer, answerMin, answerMax] = median([](const Launch& l) { return l.rosterAnswer; });
        const auto [idle, idleMin, idleMax] = median([](const Launch& l) { return l.idle; });
        const auto [after, afterMin, afterMax] = median([](const Launch& l) { return l.idle - l.rosterAnswer; });
        std::printf("contacts %5d, next %zu starts (median, min-max): to login %.0f ms (%.0f-%.0f), connected %.0f ms "
                    "(%.0f-%.0f), after-login done %.0f ms (%.0f-%.0f), resident %.1f MiB (%.1f-%.1f), roster answer "
                    "%.0f ms (%.0f-%.0f), drawn and idle %.0f ms (%.0f-%.0f), %.0f ms after the answer (%.0f-%.0f)%s\n",
                    size, rest.size(), login, loginMin, loginMax, conn, connMin, connMax, done, doneMin, doneMax,
                    rss, rssMin, rssMax, answer, answerMin, answerMax, idle, idleMin, idleMax, after, afterMin,
                    afterMax, goals(idle, after).c_str());
        const auto [pss, pssMin, pssMax] = median([](const Launch& l) { return l.pssMiB; });
        const auto [kids, kidsMin, kidsMax] = median([](const Launch& l) { return double(l.children); });
        std::printf("contacts %5d, next %zu starts (median, min-max): then %.0f child processes (%.0f-%.0f), PSS summed "
                    "%.1f MiB (%.1f-%.1f)%s\n",
                    size, rest.size(), kids, kidsMin, kidsMax, pss, pssMin, pssMax, memoryGoal(pss).c_str());
    }
    std::fflush(stdout);
    return true;
}

} // namespace

static int Bench(int argc, char** argv)
{
    const fs::path ports = fs::path(std::getenv("KELVO_XMPP_HARNESS")) / "ports.env";
    const auto server = ReadPorts(ports);
    if (!server.count("XMPP_CA_FILE")) {
        std::fprintf(stderr, "%s: no server described\n", ports.c_str());
        return 2;
    }
    // A server whose starter has ended has stopped too; kelvo would only try again every ten seconds.
    if (!server.count("XMPP_PID") || kill(std::atoi(server.at("XMPP_PID").c_str()), 0) != 0) {
        std::fprintf(stderr, "%s: its server is not running (it stops with the process that started it; "
                             "KELVO_XMPP_OWNER_PID=0 keeps it)\n", ports.c_str());
        return 2;
    }
    int runs = argc > 1 ? std::atoi(argv[1]) : 5;
    if (runs < 1)
        runs = 1;
    std::vector<int> sizes;
    for (int i = 2; i < argc; ++i)
        sizes.push_back(std::atoi(argv[i]));
    if (sizes.empty())
        sizes = {100, 1000, 5000};
    bool ok = true;
    for (int size : sizes)
        ok = Size(server, ports, size, runs) && ok;
    return ok ? 0 : 1;
}

int main(int argc, char** argv)
{
    // A server of our own unless one is named; it ends with this process.
    std::string own;
    if (!std::getenv("KELVO_XMPP_HARNESS")) {
        own = (fs::temp_directory_path() / ("kelvo-launch-server-" + std::to_string(getpid()))).string();
        const std::string owner = "KELVO_XMPP_OWNER_PID=" + std::to_string(getpid()) + " ";
        if (std::system((owner + "bash " KELVO_SOURCE_DIR "/tests/harness/ejabberd.sh start " + own + " >/dev/null")
                            .c_str()) != 0) {
            std::fprintf(stderr, "the ejabberd harness did not start\n");
            return 2;
        }
        setenv("KELVO_XMPP_HARNESS", own.c_str(), 1);
    }
    const int code = Bench(argc, argv);
    if (!own.empty())
        (void)!std::system(("bash " KELVO_SOURCE_DIR "/tests/harness/ejabberd.sh stop " + own + " >/dev/null").c_str());
    return code;
}
