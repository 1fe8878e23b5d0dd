// The service browser's history without a server: pushing after going back
// drops the entries ahead, Back and Forward stop at the ends.
#include "../GuiTestApp.h"

#include "kelvo/services/ServiceTree.h"

#include <gtest/gtest.h>

#include <string>

using namespace vx;
using namespace vx::host;

TEST(ServiceTreeTest, History)
{
    vxtest::GuiApp();
    TVxServiceTree tree;
    // Each step: an operation ("+x" push, "<" back, ">" forward, "0" clear), then the
    // entry it gave ("" none), the position and both end states.
    const struct {
        const char* op;
        const char* gave;
        int position;
        bool first, last;
    } steps[] = {
        {"<", "", 0, true, true},    {"+a", "", 1, true, true},  {"<", "", 1, true, true},
        {"+b", "", 2, false, true},  {"<", "a", 1, true, false}, {">", "b", 2, false, true},
        {">", "", 2, false, true},   {"<", "a", 1, true, false}, {"+c", "", 2, false, true},
        {">", "", 2, false, true},   {"<", "a", 1, true, false}, {">", "c", 2, false, true},
        {"0", "", 0, true, true},
    };
    for (const auto& step : steps) {
        const std::string op = step.op;
        std::optional<TBrowseData> entry;
        if (op[0] == '+')
            tree.PushHistory(Utf8ToWide(op.substr(1)) + u"@kelvo.test", u"node");
        else if (op == "<")
            entry = tree.HistoryBack();
        else if (op == ">")
            entry = tree.HistoryForward();
        else
            tree.ClearHistory();
        const std::string gave = entry ? WideToUtf8(entry->JID).substr(0, 1) : "";
        EXPECT_EQ(gave, step.gave) << op;
        EXPECT_EQ(tree.Position(), step.position) << op;
        EXPECT_EQ(tree.AtFirstEntry(), step.first) << op;
        EXPECT_EQ(tree.AtLastEntry(), step.last) << op;
    }
}
