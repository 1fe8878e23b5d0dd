// The chat windows' video page: its call panel gets the session, and the
// panel's snapshot notice reaches the conversation of the page's chat frame.
#include "kelvo/video/VideoPage.h"

#include "FakeVideoSession.h"
#include "kelvo/GuiTestApp.h"
#include "kelvo/chat/ChatPageControl.h"
#include "kelvo/core/Folders.h"
#include "kelvo/video/VideoFrame.h"

#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

#include <vector>

namespace vx::host {
namespace {

// A one-to-one chat frame as the page control sees it, keeping its system texts.
class NoticeHost : public QWidget, public TVxChatPageHost {
public:
    NoticeHost() : Pages(new TVxChatPageControl(this))
    {
        auto* layout = new QVBoxLayout(this);
        layout->addWidget(Pages);
        resize(400, 400);
    }
    WideString ChatPageJID() const override { return u"peer@kelvo.local"; }
    IVxChatWindowService* ChatWindowService() const override { return nullptr; }
    void SetInfoPanelWidth(int) override {}
    void AppendSysText(const WideString& text) override { Texts.push_back(text); }

    TVxChatPageControl* Pages;
    std::vector<WideString> Texts;
};

TEST(VideoPageTest, ThePanelTakesTheSessionAndItsSnapshotNoticeReachesTheConversation)
{
    vxtest::GuiApp();
    InitFolders();
    video::InstallVideoPages();
    auto session = MakeCom<vxtest::FakeVideoSession>();
    {
        NoticeHost host;
        host.Pages->ShowJingleSession(static_cast<IUnknown*>(static_cast<IVxJingleSession*>(session.Get())));
        ASSERT_NE(host.Pages->VideoPage(), nullptr);
        auto* panel = dynamic_cast<TframeVideo*>(host.Pages->VideoPage()->VideoFrame());
        ASSERT_NE(panel, nullptr);
        EXPECT_EQ(panel->Session(), static_cast<IVxJingleVideoSession*>(session.Get()));
        EXPECT_EQ(session->Starts, 0); // an incoming call waits for Accept
        panel->btnAccept->click();
        EXPECT_EQ(session->Starts, 1);

        const std::string file = panel->TakePhoto();
        ASSERT_FALSE(file.empty());
        ASSERT_EQ(host.Texts.size(), 1u);
        EXPECT_EQ(host.Texts[0], SnapshotSavedText(file));
    }
    EXPECT_EQ(session->Terminates, 1); // closing the window ends the call
}

TEST(VideoPageTest, APageOutsideAChatFrameDropsTheNotice)
{
    vxtest::GuiApp();
    InitFolders();
    video::InstallVideoPages();
    auto session = MakeCom<vxtest::FakeVideoSession>();
    TVxVideoTabSheet page;
    page.SetSession(static_cast<IUnknown*>(static_cast<IVxJingleSession*>(session.Get())));
    auto* panel = dynamic_cast<TframeVideo*>(page.VideoFrame());
    ASSERT_NE(panel, nullptr);
    panel->btnAccept->click();
    EXPECT_FALSE(panel->TakePhoto().empty()); // saved; no conversation to tell
}

} // namespace
} // namespace vx::host
