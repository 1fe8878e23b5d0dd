// A program CTest runs as shards of its cases (kelvo_test's SHARDS, two here):
// the case that starts this program again for one case of its own sees that
// case run, whatever shard it ran in itself. The second case lands in the
// second shard, where a child that took the shard over would run nothing.
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace {

// Run by the next case in a child of its own: leaves the mark it is given.
TEST(Shard, LeavesItsMark)
{
    const char* mark = std::getenv("KELVO_SHARD_MARK");
    if (!mark)
        return;
    std::ofstream(mark) << "ran";
}

TEST(Shard, ACaseStartedAgainForItselfRunsWhole)
{
    vxtest::TempDir dir;
    const std::string mark = (dir.Path() / "mark").string();
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        env.emplace_back(*e);
    env.push_back("KELVO_SHARD_MARK=" + mark);
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string self = "/proc/self/exe", filter = "--gtest_filter=Shard.LeavesItsMark";
    char* argv[] = {self.data(), filter.data(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, envp.data()), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child failed";
    EXPECT_TRUE(std::filesystem::exists(mark)) << "the child ran no case: it took this program's shard over";
}

} // namespace
