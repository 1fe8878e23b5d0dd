// `cmake --install` into a temporary prefix: the program, its shared objects,
// plugin and read-only files land in the program's own folder, bin/kelvo links
// to it, the desktop entries and icons are where desktops look, nothing names
// the build folder, and the installed program starts (offscreen) far enough to
// show its main window, loading its objects from the installed folder.
#include "ProgramProcess.h"
#include "kelvo/instance/InstanceChannel.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

namespace fs = std::filesystem;
using namespace vx::host;
using namespace std::chrono_literals;

namespace {

using vxtest::Eventually;
using vxtest::Program;
using vxtest::ReadFile;

// Runs `cmake --install` of this build into `prefix`; its output goes to `log`.
int Install(const fs::path& prefix, const fs::path& log)
{
    std::vector<std::string> args = {KELVO_CMAKE_COMMAND, "--install", KELVO_BUILD_DIR, "--prefix", prefix.string()};
    // These pointers lead into the strings of `args`, so `args` must stay unchanged until the
    // spawn call has returned.
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The actions run in the order they are added: descriptor 1 becomes the log first, then 2 is
    // copied from it. The other way round, error output would still go to the test's own output.
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    // No search of PATH happens here, so the first argument has to be a path to cmake. Failure
    // comes back as the return value, and no child is left to wait for.
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    // A cmake ended by a signal has no exit code and gives -1, as a failed spawn does, so 0 alone
    // means success.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// One installation serves all tests of the suite, kept in static members, so a test must not
// change the installed tree.
class InstallTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir_ = new vxtest::TempDir;
        prefix_ = dir_->Path() / "prefix";
        const fs::path log = dir_->Path() / "install.log";
        installed_ = Install(prefix_, log);
        installLog_ = ReadFile(log);
    }
    static void TearDownTestSuite()
    {
        delete dir_;
        dir_ = nullptr;
    }
    // A fatal failure here keeps the test body from running, so a failed install shows cmake's
    // output in place of a row of missing files.
    void SetUp() override { ASSERT_EQ(installed_, 0) << installLog_; }

    static fs::path ProgramFolder() { return prefix_ / "lib" / "kelvo"; }

    static inline vxtest::TempDir* dir_ = nullptr;
    static inline fs::path prefix_;
    // Starts as a failure, so 0 can only come from an install that ran.
    static inline int installed_ = -1;
    static inline std::string installLog_;
};

TEST_F(InstallTest, FilesLandWhereTheProgramAndTheDesktopLookForThem)
{
    const std::vector<fs::path> expected = {
        ProgramFolder() / "kelvo",
        ProgramFolder() / "libkelvoplatform.so",
        ProgramFolder() / "sharbox.so",
        ProgramFolder() / "VxSDK.so",
        ProgramFolder() / "Plugins" / "VxREZAVoz.so",
        ProgramFolder() / "Images" / "HeadImages" / "HeadImages.xml",
        ProgramFolder() / "Images" / "Smiley" / "Default",
        ProgramFolder() / "Themes" / "Default" / "index.html",
        ProgramFolder() / "Sounds" / "chat.wav",
        prefix_ / "share" / "applications" / "kelvo.desktop",
        prefix_ / "share" / "applications" / "kelvo-xmpp.desktop",
        prefix_ / "share" / "icons" / "hicolor" / "scalable" / "apps" / "kelvo.svg",
    };
    for (const fs::path& file : expected)
        EXPECT_TRUE(fs::exists(file)) << file;
    for (const int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        const std::string folder = std::to_string(size) + "x" + std::to_string(size);
        EXPECT_TRUE(fs::exists(prefix_ / "share" / "icons" / "hicolor" / folder / "apps" / "kelvo.png")) << folder;
    }

    const fs::path bin = prefix_ / "bin" / "kelvo";
    // Stops the test if this fails, because read_symlink below throws on anything but a link.
    ASSERT_TRUE(fs::is_symlink(bin));
    // A relative target stays valid when the whole prefix is moved.
    EXPECT_TRUE(fs::read_symlink(bin).is_relative()) << fs::read_symlink(bin);
    // Follows the link and compares the files themselves, so the spelling of the target does not
    // matter.
    EXPECT_TRUE(fs::equivalent(bin, ProgramFolder() / "kelvo"));

    const std::string handler = ReadFile(prefix_ / "share" / "applications" / "kelvo-xmpp.desktop");
    EXPECT_NE(handler.find("MimeType=x-scheme-handler/xmpp;"), std::string::npos) << handler;
    EXPECT_NE(handler.find("Exec=kelvo /URI %u"), std::string::npos) << handler;
    const std::string entry = ReadFile(prefix_ / "share" / "applications" / "kelvo.desktop");
    EXPECT_NE(entry.find("Icon=kelvo"), std::string::npos) << entry;
}

TEST_F(InstallTest, InstalledObjectsDoNotNameTheBuildFolder)
{
    for (const fs::path& file : {ProgramFolder() / "kelvo", ProgramFolder() / "libkelvoplatform.so", ProgramFolder() / "sharbox.so",
                                 ProgramFolder() / "VxSDK.so", ProgramFolder() / "Plugins" / "VxREZAVoz.so"}) {
        // The whole binary is searched, past its zero bytes. A missing file would read as empty,
        // which is why the first test checks that each one exists.
        EXPECT_EQ(ReadFile(file).find(std::string(KELVO_BUILD_DIR) + "/bin"), std::string::npos) << file;
    }
}

TEST_F(InstallTest, InstalledProgramShowsItsWindowFromItsOwnFolder)
{
    Program program(dir_->Path() / "kelvo.log", {}, {"KELVO_DEBUGLOG=" + (vxtest::BinDir() / "kelvotestfilelog.so").string()},
                    prefix_ / "bin" / "kelvo");
    // Picks the program's own socket by its name: process 4711 matches "4711-1.sock", while the
    // dash keeps 471 from matching it. No socket yet, no answer or a zero value all give false,
    // and Eventually asks again.
    const auto answers = [&] {
        for (const fs::path& socket : InstanceSockets(InstanceFolder()))
            if (socket.filename().string().rfind(std::to_string(program.Pid()) + "-", 0) == 0) {
                const TInstanceAnswer answer = AskInstance(socket, TInstanceRequest::Query, {}, 10s);
                return answer.kind == TInstanceAnswer::Answered && answer.value != 0;
            }
        return false;
    };
    // The process must still be running for its maps to be read, so this comes before End().
    ASSERT_TRUE(Eventually(answers)) << program.Log();
    // Its own shared objects come from the installed folder, not the build's.
    const std::string maps = ReadFile("/proc/" + std::to_string(program.Pid()) + "/maps");
    // The maps list resolved paths, so a temporary folder reached through a link would not match
    // without this.
    const std::string folder = fs::canonical(ProgramFolder()).string();
    for (const std::string name : {"/libkelvoplatform.so", "/sharbox.so"})
        EXPECT_NE(maps.find(folder + name), std::string::npos) << name << "\n" << maps;
    // Matches only files of the build whose names begin with "lib", such as libkelvoplatform.so.
    EXPECT_EQ(maps.find(std::string(KELVO_BUILD_DIR) + "/bin/lib"), std::string::npos) << maps;
    // The exit status is recorded only once the process has been waited for, which End() does. A
    // program that had to be killed leaves no status and so fails the check below.
    program.End();
    EXPECT_TRUE(program.EndedWell()) << program.StatusText() << "\n" << program.Log();
}

} // namespace
