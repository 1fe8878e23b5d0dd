/*
 * Checks how the subscription controller answers presence stanzas, without a server: stanzas are
 * fed in as text through a fake session, and the exact text sent and the events fired are
 * compared. The fixture first loads a roster with a contact in each subscription state, because
 * the controller's answer depends on that state as well as on the preferences. Tests look only at
 * what was sent after a mark, which Reset moves forward between steps. Request ids count up from
 * the roster fetch, so a test's expected ids depend on how many requests went before.
 */
#include "REZAVoz/oxel/session/SubController.h"

#include "REZAVoz/oxel/session/FakeSessionServices.h"

#include "platform/com/Errors.h"
#include "platform/loop/MessageLoop.h"
#include "platform/sys/ManualClock.h"

#include <gtest/gtest.h>

using namespace vx;

namespace {

// The comparison is by exact text, so attribute order, quotes and the priority element must match
// what the session writes.
WideString Pres(const WideString& to, const WideString& type)
{
    return u"<presence to=\"" + to + u"\" type=\"" + type + u"\"><priority>0</priority></presence>";
}

class SubControllerTest : public ::testing::Test {
protected:
    // The order matters: the roster needs its session before Fetch, and Fetch must have sent
    // request vx42_1 before the result with that id can be matched to it. The mark is set last, so
    // the fetch is not counted as a test's output and the next request gets vx42_2.
    SubControllerTest()
    {
        js.roster.SetSession(js);
        js.roster.Fetch();
        js.Receive(u"<iq type='result' id='vx42_1'><query xmlns='jabber:iq:roster'>"
                   u"<item jid='both@kelvo.test' subscription='both'/>"
                   u"<item jid='to@kelvo.test' subscription='to'/>"
                   u"<item jid='from@kelvo.test' subscription='from'/>"
                   u"<item jid='none@kelvo.test' subscription='none'/>"
                   u"<item jid='asked@kelvo.test' subscription='none' ask='subscribe'/>"
                   u"</query></iq>");
        sentBefore = js.Sent().size();
    }
    std::vector<WideString> NewlySent() const
    {
        return {js.Sent().begin() + std::ptrdiff_t(sentBefore), js.Sent().end()};
    }
    // Forgets only the recorded output and events. Roster, preferences and the id counter carry
    // over to the next step.
    void Reset()
    {
        sentBefore = js.Sent().size();
        js.link.fired.clear();
    }

    // Members are built in this order and each needs the one before: the loop takes the clock and
    // the controller takes the session.
    ManualClock clock;
    MessageLoop loop{clock};
    vxtest::FakeSessionServices js;
    TSubController controller{js};
    size_t sentBefore = 0;
};

} // namespace

TEST_F(SubControllerTest, AnswersARequestByTheAutoAcceptMode)
{
    struct Case {
        int mode;
        const char16_t* from;
        std::vector<WideString> sent;
        std::vector<std::string> events;
    };
    const std::vector<std::string> ask{"/session/gui/subscribe"};
    const Case cases[] = {
        {s10n_ask, u"both@kelvo.test", {}, ask},
        {s10n_auto_roster, u"both@kelvo.test/phone", {Pres(u"both@kelvo.test", u"subscribed")}, {}},
        {s10n_auto_roster, u"to@kelvo.test", {Pres(u"to@kelvo.test", u"subscribed")}, {}},
        {s10n_auto_roster, u"from@kelvo.test", {}, ask},
        {s10n_auto_roster, u"stranger@kelvo.test", {}, ask},
        {s10n_auto_all, u"from@kelvo.test", {Pres(u"from@kelvo.test", u"subscribed")}, {}},
        {s10n_auto_all, u"stranger@kelvo.test/x", {Pres(u"stranger@kelvo.test", u"subscribed")}, {}},
        {s10n_auto_deny_all, u"both@kelvo.test/x", {Pres(u"both@kelvo.test", u"unsubscribed")}, {}},
        // Values this version does not know leave the choice to the user.
        {4, u"stranger@kelvo.test", {}, ask},
        {-1, u"stranger@kelvo.test", {}, ask},
    };
    for (const Case& c : cases) {
        Reset();
        js.prefs.setInt("s10n_auto_accept", c.mode);
        js.Receive(u"<presence type='subscribe' from='" + WideString(c.from) + u"'/>");
        EXPECT_EQ(NewlySent(), c.sent) << c.mode << " " << WideToUtf8(c.from);
        EXPECT_EQ(js.Events(), c.events) << c.mode << " " << WideToUtf8(c.from);
    }
}

