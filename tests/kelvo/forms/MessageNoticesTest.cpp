// Message and callback notices with a clock of the test's own: the queue
// against the real pool (one entry per sender, none holding what the pool let
// go), the texts of each kind of message, what a click opens and what stays.
#include "../skin/SkinFixture.h"

#include "Components/VxComponent/VxClickLabel.h"
#include "VxCommon/VxUtils.h"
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
#include <QTimer>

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

// Opens a chat as a window does: it takes the sender's waiting messages.
class RecordingRouter : public vxtest::RouterDouble {
public:
    std::vector<WideString> Opened;
    // When set, what the opened window does instead of taking at once.
    std::function<void(const WideString&)> Opens;
    HRESULT OpenChat(const WideString& jid) override
    {
        Opened.push_back(jid);
        if (Opens)
            Opens(jid);
        else if (TVxMessagePool* pool = MessagePool())
            (void)pool->TakeMessagesFromOfType(jid, XMPPmtChat);
        return S_OK;
    }
};

// A message that counts the live ones: one the pool let go and nothing else
// holds is freed.
class CountedMessage : public vxtest::FakeMessage {
public:
    static inline int Live = 0;
    CountedMessage() { ++Live; }
    ~CountedMessage() override { --Live; }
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
        SetNoticeRoomLookup(nullptr);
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
    constexpr std::size_t kFlood = std::size_t{1} << 19;
    auto ann = Pooled(u"ann@kelvo.test/home", u"one");
    auto taken = Pooled(u"bob@kelvo.test/work", u"gone");
    auto cat = Pooled(u"cat@kelvo.test/home", u"last");
    pool->Remove(taken.Get());
    ShowMessagePopup(kPopBottomRight, ann.Get(), 8000);
    // Each from a sender of its own, as the queue keeps one entry per sender.
    const auto flood = [&] {
        for (std::size_t i = 0; i < kFlood; ++i) {
            taken->From = u"bob@kelvo.test/" + Utf8ToWide(std::to_string(i));
            ShowMessagePopup(kPopBottomRight, taken.Get(), 8000);
        }
    };
    flood();
    ShowMessagePopup(kPopBottomRight, cat.Get(), 8000);
    TfrmMessagePop* pop = MessagePopWindow();
    ASSERT_TRUE(pop);
    ASSERT_EQ(pop->QueueCount(), kFlood + 1);
    TimeUp(pop);
    EXPECT_EQ(Shown(), Name(u"cat@kelvo.test/home") + "|last");
    EXPECT_EQ(pop->QueueCount(), 0u);
    // Only skipped ones left: the window goes.
    flood();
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

// Two occupants of a room write privately a moment apart: opening the first
// one's notice leaves the second's, which follows. The message centre takes
// every waiting headline and normal message, and their notices with them.
TEST_F(MessageNoticesTest, AClickOpensTheMessageAndOtherSendersNoticesStay)
{
    auto ann = Pooled(u"lounge@conference.kelvo.test/ann", u"psst");
    auto bob = Pooled(u"lounge@conference.kelvo.test/bob", u"psst too");
    ShowMessagePopup(kPopBottomRight, ann.Get(), 8000);
    ShowMessagePopup(kPopBottomRight, bob.Get(), 8000);
    TfrmMessagePop* pop = MessagePopWindow();
    ASSERT_TRUE(pop);
    QTest::mouseClick(pop->lblMain, Qt::LeftButton);
    EXPECT_EQ(router->Opened, std::vector<WideString>{u"lounge@conference.kelvo.test/ann"});
    EXPECT_EQ(pool->IndexOf(ann.Get()), -1);
    EXPECT_EQ(Shown(), Name(u"lounge@conference.kelvo.test/bob") + "|psst too");
    QTest::mouseClick(pop->lblMain, Qt::LeftButton);
    EXPECT_EQ(router->Opened.back(), u"lounge@conference.kelvo.test/bob");
    EXPECT_EQ(Shown(), "");

    // A headline opens the message centre, which shows the normal message
    // too; the chat's notice keeps its turn.
    auto news = Pooled(u"news.kelvo.test", u"headline", XMPPmtHeadLine);
    auto letter = Pooled(u"dan@kelvo.test", u"letter", XMPPmtNormal);
    auto cat = Pooled(u"cat@kelvo.test/home", u"hi");
    for (auto* m : {news.Get(), letter.Get(), cat.Get()})
        ShowMessagePopup(kPopBottomRight, m, 8000);
    QTest::mouseClick(pop->lblMain, Qt::LeftButton);
    EXPECT_EQ(centreShown, 1);
    EXPECT_EQ(router->Opened.size(), 2u);
    EXPECT_EQ(Shown(), Name(u"cat@kelvo.test/home") + "|hi");
    EXPECT_EQ(pop->QueueCount(), 0u);
}

// A stranger floods the user while another notice shows: the flood is one
// entry (with its count), the notice tells of what the pool still holds,
// and no notice keeps a message the pool let go.
TEST_F(MessageNoticesTest, AFloodIsOneEntryAndKeepsNothingThePoolLetGo)
{
    auto ann = Pooled(u"ann@kelvo.test/home", u"hello");
    ShowMessagePopup(kPopBottomRight, ann.Get(), 8000);
    constexpr int kFlood = 5000;
    const int before = CountedMessage::Live;
    for (int i = 0; i < kFlood; ++i) {
        auto m = MakeCom<CountedMessage>();
        m->From = u"flood@strangers.test/x";
        m->To = u"me@kelvo.test";
        m->Body = u"flood " + Utf8ToWide(std::to_string(i));
        pool->ProcessMessage(m.Get(), false);
        ShowMessagePopup(kPopBottomRight, m.Get(), 8000);
    }
    TfrmMessagePop* pop = MessagePopWindow();
    ASSERT_TRUE(pop);
    const std::vector<TVxMessagePopEntry> entries = pop->Entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].Sender, u"ann@kelvo.test/home");
    EXPECT_TRUE(entries[0].Showing);
    EXPECT_EQ(entries[1].Sender, u"flood@strangers.test/x");
    EXPECT_EQ(entries[1].Count, kFlood);
    // Only what the pool holds lives on (its bound per sender).
    const int pooled = static_cast<int>(pool->GetMessagesFrom(u"flood@strangers.test/x", XMPPmtChat)->Count());
    EXPECT_LT(pooled, kFlood);
    EXPECT_EQ(CountedMessage::Live - before, pooled);

    // Its turn: the newest, with how many wait; then the window goes.
    TimeUp(pop);
    EXPECT_EQ(Shown(), Name(u"flood@strangers.test/x") + QStringLiteral(" (%1)|flood %2").arg(pooled).arg(kFlood - 1));
    // More of it while it shows joins the shown notice, which counts it;
    // what waits for the click is the newest.
    auto more = MakeCom<CountedMessage>();
    more->From = u"flood@strangers.test/x";
    more->Body = u"one more";
    pool->ProcessMessage(more.Get(), false);
    ShowMessagePopup(kPopBottomRight, more.Get(), 8000);
    EXPECT_EQ(pop->Entries().size(), 1u);
    EXPECT_EQ(Shown(), Name(u"flood@strangers.test/x") + QStringLiteral(" (%1)|flood %2").arg(pooled).arg(kFlood - 1));
    EXPECT_EQ(pop->CurrentMessage(), more.Get());
    TimeUp(pop);
    EXPECT_EQ(Shown(), "");
    more.Reset();
    (void)pool->TakeMessagesFrom(u"flood@strangers.test/x");
    EXPECT_EQ(CountedMessage::Live, before);
}

