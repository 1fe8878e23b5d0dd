// The message pool: the filter chain, pooling and delivery, the queries and
// removals, the library's message events and the stranger check. Messages
// and the router are doubles; the bus and loop are real.
#include "VxCommon/VxDebug.h"
#include "VxCommon/VxUtils.h"
#include "kelvo/core/HostEvents.h"
#include "kelvo/core/HostFixture.h"
#include "kelvo/history/FakeMessage.h"
#include "kelvo/messages/RouterDouble.h"
#include "kelvo/messages/MessageFilter.h"
#include "kelvo/messages/MessagePool.h"
#include "platform/com/ModuleLoader.h"
#include "platform/loop/MessageLoop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

using namespace vx;
using namespace vx::host;
using vxtest::Message;

namespace {

using LinesFn = const std::vector<std::pair<std::string, int>>* (*)();

// Copies the recorded log lines from position from to the end, leaving the record itself
// untouched. The recorder sits in a module of its own, so its function is looked up by name. If
// the lookup gives null the result is empty, and a test that expects a log line then fails on its
// emptiness check instead of crashing here.
std::vector<std::string> LogLines(std::size_t from)
{
    auto lines = reinterpret_cast<LinesFn>(
        ModuleLoader::Instance().Symbol(vxtest::BinDir() / "vxtestdebuglog.so", "RecordedLines"));
    std::vector<std::string> seen;
    if (lines)
        for (std::size_t i = from; i < lines()->size(); ++i)
            seen.push_back((*lines())[i].first);
    return seen;
}

// Tests take this as a mark before the step under test and pass it to LogLines afterwards. The
// record is not cleared between tests, so without the mark the lines of earlier tests would be
// read too.
std::size_t LogSize() { return LogLines(0).size(); }

// A message as the library hands it to the bus.
Variant AsParam(const ComPtr<vxtest::FakeMessage>& m)
{
    // The inner cast picks the message interface first, so the dispatch pointer in the Variant is
    // the one that belongs to IVxXMPPMessage.
    return Variant(static_cast<IDispatch*>(static_cast<IVxXMPPMessage*>(m.Get())));
}

// A router that knows the windows of some JIDs and records deliveries.
class FakeRouter : public vxtest::RouterDouble {
public:
    // Empty at the start, so a chat message is pooled unless a test names a window first.
    std::vector<WideString> Windows;
    std::vector<WideString> Delivered;
    // The answer travels in result and the return code is S_OK either way. The false is written
    // before the search, so an empty list still gives a defined answer.
    HRESULT HasWindow(const WideString& jid, WordBool* result) override
    {
        *result = VARIANT_FALSE;
        for (const auto& w : Windows)
            if (SameJID(w, jid, false))
                *result = VARIANT_TRUE;
        return S_OK;
    }
    // Keeps only the address, exactly as the pool passed it, so a test can see whether the
    // resource was still on it.
    HRESULT DeliverMessage(const WideString& jid, IVxXMPPMessage*) override
    {
        Delivered.push_back(jid);
        return S_OK;
    }
};

// A pool over a recording host, with the loop its change events need.
class MessagePoolTest : public testing::Test {
protected:
    // The host's callbacks capture the fixture and read its fields at the time of the call. A test
    // can therefore change the own JID, the connection or the stranger setting halfway through,
    // without building a new pool. The callbacks about dropped messages stay unset here; the flood
    // tests build pools with hosts of their own for those.
    void SetUp() override
    {
        TVxMessagePoolHost host;
        host.OwnFullJID = [this] { return ownFull; };
        host.Connected = [this] { return connected; };
        host.HideStrangeMsg = [this] { return hideStrangers; };
        // An exact comparison, so the entries in known must be bare addresses spelled just as the
        // pool asks for them.
        host.IsKnown = [this](const WideString& bare) {
            return std::find(known.begin(), known.end(), bare) != known.end();
        };
        host.PlaySound = [this](std::int32_t sound) { sounds.push_back(sound); };
        // The body stands for the message in the record, so tests can compare which messages gave
        // a notice and in which order.
        host.ShowMessagePopup = [this](IVxXMPPMessage* m) {
            WideString body;
            (void)m->Get_Body(&body);
            notices.push_back(body);
        };
        host.FreePopupWindows = [this] { ++popupsFreed; };
        pool = std::make_unique<TVxMessagePool>(host);
        // The sink appends to changes through the pointer it is given, so that vector has to
        // outlive the sink.
        changeSink = MakeCom<vxtest::TEventSink>(u"change", &changes);
        changeHook = HookEvent(kMessagePoolChangeEvent, changeSink.Get());
        router = MakeCom<FakeRouter>();
        SetMsgConcentrator(router.Get());
    }
    // The router and the change hook are global registrations and have to go before the next test
    // sets up its own. Resetting the pool here is harmless when a test has already done so, since
    // resetting an empty unique_ptr does nothing.
    void TearDown() override
    {
        SetMsgConcentrator(nullptr);
        UnHookEvent(changeHook);
        pool.reset();
    }

