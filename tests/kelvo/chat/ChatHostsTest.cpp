// The two routers and their hosts on Qt's offscreen platform, without a
// session (so disconnected): windows and tabs made, found, placed, activated
// and closed, with and without the frames' veto. The frames are the tests'
// own, made through the frame factory.
#include "Components/VxComponent/VxOutsideText.h"
#include "kelvo/GuiTestApp.h"
#include "kelvo/chat/TabbedRouter.h"
#include "kelvo/chat/TestFrames.h"
#include "kelvo/chat/WindowRouter.h"
#include "kelvo/core/ConfigData.h"
#include "kelvo/core/Folders.h"
#include "kelvo/core/HostFixture.h"
#include "kelvo/history/FakeMessage.h"
#include "kelvo/skin/PngImageList.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QTabBar>
#include <QTabWidget>

#include <gtest/gtest.h>

#include <cstdlib>

using namespace vx;
using namespace vx::host;
using vxtest::Journal;
using vxtest::TestChatFrame;

namespace {

void DoubleClick(QWidget* w, QPoint at)
{
    for (const auto type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease, QEvent::MouseButtonDblClick,
                            QEvent::MouseButtonRelease}) {
        const Qt::MouseButtons buttons = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent e(type, at, w->mapToGlobal(at), Qt::LeftButton, buttons, Qt::NoModifier);
        QApplication::sendEvent(w, &e);
    }
}

std::int32_t Count(IVxMsgConcentrator& router)
{
    std::int32_t count = -1;
    OleCheck(router.GetCount(&count));
    return count;
}

bool Has(IVxMsgConcentrator& router, const WideString& jid)
{
    WordBool has = VARIANT_FALSE;
    OleCheck(router.HasWindow(jid, &has));
    return has;
}

std::size_t Seen(const std::string& event)
{
    return static_cast<std::size_t>(std::count(Journal().events.begin(), Journal().events.end(), event));
}

class ChatHostsTest : public vxtest::HostFixture {
protected:
    void SetUp() override
    {
        vxtest::GuiApp();
        HostFixture::SetUp();
        CreateGlobalConfigData();
        DefaultDomain = u"kelvo.local";
    }
    void TearDown() override
    {
        FreeGlobalConfigData();
        HostFixture::TearDown();
    }
    vxtest::TestFrameFactory factory;
};

TEST_F(ChatHostsTest, WindowsCascadeAreFoundAgainAndCloseWithTheFramesConsent)
{
    TVxMsgConcentrator router;
    for (const char16_t* jid : {u"amy@kelvo.local", u"bob@kelvo.local/pc", u"cid@kelvo.local"})
        ASSERT_EQ(router.OpenChat(jid), S_OK);
    std::vector<TfrmChatHost*> hosts = router.Hosts();
    ASSERT_EQ(hosts.size(), 3u);
    // The design position, then 20 and 40 pixels right and down.
    EXPECT_EQ(hosts[0]->geometry().topLeft(), QPoint(219, 234));
    EXPECT_EQ(hosts[1]->geometry().topLeft(), QPoint(239, 254));
    EXPECT_EQ(hosts[2]->geometry().topLeft(), QPoint(259, 274));
    EXPECT_EQ(hosts[0]->size(), QSize(600, 530));
    EXPECT_EQ(Seen("amy@kelvo.local start"), 1u);
    EXPECT_TRUE(hosts[2]->isVisible());

    // Found again: a bare JID by any resource (nobody is online without a
    // session), no new window.
    ASSERT_EQ(router.OpenChat(u"amy@kelvo.local/phone"), S_OK);
    ASSERT_EQ(router.OpenChat(u"bob@kelvo.local"), S_OK);
    EXPECT_EQ(Count(router), 3);
    EXPECT_TRUE(Has(router, u"cid@kelvo.local/x"));
    EXPECT_FALSE(Has(router, u"dan@kelvo.local"));

    // The second closes; the fourth lands 20 pixels from the third.
    ASSERT_TRUE(hosts[1]->close());
    EXPECT_EQ(Count(router), 2);
    ASSERT_EQ(router.OpenChat(u"dan@kelvo.local"), S_OK);
    hosts = router.Hosts();
    ASSERT_EQ(hosts.size(), 3u);
    EXPECT_EQ(hosts[2]->geometry().topLeft(), QPoint(279, 294));

    // A veto keeps window and frame.
    static_cast<TestChatFrame*>(hosts[0]->Frame())->Veto = true;
    EXPECT_FALSE(hosts[0]->close());
    EXPECT_EQ(Seen("amy@kelvo.local asked"), 1u);
    EXPECT_EQ(Count(router), 3);
    EXPECT_TRUE(hosts[0]->isVisible());
    EXPECT_NE(hosts[0]->Frame(), nullptr);

    // Delivery reaches the open conversation only.
    ASSERT_EQ(router.DeliverMessage(u"amy@kelvo.local/pc", vxtest::Message(u"amy@kelvo.local/pc", u"", u"hi").Get()),
              S_OK);
    ASSERT_EQ(router.DeliverMessage(u"eve@kelvo.local/pc", vxtest::Message(u"eve@kelvo.local/pc", u"", u"no").Get()),
              S_OK);
    EXPECT_EQ(Journal().bodies, (std::vector<WideString>{u"hi"}));

    // Everything goes at once, nobody asked.
    const std::size_t asked = Seen("amy@kelvo.local asked");
    ASSERT_EQ(router.CloseAll(), S_OK);
    EXPECT_EQ(Count(router), 0);
    QApplication::processEvents();
    EXPECT_EQ(Journal().framesAlive, 0);
    EXPECT_EQ(Seen("amy@kelvo.local asked"), asked);
}