// A contact floods the user while its notice shows: once the pool has let
// go the message the notice showed, the notice shows the newest one it
// holds, and a click opens the contact's window.
TEST_F(MessageNoticesTest, AFloodsNoticeShowsWhatThePoolStillHolds)
{
    TVxMessagePoolHost host;
    host.ShowMessagePopup = [](IVxXMPPMessage* m) { ShowMessagePopup(kPopBottomRight, m, 8000); };
    TVxMessagePoolLimits limits;
    limits.SenderCount = 5;
    pool = std::make_unique<TVxMessagePool>(host, limits);
    SetMessagePool(pool.get());
    std::vector<ComPtr<vxtest::FakeMessage>> flood;
    const auto write = [&](int i) {
        flood.push_back(Message(u"erin@kelvo.test/pc", u"me@kelvo.test", u"M" + Utf8ToWide(std::to_string(i))));
        pool->ProcessMessage(flood.back().Get(), false);
    };
    write(1);
    EXPECT_EQ(Shown(), Name(u"erin@kelvo.test/pc") + "|M1");
    for (int i = 2; i <= 5; ++i)
        write(i);
    // M1 is still held: the text stays, the caption counts.
    EXPECT_EQ(Shown(), Name(u"erin@kelvo.test/pc") + " (5)|M1");
    for (int i = 6; i <= 12; ++i)
        write(i);
    ASSERT_EQ(pool->IndexOf(flood.front().Get()), -1);
    const QString shown = Shown();
    ASSERT_TRUE(shown.startsWith(Name(u"erin@kelvo.test/pc") + " (5)|M")) << shown.toStdString();
    const int number = shown.mid(shown.lastIndexOf(u'M') + 1).toInt();
    ASSERT_GE(number, 1);
    ASSERT_LE(number, 12);
    EXPECT_NE(pool->IndexOf(flood[static_cast<std::size_t>(number - 1)].Get()), -1) << shown.toStdString();
    TfrmMessagePop* pop = MessagePopWindow();
    ASSERT_TRUE(pop);
    QTest::mouseClick(pop->lblMain, Qt::LeftButton);
    EXPECT_EQ(router->Opened, std::vector<WideString>{u"erin@kelvo.test/pc"});
    EXPECT_EQ(pool->GetCount(), 0);
    EXPECT_EQ(Shown(), "");
}

