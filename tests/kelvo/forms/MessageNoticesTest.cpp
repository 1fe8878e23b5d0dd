// Message and callback notices with a clock of the test's own: the queue
// against the real pool, the texts of each kind of message, what a click
// opens.
#include "../skin/SkinFixture.h"

#include "Components/VxComponent/VxClickLabel.h"
#include "kelvo/core/XMPPSession.h"
#include "kelvo/forms/MessagePop.h"
#include "kelvo/forms/PopMsg.h"
#include "kelvo/history/FakeMessage.h"
#include "kelvo/messages/MessagePool.h"
#include "kelvo/messages/RouterDouble.h"

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QTest>

#include <gtest/gtest.h>

#include <vector>

using namespace vx;
using namespace vx::host;
using vxtest::Message;

namespace {

// Runs only when the test says the time is up.
class TestClock final : public TVxPopClock {
public:
    void setInterval(int milliseconds) override { interval_ = milliseconds; }
    int interval() const override { return interval_; }
    void start() override { active_ = true; }
    void stop() override { active_ = false; }
    bool isActive() const override { return active_; }

private:
    int interval_ = 0;
    bool active_ = false;
};

void TimeUp(TfrmPopMsg* window)
{
    ASSERT_TRUE(window);
    ASSERT_TRUE(window->timCheck->isActive());
    window->timCheck->stop();
    window->timCheck->OnTimeout();
}

class RecordingRouter : public vxtest::RouterDouble {
public:
    std::vector<WideString> Opened;
    HRESULT OpenChat(const WideString& jid) override
    {
        Opened.push_back(jid);
        return S_OK;
    }
};

class MessageNoticesTest : public vxtest::SkinFixture {
protected:
    void SetUp() override
    {
        SkinFixture::SetUp();
        SetPopClockFactory([] { return std::make_unique<TestClock>(); });
        pool = std::make_unique<TVxMessagePool>(TVxMessagePoolHost{});
        SetMessagePool(pool.get());
        router = MakeCom<RecordingRouter>();
        SetMsgConcentrator(router.Get());
        SetShowMessageCentre([this] { ++centreShown; });
    }
    void TearDown() override
    {
        FreePopupWindows();
        SetShowMessageCentre(nullptr);
        SetMsgConcentrator(nullptr);
        SetMessagePool(nullptr);
        pool.reset();
        SetPopClockFactory(nullptr);
        SkinFixture::TearDown();
    }
    ComPtr<vxtest::FakeMessage> Pooled(const WideString& from, const WideString& body,
                                       TVxXMPPMessageType type = XMPPmtChat)
    {
        auto m = Message(from, u"me@kelvo.test", body, type);
        pool->ProcessMessage(m.Get(), false);
        EXPECT_NE(pool->IndexOf(m.Get()), -1);
        return m;
    }
    static QString Shown()
    {
        TfrmMessagePop* pop = MessagePopWindow();
        if (!pop || !pop->isVisible())
            return {};
        return pop->windowTitle() + "|" + pop->lblMain->Caption();
    }
    static QString Name(const WideString& jid) { return QString::fromStdU16String(GetJIDName(jid)); }

