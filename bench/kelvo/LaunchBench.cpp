// Launch figures of the program against the harness's ejabberd:
//   tests/harness/ejabberd.sh start <dir>; KELVO_XMPP_HARNESS=<dir> kelvo_launch_bench [runs] [sizes...]
// For each roster size (default 100 1000 5000) an account with that many
// contacts is made (kelvo-demo account), a profile that logs it in
// automatically is written (kelvo-demo profile), and kelvo is started that
// many times (default 5) offscreen: the time from the start of the process to
// the program's own log line that ends the after-login step, and the
// resident memory at that line, both taken by the debug-log library
// kelvolaunchlog.so beside the program. The first start is shown apart (it
// makes the message store); the others give median, min and max.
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
};

// One start of kelvo until the after-login step has ended, then ended.
bool LaunchOnce(const std::vector<std::string>& env, const fs::path& log, Launch& out)
{
    fs::remove(log);
    pid_t pid = -1;
    const long long begin = NowMicros();
    if (Run({(BinDir() / "kelvo").string()}, env, &pid) != 0)
        return false;
    bool done = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!done && std::chrono::steady_clock::now() < deadline) {
        std::ifstream in(log);
        std::string line;
        while (std::getline(in, line)) {
            long long at = 0;
            unsigned kind = 0;
            char text[512] = {};
            long rss = 0;
            if (std::sscanf(line.c_str(), "%lld %u rss=%ld %511[^\n]", &at, &kind, &rss, text) == 4 &&
                std::string(text) == kAfterLoginDone) {
                out.afterLogin = double(at - begin) / 1000;
                out.residentMiB = double(rss) / 1024;
                done = true;
            } else if (std::sscanf(line.c_str(), "%lld %u %511[^\n]", &at, &kind, text) == 3) {
                if (std::string(text) == kLoginBegins)
                    out.toLogin = double(at - begin) / 1000;
                else if (std::string(text) == kConnected)
                    out.connected = double(at - begin) / 1000;
            }
        }
        if (!done) {
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                std::printf("kelvo ended before the login was done\n");
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    return done;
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
        if (!LaunchOnce(env, log, l)) {
            std::printf("contacts %d: the start did not reach the end of the after-login step\n", size);
            return false;
        }
        launches.push_back(l);
    }
    fs::remove_all(work);
    const Launch first = launches.front();
    std::printf("contacts %5d, first start:  to login %.0f ms, connected %.0f ms, after-login done %.0f ms, "
                "resident %.1f MiB\n",
                size, first.toLogin, first.connected, first.afterLogin, first.residentMiB);
    if (launches.size() > 1) {
        std::vector<Launch> rest(launches.begin() + 1, launches.end());
        const auto median = [&](double Launch::*field) {
            std::vector<double> v;
            for (const auto& l : rest)
                v.push_back(l.*field);
            std::sort(v.begin(), v.end());
            return std::make_tuple(v[v.size() / 2], v.front(), v.back());
        };
        const auto [login, loginMin, loginMax] = median(&Launch::toLogin);
        const auto [conn, connMin, connMax] = median(&Launch::connected);
        const auto [done, doneMin, doneMax] = median(&Launch::afterLogin);
        const auto [rss, rssMin, rssMax] = median(&Launch::residentMiB);
        std::printf("contacts %5d, next %zu starts (median, min-max): to login %.0f ms (%.0f-%.0f), connected %.0f ms "
                    "(%.0f-%.0f), after-login done %.0f ms (%.0f-%.0f), resident %.1f MiB (%.1f-%.1f)\n",
                    size, rest.size(), login, loginMin, loginMax, conn, connMin, connMax, done, doneMin, doneMax,
                    rss, rssMin, rssMax);
    }
    std::fflush(stdout);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    const char* harness = std::getenv("KELVO_XMPP_HARNESS");
    if (!harness) {
        std::fprintf(stderr, "KELVO_XMPP_HARNESS names the folder of a running tests/harness/ejabberd.sh server\n");
        return 2;
    }
    const fs::path ports = fs::path(harness) / "ports.env";
    const auto server = ReadPorts(ports);
    if (!server.count("XMPP_CA_FILE")) {
        std::fprintf(stderr, "%s: no server described\n", ports.c_str());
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
