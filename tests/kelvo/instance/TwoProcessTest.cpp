// Starts of the real program kelvo (offscreen) sharing one runtime folder:
// without arguments each becomes an instance of its own; a "/URI" start that
// no running instance takes goes on starting, without automatic login; a
// socket left by a process gone is cleared; a quit signal ends the program
// through its own exit, its settings saved and its socket removed, unless the
// starter had it ignored, and ends well when a store cannot be saved then. Each program logs to its own file through the
// file-writing debug-log library.
#include "ProgramProcess.h"
#include "kelvo/instance/InstanceChannel.h"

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

using vxtest::Eventually;
using vxtest::Program;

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

TEST_F(TwoProcessTest, QuitSignalEndsTheProgramThroughItsOwnExit)
{
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        // A profile of its own: the main window's bounds are first saved when the program ends.
        const fs::path data = dir.Path() / ("data" + std::to_string(signal));
        const fs::path settings = data / "kelvo" / "ConfigData" / "MainConfig.dat";
        const std::string savedBounds = "<N t=\"s\">TfrmMain</N>";
        Program program(dir.Path() / ("signal" + std::to_string(signal) + ".log"), {},
                        {"XDG_DATA_HOME=" + data.string()});
        ASSERT_TRUE(Eventually([&] { return Answers(program); })) << program.Log();
        const std::vector<fs::path> sockets = SocketsOf(program.Pid());
        ASSERT_EQ(sockets.size(), 1u);
        ASSERT_EQ(vxtest::ReadFile(settings).find(savedBounds), std::string::npos);
        kill(program.Pid(), signal);
        ASSERT_TRUE(Eventually([&] { return !program.Running(); })) << program.Log();
        EXPECT_TRUE(program.EndedWell()) << program.StatusText() << "\n" << program.Log();
        EXPECT_FALSE(fs::exists(fs::symlink_status(sockets[0])));
        EXPECT_NE(vxtest::ReadFile(settings).find(savedBounds), std::string::npos) << vxtest::ReadFile(settings);
        EXPECT_NE(program.Log().find("quit signal " + std::to_string(signal)), std::string::npos) << program.Log();
    }
}

// A store that cannot be saved as the program ends (here a saved login's
// file that is a folder, which no right lets anyone read) is told where a
// user still sees it, the error output and the log, and the program ends as
// it should: no window is made, nor freed, once the application is going.
TEST_F(TwoProcessTest, AStoreThatCannotBeSavedAtTheQuitIsToldAndTheProgramEndsWell)
{
    const fs::path data = dir.Path() / "unsaved";
    const fs::path file = data / "kelvo" / "ConfigData" / "sam@kelvo.test" / "LastLogin.ini";
    fs::create_directories(file);
    const fs::path errors = dir.Path() / "unsaved.err";
    Program program(dir.Path() / "unsaved.log", {}, {"XDG_DATA_HOME=" + data.string()}, {}, errors);
    ASSERT_TRUE(Eventually([&] { return Answers(program); })) << program.Log();
    kill(program.Pid(), SIGTERM);
    ASSERT_TRUE(Eventually([&] { return !program.Running(); })) << program.Log();
    EXPECT_TRUE(program.EndedWell()) << program.StatusText() << "\n" << program.Log();
    const std::string said = vxtest::ReadFile(errors);
    EXPECT_NE(said.find("Settings could not be saved: " + file.string()), std::string::npos) << said;
    EXPECT_NE(program.Log().find("the store " + file.string() + " cannot be saved"), std::string::npos)
        << program.Log();
    EXPECT_TRUE(fs::is_directory(file));
}

TEST_F(TwoProcessTest, SignalIgnoredByTheStarterStaysIgnored)
{
    // As "nohup kelvo" or "kelvo &" from a script start it: the hang-up and
    // interrupt do not end it; a termination request still does.
    struct sigaction ignore {}, hup {}, intr {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGHUP, &ignore, &hup);
    sigaction(SIGINT, &ignore, &intr);
    Program program(dir.Path() / "ignored.log", {}, {"XDG_DATA_HOME=" + (dir.Path() / "ignored").string()});
    sigaction(SIGHUP, &hup, nullptr);
    sigaction(SIGINT, &intr, nullptr);
    ASSERT_TRUE(Eventually([&] { return Answers(program); })) << program.Log();
    kill(program.Pid(), SIGHUP);
    kill(program.Pid(), SIGINT);
    // Still answering through its main loop after the signals came.
    ASSERT_TRUE(Answers(program)) << program.Log();
    EXPECT_TRUE(program.Running());
    EXPECT_EQ(program.Log().find("quit signal"), std::string::npos) << program.Log();
    kill(program.Pid(), SIGTERM);
    ASSERT_TRUE(Eventually([&] { return !program.Running(); })) << program.Log();
    EXPECT_TRUE(program.EndedWell()) << program.StatusText() << "\n" << program.Log();
}

} // namespace