    std::unique_ptr<TVxMessagePool> pool;
    ComPtr<RecordingRouter> router;
    int centreShown = 0;
};

TEST_F(MessageNoticesTest, NoticesFollowInTurnAndSkipMessagesAWindowTook)
{
    auto ann = Pooled(u"ann@kelvo.test/home", u"one");
    auto bob = Pooled(u"bob@kelvo.test/work", u"two");
    auto cat = Pooled(u"cat@kelvo.test/home", u"three");
    for (auto* m : {ann.Get(), bob.Get(), cat.Get()})
        ShowMessagePopup(kPopBottomRight, m, 8000);
    TfrmMessagePop* pop = MessagePopWindow();
    ASSERT_TRUE(pop);
    EXPECT_EQ(Shown(), Name(u"ann@kelvo.test/home") + "|one");
    EXPECT_EQ(pop->timCheck->interval(), 8000);
    EXPECT_EQ(pop->QueueCount(), 2u);

    pool->Remove(bob.Get()); // its chat window took it
    TimeUp(pop);
    EXPECT_EQ(Shown(), Name(u"cat@kelvo.test/home") + "|three");
    TimeUp(pop);
    EXPECT_EQ(Shown(), "");
    EXPECT_EQ(pop->CurrentMessage(), nullptr);

    // The last one taken before its turn: the window goes rather than stay on the old one.
    auto dan = Pooled(u"dan@kelvo.test", u"four");
    auto eve = Pooled(u"eve@kelvo.test", u"five");
    ShowMessagePopup(kPopBottomRight, dan.Get(), 8000);
    ShowMessagePopup(kPopBottomRight, eve.Get(), 8000);
    pool->Remove(eve.Get());
    TimeUp(pop);
    EXPECT_EQ(Shown(), "");
    // A message taken before it was ever shown shows nothing.
    pool->Remove(dan.Get());
    ShowMessagePopup(kPopBottomRight, dan.Get(), 8000);
    EXPECT_EQ(Shown(), "");
}

// A flood of notices whose messages were taken meanwhile is skipped in one
// go: far more of them than a stack of nested calls could hold.
TEST_F(MessageNoticesTest, AFloodOfSkippedNoticesEndsInTheNextShownOne)
{
    auto ann = Pooled(u"ann@kelvo.test/home", u"one");
    auto taken = Pooled(u"bob@kelvo.test/work", u"gone");
    auto cat = Pooled(u"cat@kelvo.test/home", u"last");
    pool->Remove(taken.Get());
    ShowMessagePopup(kPopBottomRight, ann.Get(), 8000);
    constexpr std::size_t kFlood = std::size_t{1} << 19;
    for (std::size_t i = 0; i < kFlood; ++i)
        ShowMessagePopup(kPopBottomRight, taken.Get(), 8000);
    ShowMessagePopup(kPopBottomRight, cat.Get(), 8000);
    TfrmMessagePop* pop = MessagePopWindow();
    ASSERT_TRUE(pop);
    ASSERT_EQ(pop->QueueCount(), kFlood + 1);
    TimeUp(pop);
    EXPECT_EQ(Shown(), Name(u"cat@kelvo.test/home") + "|last");
    EXPECT_EQ(pop->QueueCount(), 0u);
    // Only skipped ones left: the window goes.
    for (std::size_t i = 0; i < kFlood; ++i)
        ShowMessagePopup(kPopBottomRight, taken.Get(), 8000);
    TimeUp(pop);
    EXPECT_EQ(Shown(), "");
    EXPECT_EQ(pop->CurrentMessage(), nullptr);
}

TEST_F(MessageNoticesTest, EachKindOfMessageHasItsTexts)
{
    struct Case {
        TVxXMPPMessageType type;
        const char16_t* body;
        const char16_t* html;
        bool shown;
        QString caption, title, text;
    };
    const WideString from = u"ann@kelvo.test/home";
    const Case cases[] = {
        {XMPPmtChat, u"hello <b>x</b>", u"", true, Name(from), "re: <i>", "hello <b>x</b>"},
        {XMPPmtGroupChat, u"room talk", u"", false, "", "", ""},
        {XMPPmtHeadLine, u"news", u"", true, "message prompt", "re: <i>", "a new HeadLine message"},
        {XMPPmtNormal, u"letter", u"", true, "message prompt", "re: <i>", "a new Normal message"},
        {XMPPmtError, u"refused", u"", true, "message send failed", "send to ann@kelvo.test/home", "refused"},
        {XMPPmtChat, u"", u"<p><img class=\"vximg\" src=\"x\"/></p>", true, Name(from), "re: <i>", "A picture"},
        {XMPPmtChat, u"", u"<P><IMG SRC=\"x\"></P>", true, Name(from), "re: <i>", "A picture"},
        {XMPPmtNormal, u"", u"<p>imagine</p>", true, Name(from), "re: <i>", "A message"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString() + " " + std::to_string(c.type));
        auto m = Message(from, u"me@kelvo.test", c.body, c.type, 46000.5, u"re: <i>");
        m->HtmlBody = c.html;
        const TVxMessagePopText text = MessagePopText(m.Get());
        EXPECT_EQ(text.Shown, c.shown);
        if (!c.shown)
            continue;
        EXPECT_EQ(text.Caption, c.caption);
        EXPECT_EQ(text.Title, c.title);
        EXPECT_EQ(text.Text, c.text);
    }

    // A peer's markup shows as it was written.
    auto marked = Pooled(from, u"<b>bold?</b> <a href='x'>link</a>");
    marked->Subject = u"<font color=red>subject</font>";
    ShowMessagePopup(kPopBottomRight, marked.Get(), 8000);
    TfrmMessagePop* pop = MessagePopWindow();
    ASSERT_TRUE(pop && pop->isVisible());
    EXPECT_EQ(pop->lblMain->textFormat(), Qt::PlainText);
    EXPECT_EQ(pop->lblTitle->textFormat(), Qt::PlainText);
    EXPECT_EQ(pop->lblMain->text(), "<b>bold?</b> <a href='x'>link</a>");
    EXPECT_EQ(pop->lblTitle->text(), "<font color=red>subject</font>");
}

TEST_F(MessageNoticesTest, AClickOpensTheMessageAndDropsTheWaitingNotices)
{
    auto ann = Pooled(u"ann@kelvo.test/home", u"chat");
    auto bob = Pooled(u"bob@kelvo.test", u"more");
    ShowMessagePopup(kPopBottomRight, ann.Get(), 8000);
    ShowMessagePopup(kPopBottomRight, bob.Get(), 8000);
    TfrmMessagePop* pop = MessagePopWindow();
    ASSERT_TRUE(pop);
    QTest::mouseClick(pop->lblMain, Qt::LeftButton);
    EXPECT_EQ(router->Opened, std::vector<WideString>{u"ann@kelvo.test/home"});
    EXPECT_EQ(pop->QueueCount(), 0u);
    EXPECT_EQ(Shown(), "");

    // A headline or a normal message opens the message centre.
    auto news = Pooled(u"news.kelvo.test", u"headline", XMPPmtHeadLine);
    ShowMessagePopup(kPopBottomRight, news.Get(), 8000);
    QTest::mouseClick(pop->lblMain, Qt::LeftButton);
    EXPECT_EQ(centreShown, 1);
    EXPECT_EQ(router->Opened.size(), 1u);
    EXPECT_EQ(Shown(), "");
}

TEST_F(MessageNoticesTest, ACallbackNoticeCallsItsHandlerAndFreesItself)
{
    int clicks = 0;
    QPointer<TfrmCallbackPopMsg> first =
        ShowCallbackPopup(kPopBottomRight, "Screen Hotkey", "", 8000, [&](QObject*) { ++clicks; }, "in use");
    QPointer<TfrmCallbackPopMsg> second =
        ShowCallbackPopup(kPopBottomRight, "ViewMessage", "", 8000, [&](QObject*) { ++clicks; }, "in use too");
    ASSERT_TRUE(first && second);
    EXPECT_NE(first.data(), second.data());
    EXPECT_EQ(first->windowTitle(), "Screen Hotkey");
    EXPECT_EQ(first->pos(), second->pos()); // the same corner
    TimeUp(first);
    EXPECT_TRUE(QTest::qWaitFor([&] { return first.isNull(); }, 5000));
    EXPECT_EQ(clicks, 0);
    QTest::mouseClick(second->lblMain, Qt::LeftButton);
    EXPECT_EQ(clicks, 1);
    EXPECT_TRUE(QTest::qWaitFor([&] { return second.isNull(); }, 5000));
}

} // namespace
