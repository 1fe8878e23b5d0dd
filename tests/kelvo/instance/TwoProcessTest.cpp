// Starts of the real program kelvo (offscreen) sharing one runtime folder:
// without arguments each becomes an instance of its own; a "/URI" start that
// no running instance takes goes on starting, without automatic login; a
// socket left by a process gone is cleared. Each program logs to its own file
// through the file-writing debug-log library.
#include "kelvo/instance/InstanceChannel.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace vx::host;
using namespace std::chrono_literals;

namespace {

// Looks again until `done` holds or a minute has passed.
bool Eventually(const std::function<bool()>& done)
{
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

std::string ReadFile(const fs::path& file)
{
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// One running kelvo with its own log file; ended (if still running) when it goes.
class Program {
public:
    Program(const fs::path& logFile, std::vector<std::string> args) : log_(logFile)
    {
        args.insert(args.begin(), (vxtest::BinDir() / "kelvo").string());
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> env = {"QT_QPA_PLATFORM=offscreen", "DBUS_SESSION_BUS_ADDRESS=disabled:",
                                        "KELVO_DEBUGLOG=kelvotestfilelog.so", "KELVO_LAUNCH_LOG=" + log_.string()};
        for (char** e = environ; *e; ++e) {
            const std::string entry = *e;
            const std::string name = entry.substr(0, entry.find('=') + 1);
            bool replaced = false;
            for (const auto& v : env)
                replaced = replaced || v.rfind(name, 0) == 0;
            if (!replaced)
                env.push_back(entry);
        }
        std::vector<char*> envp;
        for (auto& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        EXPECT_EQ(posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), envp.data()), 0);
    }
    ~Program() { End(); }

    pid_t Pid() const { return pid_; }
    std::string Log() const { return ReadFile(log_); }
    bool Running()
    {
        if (pid_ <= 0)
            return false;
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return false;
        }
        return true;
    }
    void End()
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

private:
    fs::path log_;
    pid_t pid_ = -1;
};

class TwoProcessTest : public testing::Test {
protected:
    // The sockets of this process id in the shared runtime folder.
    std::vector<fs::path> SocketsOf(pid_t pid)
    {
        std::vector<fs::path> found;
        for (const fs::path& socket : InstanceSockets(InstanceFolder()))
            if (socket.filename().string().rfind(std::to_string(pid) + "-", 0) == 0)
                found.push_back(socket);
        return found;
    }
    // The program is up: its main window answers a query over its socket.
    bool Answers(Program& program)
    {
        const std::vector<fs::path> sockets = SocketsOf(program.Pid());
        if (sockets.size() != 1)
            return false;
        const TInstanceAnswer answer = AskInstance(sockets[0], TInstanceRequest::Query, {}, 10s);
        return answer.kind == TInstanceAnswer::Answered && answer.value != 0;
    }

    vxtest::TempDir dir;
};

TEST_F(TwoProcessTest, StartsWithoutArgumentsBecomeInstancesOfTheirOwn)
{
    Program first(dir.Path() / "first.log", {});
    ASSERT_TRUE(Eventually([&] { return Answers(first); })) << first.Log();
    Program second(dir.Path() / "second.log", {});
    ASSERT_TRUE(Eventually([&] { return Answers(second); })) << second.Log();
    EXPECT_TRUE(first.Running());
    EXPECT_TRUE(second.Running());
    EXPECT_EQ(second.Log().find("single instance"), std::string::npos) << second.Log();
}

TEST_F(TwoProcessTest, UriStartNoInstanceTakesGoesOnWithoutAutomaticLogin)
{
    Program running(dir.Path() / "running.log", {});
    ASSERT_TRUE(Eventually([&] { return Answers(running); })) << running.Log();
    Program uriStart(dir.Path() / "uri.log", {"/URI", "xmpp:someone@kelvo.test?message"});
    ASSERT_TRUE(Eventually([&] { return Answers(uriStart); })) << uriStart.Log();
    EXPECT_NE(uriStart.Log().find("single instance: started with arguments, without automatic login; "
                                  "no running instance took the command line"),
              std::string::npos)
        << uriStart.Log();
    EXPECT_TRUE(running.Running());
}

TEST_F(TwoProcessTest, SocketOfAProcessGoneIsClearedAndTheStartGoesOn)
{
    // A program killed outright leaves its socket behind.
    Program killed(dir.Path() / "killed.log", {});
    ASSERT_TRUE(Eventually([&] { return Answers(killed); })) << killed.Log();
    const std::vector<fs::path> left = SocketsOf(killed.Pid());
    kill(killed.Pid(), SIGKILL);
    ASSERT_TRUE(Eventually([&] { return !killed.Running(); }));
    ASSERT_EQ(left.size(), 1u);
    ASSERT_TRUE(fs::exists(fs::symlink_status(left[0])));

    Program next(dir.Path() / "next.log", {"/URI", "xmpp:someone@kelvo.test"});
    ASSERT_TRUE(Eventually([&] { return Answers(next); })) << next.Log();
    EXPECT_FALSE(fs::exists(fs::symlink_status(left[0])));
}

} // namespace
