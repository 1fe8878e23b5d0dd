/*
 * Follows TJabberIQ requests from sending to their end, which is an accepted answer, a time-out, a
 * disconnect or the freeing of what is pending. The fixture sends through the fake session and
 * stores each call-back in calls, while answers are fed in as XML through js.Receive. Time stands
 * still until Tick moves the manual clock and runs the message loop, so the waits are exact. Most
 * checks come in pairs: what the call-back got, and that the request left no listener behind on
 * the session's signals.
 */
#include "REZAVoz/oxel/signals/JabberIQ.h"

#include "REZAVoz/oxel/signals/FakeJabberSession.h"

#include "platform/loop/MessageLoop.h"
#include "platform/sys/ManualClock.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

using namespace vx;
using namespace std::chrono_literals;

namespace {

class JabberIQTest : public ::testing::Test {
protected:
    struct Call {
        std::string event;
        // Text, not a number; empty when the call-back came without a tag, as on a disconnect.
        WideString elapsed; // "iq_elapsed_time" of the answer
        WideString from;
    };

    // Sends a request and records its call-back.
    void Send(const WideString& id, const WideString& to = {}, int seconds = 10, const WideString& type = u"get")
    {
        auto iq = std::make_unique<TJabberIQ>(js, seconds,
                                              TSignalMethod<TSignalEvent>([this](const std::string& ev, TXMLTag* tag) {
                                                  calls.push_back({ev, tag ? tag->GetAttribute(u"iq_elapsed_time") : u"",
                                                                   tag ? tag->GetAttribute(u"from") : u""});
                                              }),
                                              id);
        iq->iqType = type;
        iq->toJid = to;
        iq->setNamespace(u"jabber:iq:version");
        // Ownership goes with the call, so all fields have to be set before it and iq must not be
        // used after it.
        TJabberIQ::Send(std::move(iq));
    }
    void Tick(int seconds = 1)
    {
        // Moves second by second and runs the loop after each step, so timers get their turn at
        // every second instead of once after a long jump.
        for (int i = 0; i < seconds; ++i) {
            clock.Advance(1s);
            loop.ProcessMessages();
        }
    }
    // Only the session's own recorder is left.
    bool NoListenersLeft() const { return js.packet->Count() == 0 && js.session->Count() == 1; }

    // The loop is built on the clock, so the clock has to be declared first.
    ManualClock clock;
    MessageLoop loop{clock};
    vxtest::FakeJabberSession js;
    std::vector<Call> calls;
};

} // namespace

TEST_F(JabberIQTest, SendsTheRequestWithItsAttributes)
{
    js.lang = u"de";
    Send(u"vx42_1", u"bob@kelvo.test/x");
    ASSERT_EQ(js.sent.size(), 1u);
    EXPECT_EQ(js.sent[0], u"<iq id=\"vx42_1\" to=\"bob@kelvo.test/x\" type=\"get\" xml:lang=\"de\">"
                          u"<query xmlns=\"jabber:iq:version\"/></iq>");

    // Empty fields are left out.
    auto bare = std::make_unique<TJabberIQ>(js, 5);
    // This request has no id, address, type or namespace. With the language cleared below, only
    // the attribute set here is left in the output.
    bare->qTag->setAttribute(u"a", u"b");
    js.lang.clear();
    TJabberIQ::Send(std::move(bare));
    EXPECT_EQ(js.sent[1], u"<iq><query a=\"b\"/></iq>");
    Tick(5); // times out silently, without a call-back
    EXPECT_TRUE(calls.empty());
    // The first request was given 10 seconds. The five before and these five bring it to its
    // limit, while the bare one was already over after five.
    Tick(5);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].event, "timeout");
    EXPECT_TRUE(NoListenersLeft());
}

TEST_F(JabberIQTest, TheAnswerCarriesTheSecondsWaitedAndEndsTheWait)
{
    Send(u"a1");
    Send(u"a2");
    // Answered before the clock moves, so its elapsed time is "0". The answer to a2 comes after
    // three ticks and carries "3".
    js.Receive(u"<iq type='result' id='a1'/>");
    Tick(3);
    js.Receive(u"<iq type='error' id='a2'><error code='404'/></iq>");
    js.Receive(u"<iq type='result' id='a2'/>"); // a second answer finds nobody waiting
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].event, "xml");
    EXPECT_EQ(calls[0].elapsed, u"0");
    EXPECT_EQ(calls[1].event, "xml");
    EXPECT_EQ(calls[1].elapsed, u"3");
    EXPECT_TRUE(NoListenersLeft());
    // This goes well past the 10 seconds of both requests: an answered request must not time out
    // later.
    Tick(20);
    EXPECT_EQ(calls.size(), 2u);
}

