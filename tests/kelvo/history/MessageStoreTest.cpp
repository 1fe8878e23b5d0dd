// The message store on real SQLCipher files in a temporary data folder, with
// doubles of the message, the session and the pool.
#include "kelvo/history/StoreFixture.h"
#include "kelvo/history/DataBaseMessageLog.h"
#include "kelvo/history/MessageLogCenter.h"
#include "kelvo/sqlite/SQLiteTable.h"
#include "kelvo/sqlite/SQLiteDatabase.h"
#include "platform/loop/MessageLoop.h"
#include "platform/loop/MessageTarget.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <mutex>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace vx;
using namespace vx::history;
using namespace vxtest;
namespace fs = std::filesystem;

namespace {

constexpr const char16_t* kAlice = u"alice@kelvo.local";
constexpr const char16_t* kRoom = u"room@conference.kelvo.local";

class MessageStore : public StoreTest {
public:
    static ComPtr<FakeMessage> ItemOf(IVxMessageLog* log, std::int32_t index)
    {
        ComPtr<IVxXMPPMessage> m;
        EXPECT_EQ(log->Item(index, m.ReleaseAndGetAddressOf()), S_OK);
        return ComPtr<FakeMessage>(static_cast<FakeMessage*>(m.Get()));
    }
    static void Process(TVxMessageLogCenter& center, FakeMessage* m)
    {
        WordBool handled = VARIANT_TRUE;
        EXPECT_EQ(center.Process(m, &handled), S_OK);
        EXPECT_EQ(handled, VARIANT_FALSE);
    }
    // Bodies of a log in order, joined by "|".
    static std::string Bodies(IVxMessageLog* log)
    {
        std::string text;
        for (std::int32_t i = 0; i < CountOf(log); ++i)
            text += (i ? "|" : "") + WideToUtf8(ItemOf(log, i)->Body);
        return text;
    }
};

TEST_F(MessageStore, FilterStoresEachMessageInItsPeersLog)
{
    auto center = Open();
    ASSERT_TRUE(center->IsOpen());
    Process(*center, Message(u"alice@kelvo.local/home", login_.OwnFull, u"hi").Get());
    Process(*center, Message(login_.OwnFull, u"alice@kelvo.local/home", u"hello back").Get());
    Process(*center, Message(kRoom, login_.OwnFull, u"room notice", XMPPmtGroupChat).Get());
    Process(*center, Message(login_.OwnFull, kRoom, u"own room text", XMPPmtGroupChat).Get());
    Process(*center, Message(WideString(kRoom) + u"/me", login_.OwnFull, u"own room text", XMPPmtGroupChat).Get());
    Process(*center, Message(WideString(kRoom) + u"/bob", login_.OwnFull, u"bob says", XMPPmtGroupChat).Get());
    Process(*center, Message(u"alice@kelvo.local/home", login_.OwnFull, u"failed", XMPPmtError).Get());
    Process(*center, Message(u"news.kelvo.local", login_.OwnFull, u"headline", XMPPmtHeadLine).Get());

    ASSERT_EQ(center->GetLogCount(), 3);
    const auto alice = Log(*center, u"alice@KELVO.local/other");
    EXPECT_EQ(Bodies(alice.Get()), "hi|hello back");
    EXPECT_EQ(ItemOf(alice.Get(), 0)->From, u"alice@kelvo.local/home");
    EXPECT_EQ(ItemOf(alice.Get(), 1)->To, u"alice@kelvo.local/home");
    EXPECT_EQ(Bodies(Log(*center, kRoom).Get()), "own room text|bob says");
    EXPECT_EQ(Bodies(Log(*center, u"news.kelvo.local").Get()), "headline");

    // Out of the range: no message and no error.
    ComPtr<IVxXMPPMessage> none;
    EXPECT_EQ(alice->Item(2, none.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_FALSE(none);
    EXPECT_EQ(alice->Item(-1, none.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_FALSE(none);
}

TEST_F(MessageStore, StoredTextComesBackUnchanged)
{
    auto center = Open();
    const auto log = Log(*center, kAlice);
    const std::vector<WideString> bodies{u"say \"hi\"", u"Subject", u"Body", u"\"Stamp\"", u"it's 100%", u"",
                                         u"\u4f60\u597d \U0001F600", u"a\nb"};
    for (const WideString& body : bodies) {
        auto m = Message(kAlice, login_.OwnFull, body, XMPPmtNormal, 46000.25, u"re: \"" + body + u"\"");
        m->HtmlBody = u"<p>" + body + u"</p>";
        ASSERT_EQ(log->Add(m.Get()), S_OK);
    }
    ASSERT_EQ(CountOf(log.Get()), static_cast<std::int32_t>(bodies.size()));
    for (std::size_t i = 0; i < bodies.size(); ++i) {
        const auto m = ItemOf(log.Get(), static_cast<std::int32_t>(i));
        EXPECT_EQ(m->Body, bodies[i]);
        EXPECT_EQ(m->Subject, u"re: \"" + bodies[i] + u"\"");
        EXPECT_EQ(m->HtmlBody, u"<p>" + bodies[i] + u"</p>");
        EXPECT_EQ(m->Type, XMPPmtNormal);
        EXPECT_DOUBLE_EQ(m->Stamp, 46000.25);
    }
    // Update rewrites the rows of the message's own stamp, with a body named like a column.
    auto changed = Message(kAlice, login_.OwnFull, u"Subject", XMPPmtChat, 46000.25, u"Body");
    ASSERT_EQ(log->Update(0, changed.Get()), S_OK);
    EXPECT_EQ(ItemOf(log.Get(), 3)->Body, u"Subject");
    EXPECT_EQ(ItemOf(log.Get(), 3)->Subject, u"Body");
    ASSERT_EQ(log->Delete(46000.25), S_OK);
    EXPECT_EQ(CountOf(log.Get()), 0);
}

TEST_F(MessageStore, FilterSelectsAndClearsExactlyItsRows)
{
    auto center = Open();
    const auto room = Log(*center, kRoom);
    struct Row {
        const char16_t* from;
        const char16_t* to;
        TVxXMPPMessageType type;
        double stamp;
        const char16_t* subject;
        const char16_t* body;
    };
    const Row rows[] = {
        {u"room@conference.kelvo.local/bob", u"me@kelvo.local/Kelvo", XMPPmtGroupChat, 10, u"", u"bob 100% sure"},
        {u"room@conference.kelvo.local/amy", u"me@kelvo.local/Kelvo", XMPPmtGroupChat, 20, u"Plans", u"amy_x"},
        {u"me@kelvo.local/Kelvo", u"room@conference.kelvo.local/bob", XMPPmtChat, 30, u"plans b", u"private"},
        {u"me@kelvo.local/Phone", u"room@conference.kelvo.local/amy", XMPPmtChat, 40, u"", u"AMYxX"},
    };
    for (const Row& r : rows) {
        auto m = Message(r.from, r.to, r.body, r.type, r.stamp, r.subject);
        ASSERT_EQ(room->Add(m.Get()), S_OK);
    }
    struct Case {
        const char* rule;
        std::int32_t type;
        const char16_t* own;
        const char16_t* peer;
        double from, to;
        const char16_t* subject;
        const char16_t* body;
        const char* expected;
    };
    const Case cases[] = {
        {"no filter", -1, u"", u"", 0, 0, u"", u"", "bob 100% sure|amy_x|private|AMYxX"},
        {"type", 1, u"", u"", 0, 0, u"", u"", "bob 100% sure|amy_x"},
        {"stamps exclude both bounds", -1, u"", u"", 10, 40, u"", u"", "amy_x|private"},
        {"one stamp alone is no bound", -1, u"", u"", 10, 0, u"", u"", "bob 100% sure|amy_x|private|AMYxX"},
        {"subject ignores Latin case", -1, u"", u"", 0, 0, u"PLANS", u"", "amy_x|private"},
        {"percent is a wild card", -1, u"", u"", 0, 0, u"", u"0%s", "bob 100% sure"},
        {"underscore is a wild card", -1, u"", u"", 0, 0, u"", u"amy_x", "amy_x|AMYxX"},
        {"own resource", -1, u"Phone", u"", 0, 0, u"", u"", "AMYxX"},
        {"peer resource", -1, u"", u"bob", 0, 0, u"", u"", "bob 100% sure|private"},
        {"parts join with and", 0, u"", u"amy", 0, 0, u"", u"x", "AMYxX"},
        {"a quote in the text", -1, u"", u"", 0, 0, u"", u"\"", ""},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(room->SetFilter(c.type, c.own, c.peer, c.from, c.to, c.subject, c.body), S_OK);
        EXPECT_EQ(Bodies(room.Get()), c.expected) << c.rule;
    }
    ComPtr<IVxWideStringList> resources;
    ASSERT_EQ(room->GetResources(resources.ReleaseAndGetAddressOf()), S_OK);
    WideString text;
    ASSERT_EQ(resources->Get_DelimitedText(&text), S_OK);
    EXPECT_EQ(text, u"amy,bob");

    // Clear deletes what the filter shows: here the group-chat rows only.
    ASSERT_EQ(room->SetFilter(1, u"", u"", 0, 0, u"", u""), S_OK);
    ASSERT_EQ(room->Clear(), S_OK);
    EXPECT_EQ(CountOf(room.Get()), 0);
    ASSERT_EQ(room->ResetFilter(), S_OK);
    EXPECT_EQ(Bodies(room.Get()), "private|AMYxX");
    EXPECT_EQ(room->Commit(), S_OK);
}

// Walks over many windows, forward, backward and by jumps, under a filter.
TEST_F(MessageStore, LongLogReadsTheSameRowsInAnyOrder)
{
    auto center = Open();
    const auto log = Log(*center, kAlice);
    ASSERT_EQ(log->Commit(), S_OK);
    for (int i = 0; i < 300; ++i) {
        const auto type = i % 3 == 0 ? XMPPmtNormal : XMPPmtChat;
        ASSERT_EQ(log->Add(Message(kAlice, login_.OwnFull, Utf8ToWide(std::to_string(i)), type).Get()), S_OK);
    }
    ASSERT_EQ(log->SetFilter(XMPPmtChat, u"", u"", 0, 0, u"", u""), S_OK);
    ASSERT_EQ(CountOf(log.Get()), 200);
    const auto expected = [](std::int32_t index) { return Utf8ToWide(std::to_string(index / 2 * 3 + 1 + index % 2)); };
    for (std::int32_t i = 0; i < 200; ++i)
        ASSERT_EQ(ItemOf(log.Get(), i)->Body, expected(i)) << i;
    for (std::int32_t i = 199; i >= 0; --i)
        ASSERT_EQ(ItemOf(log.Get(), i)->Body, expected(i)) << i;
    for (const std::int32_t i : {150, 3, 199, 64, 63, 0, 128})
        ASSERT_EQ(ItemOf(log.Get(), i)->Body, expected(i)) << i;
}

TEST_F(MessageStore, PooledMessagesSurviveALogoutEvenWithoutHistory)
{
    {
        auto center = Open();
        center->SetEnabled(false);
        auto chat = Message(u"alice@kelvo.local/home", login_.OwnFull, u"unread one");
        Process(*center, chat.Get());
        center->SaveUnread(chat.Get());
        center->SaveUnread(Message(u"alice@kelvo.local/home", login_.OwnFull, u"boom", XMPPmtError).Get());
        center->SaveUnread(Message(kRoom, login_.OwnFull, u"room notice", XMPPmtGroupChat).Get());
        center->SaveUnread(Message(WideString(kRoom) + u"/bob", login_.OwnFull, u"unread two", XMPPmtGroupChat).Get());
        EXPECT_EQ(center->GetLogCount(), 0);
    }
    {
        auto center = Open();
        EXPECT_EQ(center->GetLogCount(), 0);
        login_.Chain = center.Get();
        center->LoadUnread();
        ASSERT_EQ(login_.Pooled.size(), 2u);
        EXPECT_EQ(login_.Pooled[0]->Body, u"unread one");
        EXPECT_EQ(login_.Pooled[0]->From, u"alice@kelvo.local/home");
        EXPECT_EQ(login_.Pooled[1]->Type, XMPPmtGroupChat);
        EXPECT_EQ(login_.Pooled[1]->Body, u"unread two");
        EXPECT_FALSE(center->Replaying());
        // Replayed messages reach the pool but are not stored a second time.
        EXPECT_EQ(center->GetLogCount(), 0);
        center->LoadUnread();
        EXPECT_EQ(login_.Pooled.size(), 2u);
        login_.Chain = nullptr;
    }
}

// With a loop the store opens on a thread of its own (the key's derivation
// and the file's first reads) while the loop turns, and ends its opening as
// the loop turns after it. What asks for the store before that waits for the
// opening, so nothing is lost: a message that waited for it, the unread
// messages of the last logout handed on once it is open, a logout at once.
TEST_F(MessageStore, OpensBesideTheLoop)
{
    {
        auto center = Open();
        center->SaveUnread(Message(u"alice@kelvo.local/home", login_.OwnFull, u"unread").Get());
        Process(*center, Message(u"alice@kelvo.local/home", login_.OwnFull, u"kept").Get());
    }
    MessageLoop loop;
    // Counts the loop's turns: a message that posts itself again.
    int turns = 0;
    MessageTarget ticker;
    const auto tick = [&] { (void)loop.Post(ticker.Handle(), WM_USER, 0, 0); };
    ticker.SetProcedure([&](UINT, WPARAM, LPARAM) {
        ++turns;
        tick();
        return LRESULT(0);
    });
    {
        // Left to the loop: its turns go on while the file opens.
        login_.Chain = nullptr;
        auto center = Open();
        ASSERT_TRUE(center->Opening());
        center->LoadUnread();
        EXPECT_TRUE(login_.Pooled.empty());
        tick();
        ASSERT_TRUE(loop.PumpUntil([&] { return !center->Opening(); }, std::chrono::seconds(60)));
        EXPECT_GE(turns, 1);
        ASSERT_EQ(login_.Pooled.size(), 1u);
        EXPECT_EQ(login_.Pooled[0]->Body, u"unread");
        EXPECT_EQ(center->GetLogCount(), 1);
        EXPECT_EQ(Bodies(Log(*center, kAlice).Get()), "kept");
    }
    {
        // A message comes at once: it waits for the opening, which it does
        // not end, and is stored when the log is read first.
        auto center = Open();
        ASSERT_TRUE(center->Opening());
        Process(*center, Message(u"alice@kelvo.local/home", login_.OwnFull, u"at once").Get());
        EXPECT_TRUE(center->Opening());
        EXPECT_EQ(Bodies(Log(*center, kAlice).Get()), "kept|at once");
        EXPECT_FALSE(center->Opening());
    }
    // A logout before the opening ends leaves the file whole.
    {
        auto center = Open();
        ASSERT_TRUE(center->Opening());
    }
    loop.ProcessMessages();
    EXPECT_EQ(Bodies(Log(*Open(), kAlice).Get()), "kept|at once");
}

// A message pooled at a logout that came while the store was still opening
// is stored by the opening's thread, and the next login hands it on from the
// file: whether that thread stored it before the next opening began, or
// would have stored it only after the next opening read the file.
TEST_F(MessageStore, UnreadLeftToAnOpeningAreHandedOnAtTheNextLoginEitherWay)
{
    {
        auto center = Open();
        (void)center->GetLogCount();
    }
    const auto unreadRows = [&] {
        sqlite::TSQLiteDatabase db(File(), 30000, MessageStoreKey(login_.Own));
        return db.TableExists(u"unread") ? db.Query(u"select count(*) from \"unread\"")->AsInteger(0) : 0;
    };
    for (const bool before : {true, false}) {
        SCOPED_TRACE(before ? "stored before the next opening" : "the next opening first");
        MessageLoop loop;
        // The first opening's thread holds the file until let go: by the test
        // (before), or as soon as the next opening waits for it. Shared with
        // the threads, which may look at it after this round.
        struct TGate {
            std::promise<void> Release;
            std::shared_future<void> Released = Release.get_future().share();
            std::once_flag Once;
            std::atomic<int> Opened{0};
            void Let()
            {
                std::call_once(Once, [&] { Release.set_value(); });
            }
        };
        const auto gate = std::make_shared<TGate>();
        SetOpeningStepHook([gate](TOpeningStep step) {
            if (step == TOpeningStep::WaitsForEarlier)
                gate->Let();
            else if (gate->Opened++ == 0)
                gate->Released.wait();
        });
        struct TUnhook {
            std::shared_ptr<TGate> Gate;
            ~TUnhook()
            {
                SetOpeningStepHook(nullptr);
                Gate->Let();
            }
        } unhook{gate};

        auto first = Open();
        ASSERT_TRUE(first->Opening());
        first->SaveUnread(Message(u"alice@kelvo.local/home", login_.OwnFull, u"left unread").Get());
        first = nullptr; // the logout
        if (before) {
            gate->Let();
            for (int i = 0; i < 600 && unreadRows() == 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            ASSERT_EQ(unreadRows(), 1);
        }
        login_.Pooled.clear();
        auto second = Open();
        second->LoadUnread();
        ASSERT_TRUE(loop.PumpUntil([&] { return !second->Opening(); }, std::chrono::seconds(60)));
        gate->Let();
        ASSERT_EQ(login_.Pooled.size(), 1u);
        EXPECT_EQ(login_.Pooled[0]->Body, u"left unread");
    }
}

// A replay stopped by a logout midway keeps only the rows it has not handed on.
TEST_F(MessageStore, ReplayStoppedPartWayHandsEachMessageOnOnce)
{
    {
        auto center = Open();
        for (const char16_t* body : {u"one", u"two", u"three"})
            center->SaveUnread(Message(u"alice@kelvo.local/home", login_.OwnFull, body).Get());
    }
    login_.MessagesLeft = 2;
    Open()->LoadUnread();
    login_.MessagesLeft = -1;
    Open()->LoadUnread();
    std::string bodies;
    for (auto& m : login_.Pooled)
        bodies += WideToUtf8(m->Body) + " ";
    EXPECT_EQ(bodies, "one two three ");
}

// A private window with a room occupant shows that occupant's newest chat
// messages, both ways, from the room's log; only the log's newest rows are
// looked at, so a long room log is not read whole to open it.
TEST_F(MessageStore, AnOccupantsNewestMessagesAreLookedForAmongTheRoomsNewest)
{
    auto center = Open();
    const WideString rita = WideString(kRoom) + u"/Rita", rick = WideString(kRoom) + u"/Rick";
    const auto log = Log(*center, kRoom);
    {
        sqlite::TSQLiteTransaction transaction(*center->Database());
        ASSERT_EQ(log->Add(Message(rita, login_.OwnFull, u"long ago").Get()), S_OK);
        for (std::int64_t i = 0; i < TVxMessageLogCenter::kOccupantLookBack; ++i)
            ASSERT_EQ(log->Add(Message(rick, login_.OwnFull, u"to all", XMPPmtGroupChat).Get()), S_OK);
        transaction.Commit();
    }
    ASSERT_EQ(log->Add(Message(rita, login_.OwnFull, u"r1").Get()), S_OK);
    ASSERT_EQ(log->Add(Message(rick, login_.OwnFull, u"k1").Get()), S_OK);
    ASSERT_EQ(log->Add(Message(login_.OwnFull, rita, u"me1").Get()), S_OK);
    ASSERT_EQ(log->Add(Message(rita, login_.OwnFull, u"r2", XMPPmtGroupChat).Get()), S_OK);
    ASSERT_EQ(log->Add(Message(rita, login_.OwnFull, u"r3").Get()), S_OK);
    const auto bodies = [&](const WideString& occupant, std::int32_t wanted) {
        std::string text;
        for (const auto& m : center->NewestWithOccupant(occupant, wanted)) {
            WideString body;
            m->Get_Body(&body);
            text += (text.empty() ? "" : "|") + WideToUtf8(body);
        }
        return text;
    };
    EXPECT_EQ(bodies(rita, 10), "r1|me1|r3");
    EXPECT_EQ(bodies(rita, 2), "me1|r3");
    EXPECT_EQ(bodies(rick, 10), "k1");
    EXPECT_EQ(bodies(rita, 0), "");
    EXPECT_EQ(bodies(kRoom, 10), "");
}

// A room sends its recent history to everyone who joins; the store keeps each
// message once, whether it came live first or at an earlier join, and keeps
// the same words said twice as two messages.
TEST_F(MessageStore, ARoomsHistoryIsKeptOnceAcrossJoins)
{
    const double t = 46000.5, minute = 1.0 / (24 * 60);
    const WideString bob = WideString(kRoom) + u"/bob", carol = WideString(kRoom) + u"/carol";
    const auto live = [&](const WideString& from, const WideString& body, double stamp) {
        auto m = Message(from, login_.OwnFull, body, XMPPmtGroupChat, stamp);
        m->XML = u"<message from='" + from + u"' type='groupchat'><body>" + body + u"</body></message>";
        return m;
    };
    const auto delayed = [&](const WideString& from, const WideString& body, double stamp, bool legacy = false) {
        auto m = Message(from, login_.OwnFull, body, XMPPmtGroupChat, stamp);
        m->XML = u"<message from='" + from + u"' type='groupchat'><body>" + body + u"</body>" +
                 (legacy ? u"<x xmlns='jabber:x:delay' stamp='20251231T10:00:00'/>"
                         : u"<delay xmlns='urn:xmpp:delay' from='" + WideString(kRoom) +
                               u"' stamp='2025-12-31T10:00:00Z'/>") +
                 u"</message>";
        return m;
    };
    // What the user saw in the room before leaving it.
    auto center = Open();
    for (const auto& m : {live(bob, u"hello", t), live(bob, u"ok", t + minute), live(bob, u"ok", t + 1.5 * minute),
                          live(bob, u"&lt;delay/&gt;", t + 2 * minute)})
        Process(*center, m.Get());
    // The history the room sends at each join: the server's stamps lie a few
    // seconds from the ones the messages were kept under.
    const std::vector<ComPtr<FakeMessage>> history = {
        delayed(bob, u"earlier", t - 10 * minute),
        delayed(bob, u"+1", t - 9 * minute),
        delayed(bob, u"+1", t - 8.5 * minute, true),          // the same words again: kept
        delayed(bob, u"hello", t + 5.0 / 86400),               // seen live
        delayed(carol, u"hello", t + 6.0 / 86400),             // another sender
        delayed(bob, u"ok", t + minute + 4.0 / 86400),         // seen live, twice
        delayed(bob, u"ok", t + 1.5 * minute + 4.0 / 86400),
        delayed(bob, u"&lt;delay/&gt;", t + 2 * minute + 1.0 / 86400),
        delayed(bob, u"hello", t + 5 * minute),                // said again later
    };
    const std::string kept = "hello|ok|ok|&lt;delay/&gt;|earlier|+1|+1|hello|hello";
    for (const auto& m : history)
        Process(*center, m.Get());
    EXPECT_EQ(Bodies(Log(*center, kRoom).Get()), kept);
    // Joining again, and again after the next login.
    for (const auto& m : history)
        Process(*center, m.Get());
    EXPECT_EQ(Bodies(Log(*center, kRoom).Get()), kept);
    center = nullptr;
    center = Open();
    for (const auto& m : history)
        Process(*center, m.Get());
    EXPECT_EQ(Bodies(Log(*center, kRoom).Get()), kept);
    // Live messages are kept however often they repeat.
    Process(*center, live(bob, u"ok", t + 20 * minute).Get());
    Process(*center, live(bob, u"ok", t + 20 * minute).Get());
    EXPECT_EQ(Bodies(Log(*center, kRoom).Get()), kept + "|ok|ok");
}

// A user name in another letter case is the same peer: a conversation
// started with "Bob@host" and answered from "bob@host" stays in one log.
TEST_F(MessageStore, EverySpellingOfAUserNameReachesOneLog)
{
    auto center = Open();
    Process(*center, Message(login_.OwnFull, u"Bob@kelvo.local", u"hi").Get());
    Process(*center, Message(u"bob@kelvo.local/home", login_.OwnFull, u"hello").Get());
    Process(*center, Message(u"BOB@Kelvo.Local/desk", login_.OwnFull, u"again").Get());
    ASSERT_EQ(center->GetLogCount(), 1);
    const auto log = Log(*center, u"bob@kelvo.local");
    EXPECT_EQ(Bodies(log.Get()), "hi|hello|again");
    WideString jid;
    ASSERT_EQ(log->JID(&jid), S_OK);
    EXPECT_EQ(jid, u"bob@kelvo.local");
    ComPtr<IVxWideStringList> resources;
    ASSERT_EQ(log->GetResources(resources.ReleaseAndGetAddressOf()), S_OK);
    WideString text;
    ASSERT_EQ(resources->Get_DelimitedText(&text), S_OK);
    EXPECT_EQ(text, u"desk,home");
    // The next login finds it under any spelling, and drops it so.
    center = nullptr;
    center = Open();
    ASSERT_EQ(center->GetLogCount(), 1);
    EXPECT_EQ(Bodies(Log(*center, u"Bob@KELVO.local").Get()), "hi|hello|again");
    center->DeleteLog(u"BOB@kelvo.local");
    EXPECT_EQ(center->GetLogCount(), 0);
}

// A log an older build wrote under the spelling it first met is still found,
// and the conversation goes on in it.
TEST_F(MessageStore, ALogWrittenUnderAnotherCaseIsFound)
{
    const std::string table = TableNameOf(u"Bob@kelvo.local");
    {
        sqlite::TSQLiteDatabase db(File(), 15000, MessageStoreKey(login_.Own));
        CreateLogTable(db, table);
        TVxMessageRow row;
        row.From = login_.OwnFull, row.To = u"Bob@kelvo.local", row.Body = u"old", row.Stamp = 46000.5;
        InsertRow(db, table, row);
    }
    auto center = Open();
    ASSERT_EQ(center->GetLogCount(), 1);
    Process(*center, Message(u"bob@kelvo.local/home", login_.OwnFull, u"new").Get());
    Process(*center, Message(login_.OwnFull, u"bob@kelvo.local/home", u"newer").Get());
    ASSERT_EQ(center->GetLogCount(), 1);
    const auto log = Log(*center, u"bob@kelvo.local");
    EXPECT_EQ(Bodies(log.Get()), "old|new|newer");
    WideString jid;
    ASSERT_EQ(log->JID(&jid), S_OK);
    EXPECT_EQ(jid, u"Bob@kelvo.local");
    // The history window's own reader reads the same table.
    ComPtr<IVxMessageLog> reader;
    ASSERT_EQ(center->OpenReader(u"BOB@kelvo.local", reader.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_EQ(Bodies(reader.Get()), "old|new|newer");
}

// The addresses kept for the resource list follow the log: rows written
// after its first listing join it, a clear of the whole log and the log's
// removal leave nothing of them in the file, and a log made anew lists only
// its own rows.
TEST_F(MessageStore, TheKeptResourcesFollowTheLog)
{
    auto center = Open();
    const auto resources = [&](const WideString& jid) {
        ComPtr<IVxWideStringList> list;
        EXPECT_EQ(Log(*center, jid)->GetResources(list.ReleaseAndGetAddressOf()), S_OK);
        WideString text;
        EXPECT_EQ(list->Get_DelimitedText(&text), S_OK);
        return WideToUtf8(text);
    };
    const auto kept = [&] {
        return center->Database()->Query(u"select count(*) from \"kelvo addresses\"")->AsInteger(0);
    };
    Process(*center, Message(u"bob@kelvo.local/home", login_.OwnFull, u"hello").Get());
    EXPECT_EQ(resources(u"bob@kelvo.local"), "home");
    Process(*center, Message(login_.OwnFull, u"bob@kelvo.local/desk", u"again").Get());
    EXPECT_EQ(resources(u"bob@kelvo.local"), "desk,home");
    const auto log = Log(*center, u"bob@kelvo.local");
    ASSERT_EQ(log->Clear(), S_OK);
    EXPECT_EQ(kept(), 0);
    EXPECT_EQ(resources(u"bob@kelvo.local"), "");
    Process(*center, Message(u"bob@kelvo.local/car", login_.OwnFull, u"later").Get());
    EXPECT_EQ(resources(u"bob@kelvo.local"), "car");
    center->DeleteLog(u"bob@kelvo.local");
    EXPECT_EQ(kept(), 0);
    Process(*center, Message(u"bob@kelvo.local/boat", login_.OwnFull, u"anew").Get());
    EXPECT_EQ(resources(u"bob@kelvo.local"), "boat");
}

// A filtered clear whose steps grew over rows its filter passed by deletes
// no more rows a step than its bound where the rows it selects lie close,
// and deletes exactly those rows.
TEST_F(MessageStore, AFilteredClearDeletesABoundedNumberOfRowsAStep)
{
    auto center = Open();
    const auto log = Log(*center, kAlice);
    {
        sqlite::TSQLiteTransaction transaction(*center->Database());
        for (int i = 0; i < 12000; ++i)
            ASSERT_EQ(log->Add(Message(kAlice, login_.OwnFull, Utf8ToWide((i < 6000 ? "kept " : "gone ") + std::to_string(i)))
                                   .Get()),
                      S_OK);
        transaction.Commit();
    }
    const ComPtr<TVxDataBaseMessageLog2> reader = center->NewReader(kAlice);
    ASSERT_EQ(reader->SetFilter(-1, u"", u"", 0, 0, u"", u"gone"), S_OK);
    const std::unique_ptr<TVxLogClearing> clearing = reader->BeginClear();
    std::int64_t before = 0;
    for (bool done = clearing->Finished(); !done;) {
        // A budget no step reaches: the span doubles each step.
        done = clearing->Step(std::chrono::milliseconds(100000));
        EXPECT_LE(clearing->Done() - before, TVxLogClearing::kMaxStepRows);
        before = clearing->Done();
    }
    EXPECT_EQ(clearing->Done(), 6000);
    EXPECT_EQ(CountOf(log.Get()), 6000);
    EXPECT_EQ(Bodies(log.Get()).find("gone"), std::string::npos);
}

// The rows a step of a filtered clear deletes follow what the last one
// took, as its IDs do: a span grown over rows the filter passed by meets
// rows it selects lying close, and a step over its budget deletes fewer
// rows the next step.
TEST_F(MessageStore, AFilteredClearDeletesFewerRowsAfterAStepOverItsBudget)
{
    auto center = Open();
    const auto log = Log(*center, kAlice);
    {
        sqlite::TSQLiteTransaction transaction(*center->Database());
        for (int i = 0; i < 12000; ++i)
            ASSERT_EQ(log->Add(Message(kAlice, login_.OwnFull, Utf8ToWide((i < 8192 ? "kept " : "gone ") + std::to_string(i)))
                                   .Get()),
                      S_OK);
        transaction.Commit();
    }
    const ComPtr<TVxDataBaseMessageLog2> reader = center->NewReader(kAlice);
    ASSERT_EQ(reader->SetFilter(-1, u"", u"", 0, 0, u"", u"gone"), S_OK);
    const std::unique_ptr<TVxLogClearing> clearing = reader->BeginClear();
    // Over the kept rows the span grows as far as it goes; the first step
    // that meets the rows selected deletes no more than a first step.
    while (clearing->Done() == 0)
        ASSERT_FALSE(clearing->Step(std::chrono::milliseconds(100000)));
    EXPECT_LE(clearing->Done(), TVxLogClearing::kFirstStepRows);
    std::int64_t before = clearing->Done();
    std::int64_t previous = 0;
    for (bool done = false; !done;) {
        // A budget every step is over.
        done = clearing->Step(std::chrono::milliseconds(0));
        const std::int64_t rows = clearing->Done() - before;
        before = clearing->Done();
        if (previous && !done) {
            EXPECT_LE(rows, std::max<std::int64_t>(previous / 2, 16));
        }
        previous = rows;
    }
    EXPECT_EQ(clearing->Done(), 12000 - 8192);
    EXPECT_EQ(Bodies(log.Get()).find("gone"), std::string::npos);
}

} // namespace
