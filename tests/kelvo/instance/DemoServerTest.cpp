// The demo of scripts/run.sh against the harness's server: kelvo-demo makes an
// account with its contacts and a profile that logs it in automatically, and
// kelvo started without arguments on that profile gets to the end of its
// after-login step, and a quit signal then logs it out and ends it.
#include "ProgramProcess.h"
#include "support/XmppServer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Runs kelvo-demo to its end; its exit code.
int RunDemoTool(std::vector<std::string> args)
{
    args.insert(args.begin(), (vxtest::BinDir() / "kelvo-demo").string());
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(DemoProfile, KelvoStartedOnItLogsInAutomatically)
{
    const vxtest::XmppServer& server = vxtest::XmppServer::Get();
    const std::string ports = std::string(std::getenv("KELVO_XMPP_HARNESS")) + "/ports.env";
    const std::string user = "demo" + std::to_string(getpid());
    const std::string password = "demo-pw-" + std::to_string(getpid());
    ASSERT_EQ(RunDemoTool({"account", ports, user, password}), 0);
    ASSERT_EQ(RunDemoTool({"profile", ports, user, password}), 0);

    vxtest::TempDir logs;
    vxtest::Program kelvo(logs.Path() / "kelvo.log", {}, {"SSL_CERT_FILE=" + server.CaFile().string()});
    EXPECT_TRUE(vxtest::Eventually([&] {
        return kelvo.Log().find("登录初始化完毕") != std::string::npos || !kelvo.Running();
    }));
    EXPECT_NE(kelvo.Log().find("登录初始化完毕"), std::string::npos) << kelvo.Log();

    // A quit signal ends the logged-in program as its "Exit" does: it logs
    // out first, then ends with exit code 0.
    kill(kelvo.Pid(), SIGTERM);
    EXPECT_TRUE(vxtest::Eventually([&] { return !kelvo.Running(); })) << kelvo.Log();
    EXPECT_TRUE(kelvo.EndedWell()) << kelvo.StatusText() << "\n" << kelvo.Log();
    EXPECT_NE(kelvo.Log().find("注销操作完毕"), std::string::npos) << kelvo.Log();
}

} // namespace
