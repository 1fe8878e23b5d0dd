// The chat windows' video page: its call panel gets the session, and the
// panel's snapshot notice reaches the conversation of the page's chat frame.
#include "kelvo/videopage/VideoPage.h"

#include "FakeVideoSession.h"
#include "kelvo/GuiTestApp.h"
#include "kelvo/chatpages/ChatPageControl.h"
#include "kelvo/core/Folders.h"
#include "kelvo/transfer/TransferNotice.h"
#include "kelvo/video/VideoFrame.h"

#include <QCoreApplication>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

#include <filesystem>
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
    // As the chat frame does: the information column takes the width.
    void SetInfoPanelWidth(int width) override { Pages->setFixedWidth(width); }
    void AppendSysText(const WideString& text) override { Plain.push_back(text); }
    void AppendSysHtml(const WideString& html) override { Texts.push_back(html); }

    TVxChatPageControl* Pages;
    std::vector<WideString> Texts;
    std::vector<WideString> Plain;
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

        // Without a login's key: the notice without links.
        transfer::SetNoticeLinkKey({});
        ASSERT_FALSE(panel->TakePhoto().empty());
        ASSERT_EQ(host.Texts.size(), 1u);
        EXPECT_EQ(host.Texts[0], u"screen photo successfully saved. ");

        // With it: the program's own links to the file and its folder.
        transfer::SetNoticeLinkKey(std::string(32, '\x5a'));
        const std::string file = panel->TakePhoto();
        ASSERT_FALSE(file.empty());
        ASSERT_EQ(host.Texts.size(), 2u);
        const std::string folder = std::filesystem::path(file).parent_path().string() + "/";
        const std::string fileLink = transfer::NoticeLinkUrl(transfer::TNoticeLinkAction::Open, file);
        ASSERT_FALSE(fileLink.empty());
        EXPECT_EQ(host.Texts[1],
                  SnapshotSavedText(fileLink, transfer::NoticeLinkUrl(transfer::TNoticeLinkAction::Open, folder)));
        EXPECT_NE(QString::fromStdU16String(host.Texts[1]).indexOf("href=\"kelvo-file:open?path="), -1);
        transfer::SetNoticeLinkKey({});
        EXPECT_TRUE(host.Plain.empty()); // the notice is HTML, never a plain system text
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

// The page gets the information column of a video call (350 pixels): the
// panel's pictures and controls all lie inside it, the own picture and the
// small controls too (they once sat beyond its right edge).
TEST(VideoPageTest, EveryControlOfThePanelLiesInsideThePagesColumn)
{
    vxtest::GuiApp();
    InitFolders();
    video::InstallVideoPages();
    auto session = MakeCom<vxtest::FakeVideoSession>();
    NoticeHost host;
    host.resize(400, 520); // a chat window's height
    host.show();
    host.Pages->ShowJingleSession(static_cast<IUnknown*>(static_cast<IVxJingleSession*>(session.Get())));
    TVxVideoTabSheet* page = host.Pages->VideoPage();
    ASSERT_NE(page, nullptr);
    host.Pages->setCurrentWidget(page);
    QCoreApplication::processEvents();
    EXPECT_EQ(host.Pages->width(), page->PreferredWidth());
    auto* panel = dynamic_cast<TframeVideo*>(page->VideoFrame());
    ASSERT_NE(panel, nullptr);
    const QRect column = page->rect();
    ASSERT_GT(column.width(), 300);
    for (QWidget* control : panel->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        const QRect placed(panel->mapTo(page, control->geometry().topLeft()), control->size());
        EXPECT_TRUE(column.contains(placed)) << control->objectName().toStdString() << " at " << placed.x() << ","
                                             << placed.y() << " " << placed.width() << "x" << placed.height()
                                             << " outside " << column.width() << "x" << column.height();
    }
}

} // namespace
} // namespace vx::host