TEST_F(ChatHostsTest, AWindowTellsItsFrameWhenItIsActivatedAndLeft)
{
    TVxMsgConcentrator router;
    ASSERT_EQ(router.OpenChat(u"amy@kelvo.local"), S_OK);
    ASSERT_EQ(router.OpenChat(u"bob@kelvo.local"), S_OK);
    const std::vector<TfrmChatHost*> hosts = router.Hosts();
    Journal().events.clear();
    QApplication::setActiveWindow(hosts[0]);
    EXPECT_EQ(Seen("amy@kelvo.local activated"), 1u);
    WordBool active = VARIANT_FALSE;
    OleCheck(hosts[0]->IsActive(&active));
    EXPECT_TRUE(active);
    QApplication::setActiveWindow(hosts[1]);
    EXPECT_EQ(Seen("amy@kelvo.local deactivated"), 1u);
    EXPECT_EQ(Seen("bob@kelvo.local activated"), 1u);
    // The window left tells its frame as well that it was seen (its unread
    // count goes): activated once more, after the deactivation.
    const auto& events = Journal().events;
    const auto left = std::find(events.begin(), events.end(), "amy@kelvo.local deactivated");
    EXPECT_NE(std::find(left, events.end(), "amy@kelvo.local activated"), events.end());
    EXPECT_EQ(Seen("amy@kelvo.local activated"), 2u);

    // The caption as it is; an icon only from inside the list.
    OleCheck(hosts[1]->SetCaption(u"bob@kelvo.local/pc"));
    WideString caption;
    OleCheck(hosts[1]->GetCaption(&caption));
    EXPECT_EQ(caption, u"bob@kelvo.local/pc");
    TVxPngImageList images(16, 16);
    QImage red(16, 16, QImage::Format_ARGB32);
    red.fill(Qt::red);
    images.Add(red);
    OleCheck(hosts[1]->SetIcon(&images, 5));
    EXPECT_TRUE(hosts[1]->windowIcon().isNull());
    // Asked at every message: the window's icon changes only for another picture.
    struct TIconChanges : QObject {
        int count = 0;
        bool eventFilter(QObject*, QEvent* event) override
        {
            count += event->type() == QEvent::WindowIconChange;
            return false;
        }
    } changes;
    hosts[1]->installEventFilter(&changes);
    QImage blue(16, 16, QImage::Format_ARGB32);
    blue.fill(Qt::blue);
    images.Add(blue);
    for (const int index : {0, 0, 1, 1, 0}) {
        OleCheck(hosts[1]->SetIcon(&images, index));
        EXPECT_EQ(hosts[1]->windowIcon().pixmap(16, 16).toImage().pixel(8, 8), images.Get(index).pixel(8, 8));
    }
    EXPECT_EQ(changes.count, 3);
    images.Replace(0, blue);
    OleCheck(hosts[1]->SetIcon(&images, 0));
    EXPECT_EQ(changes.count, 4) << "a picture replaced in the list is shown";
}

