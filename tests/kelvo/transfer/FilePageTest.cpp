// The transfer list in a chat window's file page: made with the page, a row
// per file session, the page's tab hidden when the last row's session ends.
#include "TransferDoubles.h"
#include "kelvo/GuiTestApp.h"
#include "kelvo/chat/TestChatPageHost.h"
#include "kelvo/core/HostEvents.h"
#include "kelvo/filepage/FilePage.h"
#include "kelvo/transfer/FileSession.h"

#include <gtest/gtest.h>

using namespace vx;
using namespace vx::transfer;

namespace {

// Drives one page through its whole cycle: two sessions ended one by one, then a third one that
// must bring back the same page object and the same list, so the raw page and list pointers stay
// in use throughout.
TEST(FilePageTest, TheFilePageListsItsSessionsAndHidesItsTabWhenTheyEnd)
{
    vxtest::GuiApp();
    InstallFilePage();
    std::int32_t terminate = 0;
    ASSERT_EQ(host::RegisterEvent(u"/event/xmpp/jingle/session/terminate", &terminate), S_OK);
    {
        vxtest::TestChatPageHost frame;
        auto first = MakeCom<vxtest::FakeFileSession>();
        auto second = MakeCom<vxtest::FakeFileSession>();
        // The terminate event names its session by Sid, so the two sessions need different ones;
        // the first keeps the double's default.
        second->Sid = u"sid2";
        frame.Pages->ShowJingleSession(static_cast<IVxJingleFileSession*>(first.Get()));
        frame.Pages->ShowJingleSession(static_cast<IVxJingleFileSession*>(second.Get()));
        host::TVxFileTabSheet* page = frame.Pages->FilePage();
        ASSERT_TRUE(page);
        auto* list = dynamic_cast<TfrmFileTransfer*>(page->TransferList());
        ASSERT_TRUE(list);
        EXPECT_EQ(list->RowCount(), 2);
        EXPECT_TRUE(page->TabVisible());

        // The Sid travels as the second argument. Ending the first session removes one row of two,
        // and the tab must survive until the count reaches zero.
        host::FireSyncNoResultEvent(terminate, Variant(0), Variant(first->Sid));
        EXPECT_EQ(list->RowCount(), 1);
        EXPECT_TRUE(page->TabVisible());
        host::FireSyncNoResultEvent(terminate, Variant(0), Variant(second->Sid));
        EXPECT_EQ(list->RowCount(), 0);
        EXPECT_FALSE(page->TabVisible());

        // A later session shows the same page again.
        auto third = MakeCom<vxtest::FakeFileSession>();
        third->Sid = u"sid3";
        frame.Pages->ShowJingleSession(static_cast<IVxJingleFileSession*>(third.Get()));
        EXPECT_EQ(frame.Pages->FilePage(), page);
        EXPECT_EQ(list->RowCount(), 1);
        EXPECT_TRUE(page->TabVisible());
    }
    // Runs after the inner block, when the host frame and the sessions are already destroyed.
    host::SetSessionPageFrames({});
    (void)host::RemoveEvent(terminate);
}

} // namespace
