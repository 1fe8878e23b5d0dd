// The log goes to the debug-log library when one is present (KELVO_DEBUGLOG
// names the test's recording library here).
#include "VxCommon/VxDebug.h"
#include "platform/com/ModuleLoader.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <string>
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