TEST_F(SubControllerTest, AcceptingAStrangerCanAddItToTheRoster)
{
    js.prefs.setInt("s10n_auto_accept", s10n_auto_all);
    js.prefs.setBool("s10n_auto_add", true);
    js.prefs.setString("roster_default", u"Buddies");
    // \27 is the JID escape for an apostrophe. The address keeps the escape, while the contact's
    // name is decoded to o'brien and then written as &apos; in the XML.
    js.Receive(u"<presence type='subscribe' from='o\\27brien@kelvo.test/x'/>");
    // The roster request goes out first and the approval second. Our own subscribe follows only
    // when the server confirms the request, which the result for vx42_2 does below.
    ASSERT_EQ(NewlySent().size(), 2u);
    EXPECT_EQ(NewlySent()[0], u"<iq id=\"vx42_2\" type=\"set\"><query xmlns=\"jabber:iq:roster\">"
                              u"<item jid=\"o\\27brien@kelvo.test\" name=\"o&apos;brien\"><group>Buddies</group></item>"
                              u"</query></iq>");
    EXPECT_EQ(NewlySent()[1], Pres(u"o\\27brien@kelvo.test", u"subscribed"));
    js.Receive(u"<iq type='result' id='vx42_2'/>");
    EXPECT_EQ(js.Sent().back(), Pres(u"o\\27brien@kelvo.test", u"subscribe"));

    // A contact whose own request is pending is not added again.
    Reset();
    js.Receive(u"<presence type='subscribe' from='asked@kelvo.test'/>");
    EXPECT_EQ(NewlySent(), std::vector<WideString>{Pres(u"asked@kelvo.test", u"subscribed")});
}

TEST_F(SubControllerTest, AcknowledgesApprovalsAndCancellations)
{
    // An approval from a contact still at "none" is answered with a subscribe as well as the
    // event.
    js.Receive(u"<presence type='subscribed' from='none@kelvo.test'/>");
    EXPECT_EQ(NewlySent(), std::vector<WideString>{Pres(u"none@kelvo.test", u"subscribe")});
    EXPECT_EQ(js.Events(), std::vector<std::string>{"/session/gui/subscribed"});

    // Already subscribed: only the event.
    Reset();
    js.Receive(u"<presence type='subscribed' from='both@kelvo.test'/>");
    EXPECT_TRUE(NewlySent().empty());
    EXPECT_EQ(js.Events(), std::vector<std::string>{"/session/gui/subscribed"});

    Reset();
    // The contact stops following us, which needs no reply; the user is only told.
    js.Receive(u"<presence type='unsubscribe' from='both@kelvo.test'/>");
    EXPECT_TRUE(NewlySent().empty());
    EXPECT_EQ(js.Events(), std::vector<std::string>{"/session/gui/unsubscribed"});

    // A refused request removes the pending item.
    Reset();
    js.Receive(u"<presence type='unsubscribed' from='asked@kelvo.test'/>");
    EXPECT_EQ(NewlySent(), std::vector<WideString>{u"<iq id=\"vx42_2\" type=\"set\"><query xmlns=\"jabber:iq:roster\">"
                                                   u"<item jid=\"asked@kelvo.test\" subscription=\"remove\"/></query></iq>"});
    EXPECT_TRUE(js.Events().empty());
}

TEST_F(SubControllerTest, SendFunctionsLookAtTheRoster)
{
    // Nothing is sent where there is nothing to change: "both" is already subscribed, and we have
    // no subscription to "from", "none" or a stranger that could be cancelled.
    TSubController::SendSubscribe(u"both@kelvo.test", js);
    TSubController::SendUnSubscribe(u"from@kelvo.test", js);
    TSubController::SendUnSubscribe(u"none@kelvo.test", js);
    TSubController::SendUnSubscribe(u"stranger@kelvo.test", js);
    EXPECT_TRUE(NewlySent().empty());
    TSubController::SendUnSubscribe(u"to@kelvo.test", js);
    // Approving and refusing do not depend on a roster entry; neither x nor y is in the roster,
    // yet both stanzas go out.
    TSubController::SendSubscribed(u"x@kelvo.test", js);
    TSubController::SendUnSubscribed(u"y@kelvo.test", js);
    EXPECT_EQ(NewlySent(), (std::vector<WideString>{Pres(u"to@kelvo.test", u"unsubscribe"),
                                                    Pres(u"x@kelvo.test", u"subscribed"),
                                                    Pres(u"y@kelvo.test", u"unsubscribed")}));
    // Without an active connection the call throws, so the caller learns that the answer was not
    // sent.
    js.link.active = false;
    EXPECT_THROW(TSubController::SendSubscribed(u"x@kelvo.test", js), Exception);
}
