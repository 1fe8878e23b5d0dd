// Lines logged by destructors at exit still reach the debug-log library
// (KELVO_DEBUGLOG names the test's recording library here); a library
// unloaded before them would end the program with a crash.
#include "VxCommon/VxDebug.h"
#include "platform/log/DebugLog.h"

#include <gtest/gtest.h>

using namespace vx;

namespace {

// Made before the library is first used, so destroyed after it at exit.
struct LogsAtExit {
    ~LogsAtExit() { DebugMsg("the last line, from a destructor at exit"); }
} logsAtExit;

} // namespace

TEST(DebugLog, LinesFromDestructorsAtExitStillReachTheLibrary)
{
    DebugMsg("a line that loads the library");
    EXPECT_TRUE(DebugLogLoaded());
}