// Where the messages a flood pushed out are is said as it is.
TEST_F(MessageNoticesTest, TheDroppedNoticeSaysSavedOnlyOfWhatTheHistoryHolds)
{
    const struct {
        TDroppedKept kept;
        const char* said;
    } cases[] = {
        {TDroppedKept::InHistory, "They stay in the history."},
        {TDroppedKept::WaitingForHistory,
         "The history cannot be written now: messages it could not take are written to it once it can."},
        {TDroppedKept::NotKept, "No history is kept: they are gone."},
    };
    for (const auto& c : cases) {
        ShowDroppedMessagesNotice(7, c.kept);
        TfrmSysPopBox* box = SysPopBox();
        ASSERT_TRUE(box && box->isVisible());
        EXPECT_EQ(box->lblMain->Caption(), QStringLiteral("Too many messages came in at once: the 7 oldest unread ones "
                                                          "were taken off the message list. ") +
                                               QString::fromUtf8(c.said));
        EXPECT_FALSE(box->lblMain->Caption().contains(QStringLiteral("Saved")));
        TimeUp(box);
    }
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
    // The same corner, one beside the other.
    EXPECT_EQ(first->x(), second->x());
    EXPECT_FALSE(first->frameGeometry().intersects(second->frameGeometry()));
    TimeUp(first);
    EXPECT_TRUE(QTest::qWaitFor([&] { return first.isNull(); }, 5000));
    EXPECT_EQ(clicks, 0);
    QTest::mouseClick(second->lblMain, Qt::LeftButton);
    EXPECT_EQ(clicks, 1);
    EXPECT_TRUE(QTest::qWaitFor([&] { return second.isNull(); }, 5000));
}