    // Announcements that arrived once the loop ran.
    std::size_t Changes()
    {
        // Change events wait in the loop's queue, so without this run the count would be zero.
        // Clearing afterwards makes each call count only what came since the previous one, which
        // is why tests call it once after their preparation and throw the result away.
        loop.ProcessMessages();
        const std::size_t n = changes.size();
        changes.clear();
        return n;
    }
    // The journal is captured as a pointer and must outlive the filter's last run. The name and
    // the claim are copied. The handled flag is written on every run, with false as well as true.
    ComPtr<TMessageFilterController> Filter(std::vector<std::string>* journal, std::string name, bool claim = false)
    {
        return MakeCom<TMessageFilterController>([journal, name, claim](IVxXMPPMessage*, bool& handled) {
            journal->push_back(name);
            handled = claim;
        });
    }
    // Reads the list through its COM interface, asking each item for the message interface.
    // OleCheck turns a failed call into an exception, so a broken list fails the test instead of
    // looking shorter.
    static std::vector<WideString> Bodies(IVxInterfaceSet* list)
    {
        std::vector<WideString> bodies;
        std::int32_t count = 0;
        OleCheck(list->Get_Count(&count));
        for (std::int32_t i = 0; i < count; ++i) {
            ComPtr<IUnknown> item;
            OleCheck(list->Get_Items(i, item.ReleaseAndGetAddressOf()));
            WideString body;
            OleCheck(item.As<IVxXMPPMessage>()->Get_Body(&body));
            bodies.push_back(body);
        }
        return bodies;
    }
    // The bodies in pool order, oldest first. Comparing the whole list checks content, order and
    // count in one step.
    std::vector<WideString> Pooled() const
    {
        std::vector<WideString> bodies;
        for (std::int32_t i = 0; i < pool->GetCount(); ++i) {
            WideString body;
            OleCheck(pool->GetMessage(i)->Get_Body(&body));
            bodies.push_back(body);
        }
        return bodies;
    }