TEST_F(JabberIQTest, OnlyAResultOrErrorFromTheAddressAskedAnswers)
{
    struct Case {
        const char* rule;
        const char16_t* to;
        const char16_t* answer;
        bool accepted;
    };
    // An empty address means the own account. Its answer may lack a sender or come from the server
    // or the own bare address, compared without regard to letter case. A peer must answer from the
    // very address asked, resource included, and the id has to match in its exact case.
    const Case cases[] = {
        {"own account, no from", u"", u"<iq type='result' id='q'/>", true},
        {"own account, from the server", u"", u"<iq type='result' id='q' from='kelvo.test'/>", true},
        {"own account, from the own bare address", u"", u"<iq type='result' id='q' from='Alice@KELVO.test'/>", true},
        {"own account, from a stranger", u"", u"<iq type='result' id='q' from='mallory@evil.test'/>", false},
        {"peer, from the peer", u"bob@kelvo.test/x", u"<iq type='error' id='q' from='bob@kelvo.test/x'/>", true},
        {"peer, from its other resource", u"bob@kelvo.test/x", u"<iq type='result' id='q' from='bob@kelvo.test/y'/>",
         false},
        {"peer, no from", u"bob@kelvo.test/x", u"<iq type='result' id='q'/>", false},
        {"own bare address asked, no from", u"alice@kelvo.test", u"<iq type='result' id='q'/>", true},
        {"a get reusing the id", u"", u"<iq type='get' id='q'/>", false},
        {"a set reusing the id", u"", u"<iq type='set' id='q'/>", false},
        {"another id", u"", u"<iq type='result' id='other'/>", false},
        {"the id in other letter case", u"", u"<iq type='result' id='Q'/>", false},
    };
    for (const Case& c : cases) {
        calls.clear();
        // All cases share the id "q", so a request left over from one case would also answer in
        // the next. The listener check at the end of each round rules that out.
        Send(u"q", c.to);
        js.Receive(c.answer);
        EXPECT_EQ(calls.size(), c.accepted ? 1u : 0u) << c.rule;
        if (!c.accepted) {
            // Still waiting: the right answer ends it.
            const WideString from = *c.to ? u" from='" + WideString(c.to) + u"'" : u"";
            js.Receive(u"<iq type='result' id='q'" + from + u"/>");
            EXPECT_EQ(calls.size(), 1u) << c.rule;
        }
        EXPECT_TRUE(NoListenersLeft()) << c.rule;
    }
}

TEST_F(JabberIQTest, TimesOutAfterItsSeconds)
{
    Send(u"t3", {}, 3);
    Send(u"t0", {}, 0); // behaves like one second
    // Second 1 ends t0, second 2 ends nothing and second 3 ends t3.
    Tick();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].event, "timeout");
    Tick();
    EXPECT_EQ(calls.size(), 1u);
    Tick();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].event, "timeout");
    EXPECT_TRUE(NoListenersLeft());
    // A late answer is not delivered.
    js.Receive(u"<iq type='result' id='t3'/>");
    EXPECT_EQ(calls.size(), 2u);
}

TEST_F(JabberIQTest, DisconnectCallsBackEveryWaitingRequest)
{
    Send(u"d1");
    Send(u"d2");
    Send(u"d3");
    // All three requests end within this one invocation, so a request that removes itself must not
    // make the signal skip the next one.
    js.FireEvent("/session/disconnected", nullptr);
    ASSERT_EQ(calls.size(), 3u);
    for (const Call& c : calls)
        EXPECT_EQ(c.event, "/session/disconnected");
    EXPECT_TRUE(NoListenersLeft());

    // Without a stream nothing is sent and the call-back comes at once.
    calls.clear();
    js.active = false;
    Send(u"d4");
    // These are the three requests from before the stream was switched off; d4 was not added.
    EXPECT_EQ(js.sent.size(), 3u);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].event, "/session/disconnected");
    EXPECT_TRUE(NoListenersLeft());
}

TEST_F(JabberIQTest, ARequestIsFreedWhenItsCallBackRaisesOrItsSessionGoes)
{
    std::vector<std::vector<WideString>> reports;
    // The packet signal catches what a listener throws and hands it to this handler, so Receive
    // returns normally and the test can check that the request was still freed.
    js.dispatcher.ExceptionHandler = [&](const std::vector<WideString>& r) { reports.push_back(r); };
    auto iq = std::make_unique<TJabberIQ>(
        js, 10, TSignalMethod<TSignalEvent>([](const std::string&, TXMLTag*) -> void { throw std::runtime_error("cb"); }),
        u"x1");
    TJabberIQ::Send(std::move(iq));
    js.Receive(u"<iq type='result' id='x1'/>");
    EXPECT_EQ(reports.size(), 1u);
    EXPECT_TRUE(NoListenersLeft());

    // An answer inside the send itself (a session that loops back).
    js.onSend = [this](const TXMLTag& sent) {
        // Runs while the request is still inside SendElement, so it must be listening before its
        // element goes out, and it must survive being ended in the middle of its own sending.
        js.Receive(u"<iq type='result' id='" + sent.GetAttribute(u"id") + u"'/>");
    };
    Send(u"x2");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].event, "xml");
    js.onSend = nullptr;

    Send(u"x3");
    // Drops the waiting x3 without a call-back: calls still holds only the entry of x2.
    TJabberIQ::FreePending(js);
    EXPECT_TRUE(NoListenersLeft());
    EXPECT_EQ(calls.size(), 1u);
}
