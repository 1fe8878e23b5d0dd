// The log goes to the debug-log library when one is present (KELVO_DEBUGLOG
// names the test's recording library here).
#include "VxCommon/VxDebug.h"
#include "platform/com/ModuleLoader.h"
#include "platform/log/DebugLog.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <vector>

using namespace vx;

using LinesFn = const std::vector<std::pair<std::string, int>>* (*)();

TEST(DebugLog, ForwardsLinesWithTheirKind)
{
    DebugMsg("plain line");
    DebugMsg(kDebugError, "code %d in %s", 404, "room");
    auto lines = reinterpret_cast<LinesFn>(
        ModuleLoader::Instance().Symbol(vxtest::BinDir() / "vxtestdebuglog.so", "RecordedLines"));
    ASSERT_TRUE(lines);
    const auto& got = *lines();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], (std::pair<std::string, int>("plain line", 0)));
    EXPECT_EQ(got[1], (std::pair<std::string, int>("code 404 in room", 2)));
    // An option reaches the library as a byte and an integer.
    DebugOption(15, 7);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[2], (std::pair<std::string, int>("option 15", 7)));
}

// Run by the test below in a program of its own, whose KELVO_DEBUGLOG names
// the library: whether it was loaded.
TEST(DebugLog, DISABLED_SaysWhetherTheLibraryLoaded)
{
    DebugMsg("a line");
    std::printf("loaded=%d\n", DebugLogLoaded() ? 1 : 0);
}

// The debug-log library is code like any module: one others may write, or in
// a folder others may write, is not loaded, and the error output names it
// with the reason (no log takes the line); the same file that nobody else
// can change is.
TEST(DebugLog, OnlyALibraryNobodyElseCanChangeIsLoaded)
{
    vxtest::TempDir dir;
    struct Case {
        const char* name;
        mode_t file;
        mode_t folder;
        bool loads;
        const char* why;
    };
    for (const Case c : {Case{"own", 0755, 0755, true, ""}, Case{"open-file", 0757, 0755, false, "writable by others"},
                         Case{"open-folder", 0755, 0777, false, "is writable by others"}}) {
        SCOPED_TRACE(c.name);
        const auto folder = dir.Path() / c.name;
        const auto library = folder / "log.so";
        std::filesystem::create_directories(folder);
        std::filesystem::copy_file(vxtest::BinDir() / "vxtestdebuglog.so", library);
        ASSERT_EQ(::chmod(library.c_str(), c.file), 0);
        ASSERT_EQ(::chmod(folder.c_str(), c.folder), 0);
        const auto out = dir.Path() / (std::string(c.name) + ".out");
        const auto err = dir.Path() / (std::string(c.name) + ".err");
        const std::string command = "KELVO_DEBUGLOG='" + library.string() + "' '" + ProgramPath().string() +
                                    "' --gtest_also_run_disabled_tests"
                                    " --gtest_filter=DebugLog.DISABLED_SaysWhetherTheLibraryLoaded >'" +
                                    out.string() + "' 2>'" + err.string() + "'";
        ASSERT_EQ(std::system(command.c_str()), 0);
        const auto read = [](const std::filesystem::path& file) {
            std::ifstream in(file);
            return std::string(std::istreambuf_iterator<char>(in), {});
        };
        EXPECT_NE(read(out).find(c.loads ? "loaded=1" : "loaded=0"), std::string::npos) << read(out);
        if (!c.loads) {
            EXPECT_NE(read(err).find(library.string()), std::string::npos) << read(err);
            EXPECT_NE(read(err).find(c.why), std::string::npos) << read(err);
        }
        ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
    }
}