    // Declared first, so it is built before the other members and destroyed after them. The pool
    // is declared last and is the first to go.
    MessageLoop loop;
    WideString ownFull = u"me@kelvo.local/Kelvo";
    bool hideStrangers = false;
    bool connected = true;
    std::vector<WideString> known;
    std::vector<std::int32_t> sounds;
    std::vector<WideString> notices;
    int popupsFreed = 0;
    // Stands before changeSink so that it is destroyed after the sink that writes into it.
    std::vector<vxtest::TFired> changes;
    ComPtr<vxtest::TEventSink> changeSink;
    std::int32_t changeHook = 0;
    ComPtr<FakeRouter> router;
    std::unique_ptr<TVxMessagePool> pool;
};

// The first run stops at b, so c is not asked and the message gets neither a place in the pool nor
// a sound. Once b is out, a and c both decline and the message is pooled.
TEST_F(MessagePoolTest, FiltersRunInRegistrationOrderUntilOneClaims)
{
    std::vector<std::string> journal;
    const auto a = Filter(&journal, "a");
    const auto b = Filter(&journal, "b", true);
    const auto c = Filter(&journal, "c");
    pool->AddFilter(a.Get());
    pool->AddFilter(b.Get());
    pool->AddFilter(c.Get());
    // The journal proves the place: had a moved to the end, the order would be b, c, a, and b's
    // claim would leave only "b" in the journal.
    pool->AddFilter(a.Get()); // already there: stays where it was
    pool->ProcessMessage(Message(u"bob@kelvo.local/pc", u"me@kelvo.local", u"hi").Get(), false);
    EXPECT_EQ(journal, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(pool->GetCount(), 0); // claimed: not pooled
    EXPECT_TRUE(sounds.empty());

    journal.clear();
    pool->RemoveFilter(b.Get());
    pool->RemoveFilter(b.Get()); // not registered: nothing
    pool->ProcessMessage(Message(u"bob@kelvo.local/pc", u"me@kelvo.local", u"again").Get(), false);
    EXPECT_EQ(journal, (std::vector<std::string>{"a", "c"}));
    EXPECT_EQ(Pooled(), (std::vector<WideString>{u"again"}));
}

// An exception in one filter must cost neither the later filters their turn nor the user the
// message. The message is therefore expected in the pool as if the broken filter had not been
// there.
TEST_F(MessagePoolTest, AFailingFilterIsLoggedAndTheChainGoesOn)
{
    std::vector<std::string> journal;
    const auto bad = MakeCom<TMessageFilterController>([](IVxXMPPMessage*, bool& handled) {
        handled = true; // a claim made before failing does not count
        throw Exception("filter broke");
    });
    const auto after = Filter(&journal, "after");
    pool->AddFilter(bad.Get());
    pool->AddFilter(after.Get());
    // Taken after the filters are registered, so the first line read below comes from the
    // message's own run.
    const std::size_t mark = LogSize();
    pool->ProcessMessage(Message(u"bob@kelvo.local", u"me@kelvo.local", u"x").Get(), false);
    EXPECT_EQ(journal, (std::vector<std::string>{"after"}));
    EXPECT_EQ(pool->GetCount(), 1);
    const auto lines = LogLines(mark);
    ASSERT_FALSE(lines.empty());
    // Searching backwards from position 0 can only match at the very start, which makes this a
    // prefix test.
    EXPECT_EQ(lines[0].rfind("Process Error: ", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find("filter broke"), std::string::npos) << lines[0];
}

// A filter that answers a failure code without raising.
class FailingFilter : public VxImplements<TVxDispatchObject, IVxMessageFilter> {
public:
    // Sets the flag to true and still returns a failure code. The pool has to look at the code
    // first: trusting the flag would stop the chain and lose the message.
    HRESULT Process(IVxXMPPMessage*, WordBool* handled) override
    {
        *handled = VARIANT_TRUE;
        return E_FAIL;
    }
};

TEST_F(MessagePoolTest, AFilterFailingWithACodeIsLoggedAndTheChainGoesOn)
{
    std::vector<std::string> journal;
    const auto bad = MakeCom<FailingFilter>();
    const auto after = Filter(&journal, "after");
    pool->AddFilter(bad.Get());
    pool->AddFilter(after.Get());
    const std::size_t mark = LogSize();
    pool->ProcessMessage(Message(u"bob@kelvo.local", u"me@kelvo.local", u"x").Get(), false);
    EXPECT_EQ(journal, (std::vector<std::string>{"after"}));
    EXPECT_EQ(pool->GetCount(), 1);
    const auto lines = LogLines(mark);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0].rfind("Process Error: ", 0), 0u) << lines[0];
}

// A window closing while the chain runs takes its filter, and maybe another
// window's, out: neither is asked afterwards nor freed under the run; a
// filter added meanwhile joins from the next message on.
TEST_F(MessagePoolTest, FiltersRemovedOrAddedDuringARun)
{
    std::vector<std::string> journal;
    auto later = Filter(&journal, "later");
    const auto added = Filter(&journal, "added");
    // Created without a handler because the handler needs the controller's address, which exists
    // only after this line.
    ComPtr<TMessageFilterController> self = MakeCom<TMessageFilterController>();
    TMessageFilterController* selfRaw = self.Get();
    // The running lambda is stored inside the controller. RemoveFilter takes it out of the pool's
    // list and the null assignment gives up the test's reference, so what the run holds is all
    // that keeps the lambda alive until it returns.
    self->OnProcess = [&](IVxXMPPMessage*, bool&) {
        journal.push_back("self");
        pool->RemoveFilter(selfRaw);
        pool->RemoveFilter(later.Get());
        pool->AddFilter(added.Get());
        self = nullptr; // the owner lets go of it: the run still holds it
        later = nullptr;
    };
    const auto last = Filter(&journal, "last");
    pool->AddFilter(selfRaw);
    pool->AddFilter(later.Get());
    pool->AddFilter(last.Get());
    pool->ProcessMessage(Message(u"bob@kelvo.local", u"me@kelvo.local", u"1").Get(), false);
    // Of the three filters registered at the start, later was removed before its turn, and added
    // came in after the run had begun. That leaves self and last.
    EXPECT_EQ(journal, (std::vector<std::string>{"self", "last"}));
    journal.clear();
    pool->ProcessMessage(Message(u"bob@kelvo.local", u"me@kelvo.local", u"2").Get(), false);
    // The list is now last, then added: what joined during the first run stands behind what was
    // already there.
    EXPECT_EQ(journal, (std::vector<std::string>{"last", "added"}));
}

TEST_F(MessagePoolTest, UnclaimedMessagesArePooledSoundedNoticedAndAnnounced)
{
    // Each row is one message into an empty pool. The notices field counts both sources together,
    // the pool's own filter and the pooling step, so a value of 1 also shows that the two do not
    // both speak for the same message.
    struct Case {
        const char* rule;
        TVxXMPPMessageType type;
        WideString from;
        bool outgoing;
        bool pooled;
        std::vector<std::int32_t> sounds; // when the pool was empty before
        std::size_t notices;
    };
    const Case cases[] = {
        {"chat: the pool's notice only", XMPPmtChat, u"bob@kelvo.local/pc", false, true, {kSoundChat}, 1},
        // One notice per message: an error's from the own filter, the others' once pooled.
        {"headline: one notice", XMPPmtHeadLine, u"news.kelvo.local", false, true, {kSoundHeadLine},
         1},
        {"normal: one notice", XMPPmtNormal, u"bob@kelvo.local/pc", false, true, {kSoundNormal}, 1},
        {"error: the own filter's notice only", XMPPmtError, u"bob@kelvo.local/pc", false, true, {}, 1},
        {"group chat: the pool's notice", XMPPmtGroupChat, u"room@conf.kelvo.local/bob", false, true,
         {kSoundGroupChat}, 1},
        {"own full JID: the own filter is silent, the pool's notice", XMPPmtNormal, u"me@kelvo.local/Kelvo", false,
         true, {kSoundNormal}, 1},
        {"own full JID, error: no notice at all", XMPPmtError, u"me@kelvo.local/Kelvo", false, true, {}, 0},
        {"sent chat: passes the filters only", XMPPmtChat, u"me@kelvo.local/Kelvo", true, false, {}, 0},
        {"sent normal: the own filter is silent", XMPPmtNormal, u"me@kelvo.local/Kelvo", true, false, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        // A sound is played only when the pool was empty, so every row has to start from an empty
        // one. The records are cleared with it, so each row counts only its own effects.
        pool->Clear();
        sounds.clear(), notices.clear(), (void)Changes();
        std::vector<std::string> journal;
        const auto seen = Filter(&journal, "seen");
        pool->AddFilter(seen.Get());
        pool->ProcessMessage(Message(c.from, u"x@kelvo.local", u"m", c.type).Get(), c.outgoing);
        // The filter holds a pointer to this round's journal, which ends with the round, so it
        // must not stay in the chain.
        pool->RemoveFilter(seen.Get());
        // Holds for every row, the sent ones and the errors too: the pool's own filter may give a
        // notice but does not claim, so the next filter still sees the message.
        EXPECT_EQ(journal.size(), 1u);
        EXPECT_EQ(pool->GetCount(), c.pooled ? 1 : 0);
        EXPECT_EQ(sounds, c.sounds);
        EXPECT_EQ(notices.size(), c.notices);
        EXPECT_EQ(Changes(), c.pooled ? 1u : 0u);
    }
}

TEST_F(MessagePoolTest, OnlyTheFirstMessageIntoAnEmptyPoolSounds)
{
    pool->ProcessMessage(Message(u"bob@kelvo.local/pc", u"me@kelvo.local", u"1").Get(), false);
    pool->ProcessMessage(Message(u"eve@kelvo.local/pc", u"me@kelvo.local", u"2").Get(), false);
    // The second message comes from another sender and is silent all the same: what counts is
    // whether the whole pool was empty, not whether this sender had something waiting.
    EXPECT_EQ(sounds, (std::vector<std::int32_t>{kSoundChat}));
    EXPECT_EQ(notices, (std::vector<WideString>{u"1", u"2"}));
    EXPECT_EQ(Changes(), 2u);
    // Emptied without an announcement; the notice windows go too.
    pool->Clear();
    EXPECT_EQ(pool->GetCount(), 0);
    EXPECT_EQ(popupsFreed, 1);
    EXPECT_EQ(Changes(), 0u);
    pool->ProcessMessage(Message(u"bob@kelvo.local/pc", u"me@kelvo.local", u"3").Get(), false);
    // Clear made the pool empty again, so message 3 sounds like a first one: one sound from
    // message 1 and one from message 3.
    EXPECT_EQ(sounds.size(), 2u);
}

TEST_F(MessagePoolTest, AChatMessageGoesToTheOpenWindowOfItsSender)
{
    // The window is known by the bare address while the message comes from a resource, and they
    // still find each other.
    router->Windows = {u"bob@kelvo.local"};
    pool->ProcessMessage(Message(u"bob@kelvo.local/pc", u"me@kelvo.local", u"to the window").Get(), false);
    // The router gets the sender's full address, and a delivered message is finished: it is
    // neither pooled nor sounded.
    EXPECT_EQ(router->Delivered, (std::vector<WideString>{u"bob@kelvo.local/pc"}));
    EXPECT_EQ(pool->GetCount(), 0);
    EXPECT_TRUE(sounds.empty());
    // Only chat messages are delivered; without a router everything is pooled.
    pool->ProcessMessage(Message(u"bob@kelvo.local/pc", u"me@kelvo.local", u"normal", XMPPmtNormal).Get(), false);
    // From here on there is nobody to ask about windows, so even a chat message from bob has to
    // end up in the pool.
    SetMsgConcentrator(nullptr);
    pool->ProcessMessage(Message(u"bob@kelvo.local/pc", u"me@kelvo.local", u"no router").Get(), false);
    EXPECT_EQ(router->Delivered.size(), 1u);
    EXPECT_EQ(Pooled(), (std::vector<WideString>{u"normal", u"no router"}));
}

TEST_F(MessagePoolTest, QueriesReadByTypeSenderAndConversation)
{
    const auto add = [&](WideString from, WideString body, TVxXMPPMessageType type) {
        pool->ProcessMessage(Message(std::move(from), u"me@kelvo.local", std::move(body), type).Get(), false);
    };
    add(u"bob@kelvo.local/pc", u"b1", XMPPmtChat);
    add(u"room@conf.kelvo.local/bob", u"r1", XMPPmtGroupChat);
    add(u"bob@kelvo.local/phone", u"b2", XMPPmtChat);
    add(u"room@conf.kelvo.local/eve", u"r2", XMPPmtGroupChat);
    add(u"room@conf.kelvo.local/eve", u"r3", XMPPmtChat); // a private message from an occupant
    add(u"bob@kelvo.local/pc", u"b3", XMPPmtNormal);
    // This one is pooled, as the count of 7 below shows, yet it is in none of the lists expected
    // for the room. Room messages are returned when an occupant sent them, and this sender has no
    // resource.
    add(u"room@conf.kelvo.local", u"r4", XMPPmtGroupChat); // the room itself (subject)
    (void)Changes();

    // Asking by type looks at the type alone: r3 is listed with bob's messages although it came
    // through a room.
    EXPECT_EQ(Bodies(pool->GetMessagesOfType(XMPPmtChat).Get()), (std::vector<WideString>{u"b1", u"b2", u"r3"}));
    EXPECT_TRUE(Bodies(pool->GetMessagesOfType(XMPPmtHeadLine).Get()).empty());
    struct Case {
        WideString jid;
        TVxXMPPMessageType type;
        std::vector<WideString> bodies;
    };
    const Case cases[] = {
        {u"bob@kelvo.local", XMPPmtChat, {u"b1", u"b2"}},          // a bare JID: every resource
        {u"bob@kelvo.local/pc", XMPPmtChat, {u"b1"}},              // a full JID: that resource only
        {u"BOB@KELVO.LOCAL", XMPPmtChat, {}},                      // names compare exactly
        {u"bob@KELVO.local", XMPPmtNormal, {u"b3"}},               // servers without regard to case
        // A room: every occupant's room message, whatever type is asked, and
        // the private message of the type asked.
        {u"room@conf.kelvo.local", XMPPmtChat, {u"r1", u"r2", u"r3"}},
        {u"room@conf.kelvo.local", XMPPmtGroupChat, {u"r1", u"r2"}},
        // An occupant: the room's messages match without resources, and
        // that occupant's private messages of the type asked.
        {u"room@conf.kelvo.local/eve", XMPPmtChat, {u"r1", u"r2", u"r3"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(WideToUtf8(c.jid));
        EXPECT_EQ(Bodies(pool->GetMessagesFrom(c.jid, c.type).Get()), c.bodies);
    }
    // The newest match counts: b1 and b2 are chat messages too, but r3 was pooled after them. With
    // no message of the type, the answer is an empty string.
    EXPECT_EQ(pool->GetLastSenderOfType(XMPPmtChat), u"room@conf.kelvo.local/eve");
    EXPECT_EQ(pool->GetLastSenderOfType(XMPPmtHeadLine), u"");
    EXPECT_EQ(pool->IndexOf(pool->GetMessage(2).Get()), 2);
    // Messages are found by identity, not by content: this new object carries the body of b1 and
    // is still not in the pool.
    EXPECT_EQ(pool->IndexOf(Message(u"bob@kelvo.local", u"", u"b1").Get()), -1);
    // With seven messages the last position is 6, so 7 is the first one outside. Reading there
    // raises, while deleting outside the range is silently ignored.
    EXPECT_THROW(pool->GetMessage(7), Exception);
    EXPECT_EQ(pool->GetCount(), 7);
    EXPECT_EQ(Changes(), 0u); // reading changes nothing
}

TEST_F(MessagePoolTest, TakingRemovesInPoolOrderAndAnnouncesEachMessage)
{
    const auto add = [&](WideString from, WideString body, TVxXMPPMessageType type) {
        pool->ProcessMessage(Message(std::move(from), u"me@kelvo.local", std::move(body), type).Get(), false);
    };
    add(u"bob@kelvo.local/pc", u"b1", XMPPmtChat);
    add(u"eve@KELVO.LOCAL/pc", u"e1", XMPPmtChat); // servers without regard to case
    add(u"bob@kelvo.local/phone", u"b2", XMPPmtNormal);
    add(u"bob@kelvo.local/phone", u"b3", XMPPmtChat);
    add(u"news.kelvo.local", u"h1", XMPPmtHeadLine);
    add(u"eve@kelvo.local/pc", u"e2", XMPPmtNormal);
    (void)Changes();

    // The sender is given without a resource, so b1 from one device and b3 from another both go.
    // The message b2 is bob's as well but of another type, and stays.
    EXPECT_EQ(Bodies(pool->TakeMessagesFromOfType(u"bob@kelvo.local", XMPPmtChat).Get()),
              (std::vector<WideString>{u"b1", u"b3"}));
    // One announcement for each message taken, not one for the call.
    EXPECT_EQ(Changes(), 2u);
    EXPECT_EQ(Bodies(pool->TakeMessagesFrom(u"bob@kelvo.local/phone").Get()), (std::vector<WideString>{u"b2"}));
    // By now b2 is gone, so e2 is the only normal message left. This call and the one before took
    // one message each, which makes the two announcements below.
    EXPECT_EQ(Bodies(pool->TakeMessagesOfType(XMPPmtNormal).Get()), (std::vector<WideString>{u"e2"}));
    EXPECT_EQ(Changes(), 2u);
    EXPECT_EQ(Pooled(), (std::vector<WideString>{u"e1", u"h1"}));

    // Removing what is not pooled, or a position outside, does nothing.
    pool->Remove(Message(u"eve@kelvo.local/pc", u"", u"e1").Get());
    pool->DeleteAt(-1);
    // Two messages are left at positions 0 and 1, so 2 is the first position past the end.
    pool->DeleteAt(2);
    EXPECT_EQ(Changes(), 0u);
    pool->Remove(pool->GetMessage(1).Get());
    EXPECT_EQ(Pooled(), (std::vector<WideString>{u"e1"}));
    EXPECT_EQ(Changes(), 1u);
    EXPECT_EQ(Bodies(pool->GetMessagesFrom(u"eve@kelvo.local", XMPPmtChat).Get()), (std::vector<WideString>{u"e1"}));
    EXPECT_EQ(Bodies(pool->TakeMessagesFrom(u"eve@kelvo.local").Get()), (std::vector<WideString>{u"e1"}));
    EXPECT_EQ(pool->GetCount(), 0);
}

TEST_F(MessagePoolTest, TheLibrarysMessageEventsReachThePool)
{
    std::int32_t receive = 0, conference = 0, beforeSend = 0;
    // The handles are used to fire the events and, at the end, to give the registrations back. The
    // pool was already built in SetUp when these calls are made.
    ASSERT_EQ(RegisterEvent(kMessageReceiveEvent, &receive), S_OK);
    ASSERT_EQ(RegisterEvent(kConferenceMessageEvent, &conference), S_OK);
    ASSERT_EQ(RegisterEvent(kMessageBeforeSendEvent, &beforeSend), S_OK);
    std::vector<std::string> journal;
    const auto seen = Filter(&journal, "seen");
    pool->AddFilter(seen.Get());

    const auto incoming = Message(u"bob@kelvo.local/pc", u"me@kelvo.local", u"in");
    FireAsyncNoResultEvent(receive, AsParam(incoming), Variant());
    const auto room = Message(u"room@conf.kelvo.local/eve", u"me@kelvo.local", u"room", XMPPmtGroupChat);
    FireAsyncNoResultEvent(conference, AsParam(room), Variant());
    // Both events were only queued. They reach the pool here, in the order they were fired.
    loop.ProcessMessages();
    EXPECT_EQ(Pooled(), (std::vector<WideString>{u"in", u"room"}));

    // A send passes the chain synchronously, is never pooled and never stopped.
    const auto outgoing = Message(u"me@kelvo.local/Kelvo", u"bob@kelvo.local", u"out");
    // Starts as true so that the check below would notice if the pool wrote a false into it and so
    // stopped the send.
    Variant result(true);
    EXPECT_EQ(FireEvent(beforeSend, AsParam(outgoing), Variant(), &result, true), S_OK);
    // Three entries: the two received messages and the one sent. The pool still holds two, as sent
    // messages only pass the filters.
    EXPECT_EQ(journal.size(), 3u);
    EXPECT_EQ(pool->GetCount(), 2);
    EXPECT_TRUE(result.ToBool());

    // Something that is not a message is logged and changes nothing.
    const std::size_t mark = LogSize();
    // An integer where a message is expected. The event still answers S_OK, so the trouble is
    // logged by the pool and not handed to whoever fired.
    EXPECT_EQ(FireEvent(receive, Variant(std::int32_t{5}), Variant(), &result, true), S_OK);
    EXPECT_EQ(pool->GetCount(), 2);
    const auto lines = LogLines(mark);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "MessagePool: the event's parameter is no message"), lines.end());

    // With the setting on, a stranger's incoming message is dropped before
    // the chain; contacts, bookmarked rooms and servers are not strangers,
    // and what the user sends is kept whoever receives it.
    hideStrangers = true;
    known = {u"bob@kelvo.local", u"room@conf.kelvo.local"};
    // The sent flag chooses the event to fire. The kept flag means that the message reached the
    // filters; for a sent message that is all, as it is not pooled either way.
    struct Case {
        const char* rule;
        ComPtr<vxtest::FakeMessage> message;
        bool sent;
        bool kept;
    };
    const Case cases[] = {
        {"a stranger", Message(u"mallory@evil.example/x", u"me@kelvo.local", u"stranger"), false, false},
        {"a stranger's room message", Message(u"other@conf.evil.example/x", u"me@kelvo.local", u"r", XMPPmtGroupChat),
         false, false},
        {"a roster item", Message(u"bob@kelvo.local/pc", u"me@kelvo.local", u"contact"), false, true},
        {"a bookmark", Message(u"room@conf.kelvo.local/eve", u"me@kelvo.local", u"room", XMPPmtGroupChat), false,
         true},
        {"a service JID", Message(u"kelvo.local", u"me@kelvo.local", u"server", XMPPmtHeadLine), false, true},
        {"sent to a stranger", Message(u"me@kelvo.local/Kelvo", u"mallory@evil.example", u"out"), true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        journal.clear();
        // Fired synchronously, so the results can be read at once without running the loop.
        FireSyncNoResultEvent(c.sent ? beforeSend : receive, AsParam(c.message), Variant());
        // Zero entries show that a stranger's message is turned away before any filter sees it,
        // not merely left out of the pool.
        EXPECT_EQ(journal.size(), c.kept ? 1u : 0u);
        EXPECT_EQ(pool->IndexOf(c.message.Get()) >= 0, c.kept && !c.sent);
    }
    // Messages handed back from the store at login are not checked.
    pool->ProcessMessage(cases[0].message.Get(), false);
    // The same message was dropped a moment ago when it came as an event. The stranger check
    // belongs to the event path, and calling ProcessMessage directly goes round it.
    EXPECT_GE(pool->IndexOf(cases[0].message.Get()), 0);
    // While logged out nobody is a stranger.
    connected = false;
    const auto offline = Message(u"mallory@evil.example/x", u"me@kelvo.local", u"offline");
    FireSyncNoResultEvent(receive, AsParam(offline), Variant());
    // The hide setting is still on and the sender is still unknown. Only the connection state
    // differs from the first row above.
    EXPECT_GE(pool->IndexOf(offline.Get()), 0);

    journal.clear();
    pool.reset(); // unhooked: later fires reach nothing
    FireSyncNoResultEvent(receive, AsParam(incoming), Variant());
    // The filter object is still alive in this test, so an empty journal means that the event no
    // longer led to the pool.
    EXPECT_TRUE(journal.empty());
    for (const std::int32_t h : {receive, conference, beforeSend})
        EXPECT_EQ(RemoveEvent(h), S_OK);
}

} // namespace

// A flood past the bounds: the newest stay, the oldest unread leave the pool
// (the sender's own first, then of all), and the user hears of it once, when
// the burst is in, with the number that left.
TEST_F(MessagePoolTest, AFloodPastTheBoundsKeepsTheNewestAndTellsOnce)
{
    struct Case {
        const char* name;
        // In order: the count and bytes for one sender, then the count and bytes for all senders
        // together.
        TVxMessagePoolLimits limits;
        std::vector<std::pair<WideString, std::size_t>> messages; // sender, body length
        std::vector<WideString> kept;                             // bodies' first letters
        std::vector<std::int32_t> told;
    };
    // For one sender's count with a bound of 2, a0, b1 and a2 fit, a3 pushes out a0 and a4 pushes
    // out a2, so two are told. For the byte rows, 2000 characters take 4000 bytes: two messages
    // fit under 9000, a third would need 12000. With four senders that drops a0 and b1.
    const Case cases[] = {
        {"under every bound", {5, 1 << 20, 5, 1 << 20}, {{u"a", 1}, {u"a", 1}, {u"b", 1}}, {u"a0", u"a1", u"b2"}, {}},
        {"one sender's count", {2, 1 << 20, 50, 1 << 20},
         {{u"a", 1}, {u"b", 1}, {u"a", 1}, {u"a", 1}, {u"a", 1}},
         {u"b1", u"a3", u"a4"}, {2}},
        {"one sender's bytes", {50, 9000, 50, 1 << 20},
         {{u"a", 2000}, {u"a", 2000}, {u"b", 2000}, {u"a", 2000}},
         {u"a1", u"b2", u"a3"}, {1}},
        {"all senders' count", {50, 1 << 20, 3, 1 << 20},
         {{u"a", 1}, {u"b", 1}, {u"c", 1}, {u"d", 1}, {u"e", 1}},
         {u"c2", u"d3", u"e4"}, {2}},
        {"all senders' bytes", {50, 1 << 20, 50, 9000},
         {{u"a", 2000}, {u"b", 2000}, {u"c", 2000}, {u"d", 2000}},
         {u"c2", u"d3"}, {2}},
        {"a message past every bound alone stays", {1, 100, 1, 100}, {{u"a", 1000}}, {u"a0"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Holds the postponed calls without running them, so the test decides when the burst is
        // over.
        std::vector<std::function<void()>> later;
        std::vector<std::int32_t> told;
        TVxMessagePoolHost host;
        host.ShowDroppedNotice = [&](std::int32_t n) { told.push_back(n); };
        host.Later = [&](std::function<void()> run) { later.push_back(std::move(run)); };
        TVxMessagePool flooded(host, c.limits);
        for (std::size_t i = 0; i < c.messages.size(); ++i) {
            const auto& [sender, length] = c.messages[i];
            WideString body = sender + Utf8ToWide(std::to_string(i));
            // Pads to the wanted length but never cuts the label: a length of 1 still leaves "a0"
            // whole.
            body.resize(std::max(body.size(), length), u'x');
            flooded.ProcessMessage(
                vxtest::Message(sender + u"@kelvo.local/r", ownFull, body, XMPPmtNormal).Get(), false);
        }
        std::vector<WideString> kept;
        for (std::int32_t i = 0; i < flooded.GetCount(); ++i) {
            WideString body;
            OleCheck(flooded.GetMessage(i)->Get_Body(&body));
            // Two characters are enough because senders have one letter and no row has more than
            // ten messages.
            kept.push_back(body.substr(0, 2));
        }
        EXPECT_EQ(kept, c.kept);
        // Nothing is told before the burst is in, then once.
        EXPECT_TRUE(told.empty());
        // Several drops in one burst share one postponed call. In the row with two drops the
        // single run then reports 2, not 1 twice.
        EXPECT_EQ(later.size(), c.told.empty() ? 0u : 1u);
        for (const auto& run : later)
            run();
        EXPECT_EQ(told, c.told);
    }
}

// A flood of short messages each carrying a large extension child: the
// pool counts the element each message keeps, so its bounds hold.
TEST_F(MessagePoolTest, AFloodOfLargeExtensionChildrenStaysWithinTheBounds)
{
    const TVxMessagePoolLimits limits;
    TVxMessagePool flooded({}, limits);
    // About 900,000 characters, or 1.8 million bytes. The loop below offers 120 such messages,
    // around 216 million bytes, while their bodies are only a few characters each.
    const WideString child = u"<x xmlns='urn:example:big'>" + WideString(900 * 1000, u'z') + u"</x>";
    for (int i = 0; i < 60; ++i)
        for (const WideString sender : {u"a@kelvo.local/r", u"b@kelvo.local/r"}) {
            const auto m = vxtest::Message(sender, ownFull, u"hi " + Utf8ToWide(std::to_string(i)), XMPPmtNormal);
            // Replaces the element after the message is made, so the body stays short while the
            // XML is large. A pool that measured bodies alone would notice nothing.
            m->XML = u"<message from='" + sender + u"' type='normal'><body>hi</body>" + child + u"</message>";
            flooded.ProcessMessage(m.Get(), false);
        }
    std::size_t total = 0;
    std::map<WideString, std::size_t> bySender;
    for (std::int32_t i = 0; i < flooded.GetCount(); ++i) {
        const auto m = flooded.GetMessage(i);
        WideString xml, from;
        OleCheck(m->Get_XML(&xml));
        OleCheck(m->Get_FromJID(&from));
        // Two bytes for each UTF-16 character, to compare with bounds given in bytes.
        total += 2 * xml.size();
        bySender[from] += 2 * xml.size();
    }
    // Keeps the checks below from passing trivially: a pool that threw nearly everything away
    // would also stay within its bounds.
    EXPECT_GT(flooded.GetCount(), 2);
    EXPECT_LE(total, limits.TotalBytes);
    for (const auto& [from, bytes] : bySender)
        EXPECT_LE(bytes, limits.SenderBytes) << WideToUtf8(from);
}

// Without a way to wait, each message that pushes others out tells at once;
// a notice asked for after the pool is gone still comes.
TEST_F(MessagePoolTest, DroppedMessagesAreToldWithoutAWaitAndAfterThePoolIsGone)
{
    std::vector<std::int32_t> told;
    // Lives outside the block so that it can be called after both pools and the host are
    // destroyed.
    std::function<void()> pending;
    {
        TVxMessagePoolHost host;
        host.ShowDroppedNotice = [&](std::int32_t n) { told.push_back(n); };
        TVxMessagePool pool1(host, {1, 1 << 20, 10, 1 << 20});
        for (int i = 0; i < 3; ++i)
            pool1.ProcessMessage(vxtest::Message(u"a@kelvo.local", ownFull, u"m", XMPPmtHeadLine).Get(), false);
        // With room for one message per sender, the second pushes out the first and the third
        // pushes out the second. Nothing can be postponed here, so each drop is told by itself as
        // 1.
        EXPECT_EQ(told, (std::vector<std::int32_t>{1, 1}));
        host.Later = [&](std::function<void()> run) { pending = std::move(run); };
        TVxMessagePool pool2(host, {1, 1 << 20, 10, 1 << 20});
        for (int i = 0; i < 3; ++i)
            pool2.ProcessMessage(vxtest::Message(u"a@kelvo.local", ownFull, u"m", XMPPmtHeadLine).Get(), false);
    }
    ASSERT_TRUE(pending);
    // Runs after pool2 has ended, so the postponed call must carry the number and the way to tell
    // it, not reach back into the pool. It adds a single 2 for the two drops.
    pending();
    EXPECT_EQ(told, (std::vector<std::int32_t>{1, 1, 2}));
}