TEST_F(ChatHostsTest, TabsOpenSwitchAndCloseByDoubleClick)
{
    TfrmMsgConcentrator router;
    EXPECT_EQ(router.windowTitle(), QStringLiteral("Message Concentrator "));
    for (const char16_t* jid : {u"amy@kelvo.local", u"bob@kelvo.local", u"cid@kelvo.local"})
        ASSERT_EQ(router.OpenChat(jid), S_OK);
    ASSERT_EQ(Count(router), 3);
    EXPECT_TRUE(router.isVisible());
    EXPECT_EQ(router.pgcMain->currentIndex(), 2);
    ASSERT_EQ(router.OpenChat(u"amy@kelvo.local/pc"), S_OK);
    EXPECT_EQ(router.pgcMain->currentIndex(), 0);
    EXPECT_GE(Seen("amy@kelvo.local activated"), 1u);
    EXPECT_GE(Seen("cid@kelvo.local deactivated"), 1u);
    WordBool active = VARIANT_FALSE;
    OleCheck(router.Sheet(0)->IsActive(&active));
    EXPECT_TRUE(active);
    OleCheck(router.Sheet(1)->IsActive(&active));
    EXPECT_FALSE(active);

    // Tab captions shorten JIDs of the default domain.
    OleCheck(router.Sheet(1)->SetCaption(u"bob@kelvo.local/pc"));
    OleCheck(router.Sheet(2)->SetCaption(u"cid@other.test"));
    EXPECT_EQ(router.pgcMain->tabText(1), QStringLiteral("bob[pc]"));
    EXPECT_EQ(router.pgcMain->tabText(2), QStringLiteral("cid@other.test"));
    // A caption is a peer's: it turns no text around and stays a heading.
    OleCheck(router.Sheet(2)->SetCaption(u"\u202Egpj.exe@other.test/" + WideString(3000, u'r')));
    EXPECT_TRUE(router.pgcMain->tabText(2).startsWith(QStringLiteral("[U+202E]gpj.exe")));
    EXPECT_LE(router.pgcMain->tabText(2).size(), kOutsideHeadingLimit + 1);
    OleCheck(router.Sheet(2)->SetCaption(u"cid@other.test"));
    if (const char* shot = std::getenv("KELVO_CHAT_SCREENSHOT"))
        router.grab().save(QString::fromLocal8Bit(shot));

    // A double click closes a tab whose frame agrees, and keeps one that vetoes.
    static_cast<TestChatFrame*>(router.Sheet(1)->Frame())->Veto = true;
    QTabBar* bar = router.pgcMain->tabBar();
    DoubleClick(bar, bar->tabRect(1).center());
    EXPECT_EQ(Count(router), 3);
    EXPECT_EQ(Seen("bob@kelvo.local asked"), 1u);
    DoubleClick(bar, bar->tabRect(2).center());
    EXPECT_EQ(Count(router), 2);
    EXPECT_FALSE(Has(router, u"cid@kelvo.local"));

    // Closing the window while disconnected closes every tab, unasked.
    ASSERT_EQ(router.CloseAll(), S_OK);
    EXPECT_EQ(Count(router), 0);
    EXPECT_FALSE(router.isVisible());
    EXPECT_EQ(Seen("bob@kelvo.local asked"), 1u);
    QApplication::processEvents();
    EXPECT_EQ(Journal().framesAlive, 0);

    // The last tab's double click closes the window.
    ASSERT_EQ(router.OpenChat(u"dan@kelvo.local"), S_OK);
    EXPECT_TRUE(router.isVisible());
    DoubleClick(bar, bar->tabRect(0).center());
    EXPECT_EQ(Count(router), 0);
    EXPECT_FALSE(router.isVisible());
}

TEST_F(ChatHostsTest, ATabShowsItsPictureFromItsWindowsList)
{
    QTabWidget pages;
    TVxPngImageList images(16, 16);
    QImage red(16, 16, QImage::Format_ARGB32);
    red.fill(Qt::red);
    images.Add(red);
    auto* sheet = new TVxChatFrameTabSheet(&pages, &images);
    pages.addTab(sheet, QString());
    TVxPngImageList other(16, 16);
    OleCheck(sheet->SetIcon(&other, 0)); // the argument's list is not used
    EXPECT_EQ(sheet->ImageIndex(), 0);
    EXPECT_FALSE(pages.tabIcon(0).isNull());
    OleCheck(sheet->SetIcon(&images, 3));
    EXPECT_EQ(sheet->ImageIndex(), 3);
    EXPECT_TRUE(pages.tabIcon(0).isNull());
}