// Four messages in one turn of the loop, less than a frame apart: a contact
// from two resources and two occupants of a room writing privately. What the
// notice shows is what a click opens, however the user clicks: the contact's
// two resources are one notice (its conversation takes both), a notice the
// pointer rests on is not replaced under it, a click on one whose messages a
// window took meanwhile opens that conversation (never the next sender's),
// and the second click of a double click is not a click on the notice the
// first one brought up.
TEST_F(MessageNoticesTest, EachClickOpensTheSenderItsNoticeShows)
{
    const WideString room = u"lounge@conference.kelvo.test";
    SetNoticeRoomLookup([room](const WideString& bare) { return bare == room; });
    TVxMessagePoolHost host;
    host.ShowMessagePopup = [](IVxXMPPMessage* m) { ShowMessagePopup(kPopBottomRight, m, 8000); };
    pool = std::make_unique<TVxMessagePool>(host);
    SetMessagePool(pool.get());
    // As a conversation does: it takes what it shows once its page is ready,
    // a turn of the loop later; an occupant's by the full address, a
    // contact's from every resource.
    router->Opens = [&](const WideString& jid) {
        const WideString whose = JIDWithoutRes(jid) == room ? jid : JIDWithoutRes(jid);
        QTimer::singleShot(0, [whose] { (void)MessagePool()->TakeMessagesFromOfType(whose, XMPPmtChat); });
    };
    std::vector<ComPtr<vxtest::FakeMessage>> kept;
    const auto arrive = [&](std::vector<std::pair<WideString, WideString>> messages) {
        QTimer::singleShot(0, [&, messages] {
            for (const auto& [from, body] : messages) {
                kept.push_back(Message(from, u"me@kelvo.test", body));
                pool->ProcessMessage(kept.back().Get(), false);
            }
        });
        QCoreApplication::processEvents();
    };
    arrive({{u"ann@kelvo.test/phone", u"from the phone"},
            {room + u"/rita", u"psst"},
            {u"ann@kelvo.test/pc", u"from the pc"},
            {room + u"/rick", u"psst too"}});
    TfrmMessagePop* pop = MessagePopWindow();
    ASSERT_TRUE(pop);
    std::vector<WideString> senders;
    for (const TVxMessagePopEntry& entry : pop->Entries())
        senders.push_back(entry.Sender);
    EXPECT_EQ(senders, (std::vector<WideString>{u"ann@kelvo.test/pc", room + u"/rita", room + u"/rick"}));
    EXPECT_EQ(Shown(), Name(u"ann@kelvo.test/phone") + " (2)|from the phone");

    // The pointer comes to rest on it: it stays while the user reads.
    QEvent enter(QEvent::Enter);
    QCoreApplication::sendEvent(pop, &enter);
    EXPECT_FALSE(pop->timCheck->isActive());
    // Meanwhile the user's double click on the contact in the roster opened
    // its conversation, which took both messages, and Rita writes again.
    (void)pool->TakeMessagesFromOfType(u"ann@kelvo.test", XMPPmtChat);
    arrive({{room + u"/rita", u"still there?"}});
    EXPECT_EQ(Shown(), Name(u"ann@kelvo.test/phone") + " (2)|from the phone");

    // A double click on it: Ann's conversation comes up (at the resource
    // that wrote last), and nothing else.
    // As a window system gives it: press, release, the second press, release.
    QTest::mouseClick(pop->lblMain, Qt::LeftButton);
    QTest::mouseDClick(pop->lblMain, Qt::LeftButton);
    QTest::mouseRelease(pop->lblMain, Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_EQ(router->Opened, std::vector<WideString>{u"ann@kelvo.test/pc"});
    // An occupant's notice names the occupant, not the room all of them share.
    EXPECT_EQ(Shown(), QStringLiteral("rita (2)|still there?"));
    EXPECT_FALSE(pop->timCheck->isActive());

    // The pointer leaves: its time runs; then Rick's, whose click opens his.
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(pop, &leave);
    TimeUp(pop);
    EXPECT_EQ(Shown(), QStringLiteral("rick|psst too"));
    QTest::mouseClick(pop->lblMain, Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_EQ(router->Opened, (std::vector<WideString>{u"ann@kelvo.test/pc", room + u"/rick"}));
    EXPECT_EQ(Shown(), "");
    EXPECT_EQ(pool->GetMessagesFrom(room + u"/rita", XMPPmtChat)->Count(), 2);
}

// A stranger floods the user while a message notice shows. The messages the
// pool lets go are told in one notice whose total grows in place while it
// shows or waits, beside the message notice, never over it; once it has gone,
// a later flood gets a notice of its own.
TEST_F(MessageNoticesTest, AFloodsDroppedMessagesAreOneNoticeBesideTheMessageNotice)
{
    TVxMessagePoolHost host;
    host.ShowMessagePopup = [](IVxXMPPMessage* m) { ShowMessagePopup(kPopBottomRight, m, 8000); };
    host.ShowDroppedNotice = [](std::int32_t count) { ShowDroppedMessagesNotice(count); };
    host.Later = [](std::function<void()> run) { QTimer::singleShot(0, std::move(run)); };
    TVxMessagePoolLimits limits;
    limits.SenderCount = 10;
    pool = std::make_unique<TVxMessagePool>(host, limits);
    SetMessagePool(pool.get());
    auto ann = Pooled(u"ann@kelvo.test/home", u"hello");
    TfrmMessagePop* pop = MessagePopWindow();
    ASSERT_TRUE(pop && pop->isVisible());
    std::vector<ComPtr<vxtest::FakeMessage>> flood;
    // Each part of the flood arrives in a turn of its own, its drops told after it.
    const auto part = [&](int count) {
        for (int i = 0; i < count; ++i) {
            flood.push_back(Message(u"flood@strangers.test/x", u"me@kelvo.test", u"flood"));
            pool->ProcessMessage(flood.back().Get(), false);
        }
        QCoreApplication::processEvents();
    };
    const auto told = [](int total) {
        return QStringLiteral("Too many messages came in at once: the %1 oldest unread ones were taken off the message "
                              "list. They stay in the history.")
            .arg(total);
    };
    part(700);
    TfrmSysPopBox* box = SysPopBox();
    ASSERT_TRUE(box && box->isVisible());
    EXPECT_EQ(box->lblMain->Caption(), told(690));
    part(580);
    part(330);
    EXPECT_EQ(box->lblMain->Caption(), told(690 + 580 + 330));
    EXPECT_EQ(box->QueueCount(), 0u);
    // Both in sight at their corner.
    EXPECT_TRUE(pop->isVisible());
    EXPECT_EQ(pop->x(), box->x());
    EXPECT_FALSE(pop->frameGeometry().intersects(box->frameGeometry()))
        << pop->frameGeometry().y() << " " << box->frameGeometry().y();
    EXPECT_EQ(Shown(), Name(u"ann@kelvo.test/home") + "|hello");

    // Gone, the next flood is told anew.
    TimeUp(box);
    EXPECT_FALSE(box->isVisible());
    part(5);
    ASSERT_TRUE(box->isVisible());
    EXPECT_EQ(box->lblMain->Caption(), told(5));
}

} // namespace
