// A store file whose lock another process holds is left alone and the store
// stays absent, after the library's wait for the lock (two seconds in this
// program: KELVO_FILE_LOCK_WAIT_MS, tests/kelvo/core/CMakeLists.txt).
#include "HostFixture.h"

#include "kelvo/core/ConfigDataObject.h"
#include "platform/sys/NamedMutex.h"

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

using namespace vx;
using namespace vx::host;

using ConfigLockTest = vxtest::HostFixture;

TEST_F(ConfigLockTest, ALockedFileIsLeftAloneAndTheStoreAbsent)
{
    const std::string file = ConfigDataPath + "MainConfig.dat";
    WriteFile(file, "<kept/>");
    int toParent[2], toChild[2];
    ASSERT_EQ(pipe(toParent), 0);
    ASSERT_EQ(pipe(toChild), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        NamedMutex mutex{std::filesystem::path(file)};
        const char ok = mutex.Wait(std::chrono::seconds(5)) ? 'L' : 'F';
        (void)!write(toParent[1], &ok, 1);
        char go = 0;
        (void)!read(toChild[0], &go, 1);
        _exit(0);
    }
    char state = 0;
    ASSERT_EQ(read(toParent[0], &state, 1), 1);
    ASSERT_EQ(state, 'L');
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(OpenConfigData(file, {}));
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(2000)); // it waited for the lock
    EXPECT_LT(waited, std::chrono::seconds(30));        // the program's wait, not the library's minute
    EXPECT_EQ(ReadFile(file), "<kept/>");
    EXPECT_FALSE(std::filesystem::exists(file + ".bad"));
    const char go = 'G';
    (void)!write(toChild[1], &go, 1);
    int status = 0;
    waitpid(pid, &status, 0);
}