TEST_F(ChatHostsTest, TheTabbedWindowKeepsItsBounds)
{
    QPoint stored;
    {
        TfrmMsgConcentrator router;
        router.show();
        router.setGeometry(100, 120, 700, 560);
        stored = router.pos();
    }
    TfrmMsgConcentrator again;
    EXPECT_EQ(again.pos(), stored);
    EXPECT_EQ(again.size(), QSize(700, 560));
}

TEST_F(ChatHostsTest, TextForTheComposerWaitsUntilItIsReady)
{
    for (const bool tabbed : {false, true}) {
        SCOPED_TRACE(tabbed ? "tabs" : "windows");
        const std::unique_ptr<TVxChatRouter> router = CreateChatRouter(tabbed);
        ASSERT_EQ(router->OpenChatWithText(u"amy@kelvo.local", u"<b>first</b>"), S_OK);
        ASSERT_EQ(router->OpenChatWithText(u"amy@kelvo.local", u"second"), S_OK);
        auto* frame = static_cast<TestChatFrame*>(router->FindFrame(u"amy@kelvo.local"));
        ASSERT_NE(frame, nullptr);
        EXPECT_TRUE(frame->Composer.toPlainText().isEmpty());
        frame->ComposerLoaded();
        EXPECT_EQ(frame->Composer.toPlainText(), QStringLiteral("firstsecond"));
        ASSERT_EQ(router->OpenChatWithText(u"amy@kelvo.local", u"<i>third</i>"), S_OK);
        EXPECT_EQ(frame->Composer.toPlainText(), QStringLiteral("firstsecondthird"));
        EXPECT_EQ(Count(*router), 1);
    }
}

// Escape in a conversation closes it as the window's close button does: a
// window only hidden by it would stay the conversation's window, and what
// the contact writes next would go to a window nobody sees.
TEST_F(ChatHostsTest, EscapeClosesTheConversationAndTheNextMessageOpensItAgain)
{
    for (const bool tabbed : {false, true}) {
        SCOPED_TRACE(tabbed ? "tabs" : "windows");
        Journal().bodies.clear();
        const std::unique_ptr<TVxChatRouter> router = CreateChatRouter(tabbed);
        ASSERT_EQ(router->OpenChat(u"amy@kelvo.local"), S_OK);
        const auto shownFrame = [] {
            for (QWidget* top : QApplication::topLevelWidgets())
                if (top->isVisible())
                    if (auto* frame = top->findChild<TestChatFrame*>())
                        return frame;
            return static_cast<TestChatFrame*>(nullptr);
        };
        TestChatFrame* frame = shownFrame();
        ASSERT_NE(frame, nullptr);
        const QPointer<QWidget> window = frame->window();

        // The key reaches the frame's window from inside it, as the user's
        // key does from the focused control.
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(frame, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(frame, &release);
        QApplication::processEvents();
        // Freed (one window per conversation) or hidden (the tabbed window).
        EXPECT_TRUE(!window || !window->isVisible());
        EXPECT_EQ(Count(*router), 0);
        EXPECT_FALSE(Has(*router, u"amy@kelvo.local"));
        ASSERT_EQ(router->DeliverMessage(u"amy@kelvo.local/pc",
                                         vxtest::Message(u"amy@kelvo.local/pc", u"", u"one").Get()),
                  S_OK);
        EXPECT_TRUE(Journal().bodies.empty());

        // Her next message is opened from its notice: a window that shows.
        ASSERT_EQ(router->OpenChat(u"amy@kelvo.local/pc"), S_OK);
        TestChatFrame* again = shownFrame();
        ASSERT_NE(again, nullptr);
        EXPECT_TRUE(again->window()->isVisible());
        EXPECT_EQ(Count(*router), 1);
        ASSERT_EQ(router->DeliverMessage(u"amy@kelvo.local/pc",
                                         vxtest::Message(u"amy@kelvo.local/pc", u"", u"two").Get()),
                  S_OK);
        EXPECT_EQ(Journal().bodies, (std::vector<WideString>{u"two"}));
    }
}

TEST_F(ChatHostsTest, WithoutFramesNothingOpens)
{
    SetChatFrameFactory({});
    for (const bool tabbed : {false, true}) {
        const std::unique_ptr<TVxChatRouter> router = CreateChatRouter(tabbed);
        EXPECT_EQ(router->OpenChat(u"amy@kelvo.local"), S_OK);
        EXPECT_EQ(router->SendFileTo(u"amy@kelvo.local"), S_OK);
        EXPECT_EQ(Count(*router), 0);
        EXPECT_FALSE(Has(*router, u"amy@kelvo.local"));
    }
}

} // namespace
