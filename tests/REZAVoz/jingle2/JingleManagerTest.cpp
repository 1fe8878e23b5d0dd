// The per-login Jingle manager and its sessions' signalling over a session
// double: what they tell the host and answer peers, and whom they believe.
#include "JingleTestLink.h"
#include "REZAVoz/MediaTestHost.h"
#include "REZAVoz/jingle2/VxJingleManager.h"
#include "REZAVoz/jingle2/VxJingleSession.h"
#include "REZAVoz/oxel/signals/RosterSignal.h"

#include <algorithm>
#include <functional>
#include <thread>

using namespace vx;

namespace {

constexpr char16_t kBob[] = u"bob@kelvo.test/pc";

// Drives one manager over the session double. Receive() hands it a stanza and session.sent holds
// what went out in reply, ready to check at once; host events are posted, so a test calls
// Deliver() before it looks at seen. Tests clear sent between steps to make each count stand for
// one step.
class JingleManagerTest : public vxtest::MediaTestHost {
protected:
    void SetUp() override
    {
        MediaTestHost::SetUp();
        // The dispatcher takes ownership of the signal; roster is a borrowed pointer through which
        // tests inject presences. The signal is added before the manager is built on the same
        // session.
        roster = session.dispatcher.AddSignal(std::make_unique<TRosterSignal>());
        manager = MakeCom<TVxJingleManager>(session, std::make_unique<vxtest::NoServicesLink>(), TVxJingleTranConfig{});
    }
    void TearDown() override
    {
        // The manager was built on session, so it goes while the base fixture is still set up.
        // Tests that have already reset it are fine, as resetting an empty pointer does nothing.
        manager.Reset();
        MediaTestHost::TearDown();
    }
    // An offer from `from` naming `initiator`, for the media.
    static WideString Offer(const WideString& from, const WideString& initiator, const WideString& sid,
                            const WideString& media = u"audio", const WideString& ns = u"urn:xmpp:jingle:apps:rtp:1")
    {
        // Sender and initiator are separate arguments so that a test can make them disagree. The
        // iq id comes from the sid, so the answer to offer S1 carries the id o-S1.
        return u"<iq type='set' id='o-" + sid + u"' from='" + from + u"' to='alice@kelvo.test/desk'>"
               u"<jingle xmlns='urn:xmpp:jingle:1' action='session-initiate' initiator='" + initiator +
               u"' responder='alice@kelvo.test/desk' sid='" + sid + u"'><content creator='initiator' name='voice'>"
               u"<transport xmlns='urn:xmpp:jingle:transports:ice-udp:1'/><description xmlns='" + ns +
               u"' media='" + media + u"'/></content></jingle></iq>";
    }
    static WideString Action(const WideString& from, const WideString& sid, const WideString& action,
                             const WideString& inner = {})
    {
        // The id is fixed, so any direct answer to such a stanza carries a1. Inner goes inside the
        // jingle element; a reason, which sits beside that element, has to be written out by hand.
        return u"<iq type='set' id='a1' from='" + from + u"'><jingle xmlns='urn:xmpp:jingle:1' action='" + action +
               u"' sid='" + sid + u"'>" + inner + u"</jingle></iq>";
    }
    ComPtr<IVxJingleSession> Query(const WideString& sid)
    {
        ComPtr<IVxJingleSession> s;
        // An unknown sid is also S_OK; absence shows as a null pointer, which callers have to
        // test.
        EXPECT_EQ(manager->QuerySession(sid, s.ReleaseAndGetAddressOf()), S_OK);
        return s;
    }
    static TVxJingleSessionState StateOf(IVxJingleSession* s)
    {
        TVxJingleSessionState state{};
        EXPECT_EQ(s->Get_State(&state), S_OK);
        return state;
    }
    TRosterSignal* roster = nullptr;
    // Some tests reset this early to play the end of the login.
    ComPtr<TVxJingleManager> manager;
};

TEST_F(JingleManagerTest, RequestsOfPeersReachTheHostOrGetTheirError)
{
    Watch(u"/event/xmpp/jingle/session/request");
    // Watching offers as well lets the count of seen at the end prove that none of the refused
    // offers below was announced.
    Watch(u"/event/xmpp/jingle/session/intiate");
    // The start element is a sibling of jingle, not its child. No session pic-3 exists here: the
    // stanza asks the host to begin one, so it becomes an event and not a bad-request.
    session.Receive(u"<iq type='set' id='j1' from='bob@kelvo.test/pc'>"
                    u"<jingle xmlns='urn:xmpp:jingle:1' action='session-info' sid='pic-3'/>"
                    u"<start xmlns='urn:xmpp:jingle:apps:file-transfer:1'/></iq>");
    EXPECT_TRUE(session.sent.empty()); // not answered
    Deliver();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].path, "/event/xmpp/jingle/session/request");
    EXPECT_EQ(seen[0].wParam.ToString(), u"bob@kelvo.test/pc");
    EXPECT_EQ(seen[0].lParam.ToString(), u"pic-3");

    // A null answer means that nothing at all may be sent.
    struct Case { const char* rule; WideString stanza; const char16_t* answer; };
    // Just the set for an unknown session earns an error. Results and errors get no reply, a
    // foreign namespace is left alone, and offers with a wrong initiator, media or description
    // namespace are dropped silently.
    const Case cases[] = {
        {"an action for a session that does not exist", Action(kBob, u"nope", u"transport-info"),
         u"<iq id=\"a1\" to=\"bob@kelvo.test/pc\" type=\"error\"><error type=\"cancel\">"
         u"<bad-request xmlns=\"urn:ietf:params:xml:ns:xmpp-stanzas\"/></error></iq>"},
        {"a result for no session", u"<iq type='result' id='j3' from='bob@kelvo.test/pc'>"
                                    u"<jingle xmlns='urn:xmpp:jingle:1' action='transport-info' sid='nope'/></iq>",
         nullptr},
        {"an error for no session", u"<iq type='error' id='j4' from='bob@kelvo.test/pc'>"
                                    u"<jingle xmlns='urn:xmpp:jingle:1' sid='c1'/></iq>", nullptr},
        {"another protocol's jingle", u"<iq type='set' id='j5' from='bob@kelvo.test/pc'>"
                                      u"<jingle xmlns='urn:example:other' action='x'/></iq>", nullptr},
        {"an offer whose initiator is not its sender", Offer(kBob, u"carol@kelvo.test/pc", u"f1"), nullptr},
        {"an offer of unknown media", Offer(kBob, kBob, u"m1", u"smell"), nullptr},
        {"an offer of an unknown kind", Offer(kBob, kBob, u"k1", u"audio", u"urn:example:x"), nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rule);
        session.sent.clear();
        session.Receive(c.stanza);
        if (c.answer) {
            ASSERT_EQ(session.sent.size(), 1u);
            EXPECT_EQ(session.sent[0], c.answer);
        } else {
            EXPECT_TRUE(session.sent.empty());
        }
    }
    // Runs whatever the cases may have posted, so that an unwanted announcement would show up in
    // seen; the one entry left is the request from the start of the test.
    Deliver();
    EXPECT_EQ(seen.size(), 1u); // no session was announced
    std::int32_t count = -1;
    EXPECT_EQ(manager->Get_Count(&count), S_OK);
    EXPECT_EQ(count, 0);

    // The same stanza drew a bad-request above. Silence now shows that the manager took its stanza
    // handler with it.
    manager.Reset();
    session.sent.clear();
    session.Receive(Action(kBob, u"nope", u"transport-info"));
    EXPECT_TRUE(session.sent.empty()); // gone with the login
}

// Follows one outgoing call from creation through refusal to its end. The stanza ids are part of
// the expectations, so an extra stanza sent anywhere before them shifts the numbers.
TEST_F(JingleManagerTest, OutgoingSessionsAndTheBusyRule)
{
    ComPtr<IVxJingleSession> audio, other;
    ASSERT_EQ(manager->New(kBob, XMPPJstAudio, audio.ReleaseAndGetAddressOf()), S_OK);
    WideString sid, initiator;
    audio->Get_SessionID(&sid);
    audio->Get_Initiator(&initiator);
    EXPECT_EQ(sid.size(), 32u);
    EXPECT_EQ(initiator, u"alice@kelvo.test/desk");
    EXPECT_EQ(StateOf(audio.Get()), XMPPJssInitiate);
    std::int32_t used = 0;
    audio->Get_UsedTime(&used);
    // There is no used time before the session is established, and -1 tells that apart from zero
    // seconds.
    EXPECT_EQ(used, -1);

    // One call at a time, even while the first is only offered.
    EXPECT_EQ(manager->New(kBob, XMPPJstVideo, other.ReleaseAndGetAddressOf()), VX_E_JINGLE_BUSY);
    EXPECT_FALSE(other);
    // File sessions don't count as calls, so one may be opened beside the offered audio session.
    EXPECT_EQ(manager->New(kBob, XMPPJstFile, other.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_TRUE(other);
    // An unknown type is not reported as a failure: the result is S_OK with a null session.
    // ReleaseAndGetAddressOf also drops the file session held in other, whose end is sent to the
    // peer as vx42_1.
    EXPECT_EQ(manager->New(kBob, static_cast<TVxJingleSessionType>(7), other.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_FALSE(other);

    session.sent.clear(); // the file session's end
    ASSERT_EQ(audio->Start(), S_OK);
    ASSERT_EQ(session.sent.size(), 1u);
    // The dropped file session used up vx42_1, so this offer is vx42_2 and the busy reply below is
    // vx42_3.
    EXPECT_EQ(session.sent[0],
              u"<iq id=\"vx42_2\" to=\"bob@kelvo.test/pc\" type=\"set\"><jingle action=\"session-initiate\" "
              u"initiator=\"alice@kelvo.test/desk\" sid=\"" + sid + u"\" xmlns=\"urn:xmpp:jingle:1\">"
              u"<content creator=\"initiator\" name=\"voice\">"
              u"<transport xmlns=\"urn:xmpp:jingle:transports:ice-udp:1\"/>"
              u"<description media=\"audio\" xmlns=\"urn:xmpp:jingle:apps:rtp:1\">"
              u"<payload-type id=\"0\" name=\"G729\"/></description></content></jingle></iq>");

    // An offer while the call is offered: busy, and no session.
    session.sent.clear();
    session.Receive(Offer(kBob, kBob, u"glare"));
    ASSERT_EQ(session.sent.size(), 1u);
    // The refusal is the one stanza sent, with no result before it. It names the offer's own
    // initiator, Bob, and puts the reason beside the jingle element, where the peer's busy answer
    // below has it too.
    EXPECT_EQ(session.sent[0], u"<iq id=\"vx42_3\" to=\"bob@kelvo.test/pc\" type=\"set\"><jingle "
                               u"action=\"session-terminate\" initiator=\"bob@kelvo.test/pc\" sid=\"glare\" "
                               u"xmlns=\"urn:xmpp:jingle:1\"/><reason><busy/></reason></iq>");
    EXPECT_FALSE(Query(u"glare"));

    // The peer's busy answer ends ours with that reason.
    Deliver();
    // Watching starts after Deliver() has run the earlier events, so seen holds just the one that
    // the peer's answer causes.
    Watch(u"/event/xmpp/jingle/session/terminate");
    session.Receive(u"<iq type='set' id='t1' from='bob@kelvo.test/pc'><jingle xmlns='urn:xmpp:jingle:1' "
                    u"action='session-terminate' sid='" + sid + u"'/><reason><busy/></reason></iq>");
    // The state changes while the stanza is handled; the host's event follows with the next
    // Deliver().
    EXPECT_EQ(StateOf(audio.Get()), XMPPJssTerminate);
    Deliver();
    ASSERT_EQ(seen.size(), 1u);
    // Here 1 stands for the busy reason; a session ended without a reason reports 0, as in
    // LastReleaseAndDecliningTellThePeer.
    EXPECT_EQ(seen[0].wParam.ToString(), u"1");
    EXPECT_EQ(seen[0].lParam.ToString(), sid);
    // Terminated: a new call may start.
    EXPECT_EQ(manager->New(kBob, XMPPJstVideo, other.ReleaseAndGetAddressOf()), S_OK);
}

// Shows that a live session obeys the full address that offered it, and that even this peer's
// input is filtered and limited.
TEST_F(JingleManagerTest, IncomingOfferOnlyItsPeerSpeaksFor)
{
    Watch(u"/event/xmpp/jingle/session/intiate");
    session.Receive(Offer(kBob, kBob, u"S1"));
    ASSERT_EQ(session.sent.size(), 1u);
    // A valid offer is acknowledged at once under its own id, before the host has seen the event.
    EXPECT_EQ(session.sent[0], u"<iq id=\"o-S1\" to=\"bob@kelvo.test/pc\" type=\"result\"/>");
    Deliver();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].wParam.ToString(), kBob);
    ComPtr<IVxJingleSession> s = Query(u"S1");
    ASSERT_TRUE(s);
    seen.clear();
    WideString responder;
    s->Get_Responder(&responder);
    EXPECT_EQ(responder, u"alice@kelvo.test/desk");

    // A third account's stanzas for the live sid change nothing.
    const WideString carol = u"carol@kelvo.test/pc";
    // One stanza for each way to influence a session: ending it, adding a candidate, choosing one,
    // accepting, an error and a result. The last comes from Bob's own account on another resource,
    // so comparing bare addresses would not be enough.
    const WideString forged[] = {
        Action(carol, u"S1", u"session-terminate"),
        Action(carol, u"S1", u"transport-info",
               u"<content><transport><candidate id='X' ip='127.0.0.1' port='9'/></transport></content>"),
        Action(carol, u"S1", u"transport-accept",
               u"<content><transport><candidate-used cid='X'/></transport></content>"),
        Action(carol, u"S1", u"session-accept"),
        u"<iq type='error' id='e' from='carol@kelvo.test/pc'><jingle xmlns='urn:xmpp:jingle:1' sid='S1'/></iq>",
        u"<iq type='result' id='r' from='carol@kelvo.test/pc'><jingle xmlns='urn:xmpp:jingle:1' "
        u"action='session-terminate' sid='S1'/></iq>",
        Action(u"bob@kelvo.test/other", u"S1", u"session-terminate"),
    };
    for (const auto& f : forged) {
        session.sent.clear();
        session.Receive(f);
        EXPECT_EQ(StateOf(s.Get()), XMPPJssInitiate);
        // A stranger's set gets the same bad-request as a set for a session that doesn't exist.
        // For the error and the result just the unchanged state is checked here.
        if (f.find(u"type='set'") != WideString::npos) {
            ASSERT_EQ(session.sent.size(), 1u);
            EXPECT_NE(session.sent[0].find(u"bad-request"), WideString::npos);
        }
    }
    // The candidate list is not on the host's interface, hence the cast. An empty list proves that
    // Carol's transport-info left nothing behind.
    auto* impl = static_cast<TVxJingleSession*>(s.Get());
    EXPECT_TRUE(impl->UncheckedRemoteCandidates().empty());

    // The peer's candidates: at most 16, unicast IPv4 with a real port.
    WideString many;
    // Makes c0 to c99 on ports 20000 to 20099, far more than the limit of 16.
    for (int i = 0; i < 100; ++i)
        many += u"<candidate id='c" + Utf8ToWide(std::to_string(i)) + u"' ip='127.0.0.1' port='" +
                Utf8ToWide(std::to_string(20000 + i)) + u"'/>";
    // Multicast, port zero, a host name and broadcast, one candidate each. They are put ahead of
    // the good ones, so if they used up places in the limit, the last one taken would be c11 and
    // not c15.
    const WideString bad = u"<candidate id='m' ip='239.1.2.3' port='5'/><candidate id='z' ip='10.0.0.1' port='0'/>"
                           u"<candidate id='h' ip='host.example' port='5'/><candidate id='b' ip='255.255.255.255' port='5'/>";
    session.sent.clear();
    session.Receive(Action(kBob, u"S1", u"transport-info", u"<content><transport>" + bad + many + u"</transport></content>"));
    const auto taken = impl->UncheckedRemoteCandidates();
    // The surplus is cut off without refusing the stanza: c0 to c15 stay, c16 onwards are ignored,
    // and the peer still gets its result.
    ASSERT_EQ(taken.size(), 16u);
    EXPECT_EQ(taken[0].id, u"c0");
    EXPECT_EQ(taken[15].id, u"c15");
    ASSERT_EQ(session.sent.size(), 1u); // answered
    EXPECT_EQ(session.sent[0], u"<iq id=\"a1\" to=\"bob@kelvo.test/pc\" type=\"result\"/>");

    // A transport-accept naming no candidate of ours changes and answers nothing.
    session.sent.clear();
    session.Receive(Action(kBob, u"S1", u"transport-accept",
                           u"<content><transport><candidate-used cid='unknown'/></transport></content>"));
    EXPECT_TRUE(session.sent.empty());
    EXPECT_FALSE(impl->HasSuccCandidate());

    // The peer's unavailable presence ends it; another resource's does not.
    TXMLTag other(u"presence");
    other.setAttribute(u"from", u"bob@kelvo.test/other");
    other.setAttribute(u"type", u"unavailable");
    // Presences reach sessions through the roster signal, so the test invokes it directly instead
    // of receiving a stanza.
    roster->Invoke("/roster/presence", &other, nullptr);
    EXPECT_EQ(StateOf(s.Get()), XMPPJssInitiate);
    TXMLTag gone(u"presence");
    // Upper case on purpose: the account part has to match regardless of case, while the resource
    // above had to differ to be ignored.
    gone.setAttribute(u"from", u"BOB@kelvo.test/pc");
    gone.setAttribute(u"type", u"unavailable");
    session.sent.clear();
    roster->Invoke("/roster/presence", &gone, nullptr);
    EXPECT_EQ(StateOf(s.Get()), XMPPJssTerminate);
    ASSERT_EQ(session.sent.size(), 1u);
    // The peer is told about the end even though it was its own presence that caused it.
    EXPECT_NE(session.sent[0].find(u"session-terminate"), WideString::npos);
}

// A result from the session's peer reaches its session as any other stanza
// does; it is never answered.
TEST_F(JingleManagerTest, ResultsOfThePeerReachTheirSession)
{
    session.Receive(Offer(kBob, kBob, u"S2"));
    ComPtr<IVxJingleSession> s = Query(u"S2");
    ASSERT_TRUE(s);
    auto* impl = static_cast<TVxJingleSession*>(s.Get());
    const auto result = [](const WideString& action, const WideString& inner) {
        return u"<iq type='result' id='r1' from='bob@kelvo.test/pc'><jingle xmlns='urn:xmpp:jingle:1' action='" +
               action + u"' sid='S2'>" + inner + u"</jingle></iq>";
    };
    // Drops the acknowledgement of the offer, so that what is left in sent comes from the results
    // alone.
    session.sent.clear();
    session.Receive(result(u"transport-info", u"<content><transport><candidate id='c1' ip='127.0.0.1' "
                                              u"port='20001'/></transport></content>"));
    ASSERT_EQ(impl->UncheckedRemoteCandidates().size(), 1u);
    EXPECT_TRUE(session.sent.empty());
    session.Receive(result(u"session-terminate", {}));
    EXPECT_EQ(StateOf(s.Get()), XMPPJssTerminate);
    // Ending the session may send something of its own, so the check is not for silence but for
    // the absence of a result.
    for (const WideString& sent : session.sent)
        EXPECT_EQ(sent.find(u"type=\"result\""), WideString::npos) << WideToUtf8(sent);
}

TEST_F(JingleManagerTest, LastReleaseAndDecliningTellThePeer)
{
    Watch(u"/event/xmpp/jingle/session/state");
    Watch(u"/event/xmpp/jingle/session/terminate");
    ComPtr<IVxJingleSession> s;
    ASSERT_EQ(manager->New(kBob, XMPPJstFile, s.ReleaseAndGetAddressOf()), S_OK);
    WideString sid;
    s->Get_SessionID(&sid);
    // The last reference goes on the loop's own thread, so the terminate is sent during the
    // release, with no Deliver() needed. That the session was never started makes no difference.
    s.Reset();
    ASSERT_EQ(session.sent.size(), 1u);
    EXPECT_EQ(session.sent[0], u"<iq id=\"vx42_1\" to=\"bob@kelvo.test/pc\" type=\"set\"><jingle "
                               u"action=\"session-terminate\" initiator=\"alice@kelvo.test/desk\" sid=\"" + sid +
                               u"\" xmlns=\"urn:xmpp:jingle:1\"/></iq>");
    Deliver();
    // The order matters to the host: the state change arrives first, then the terminate event with
    // reason 0.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].path, "/event/xmpp/jingle/session/state");
    EXPECT_EQ(seen[0].wParam.ToString(), u"3");
    EXPECT_EQ(seen[1].path, "/event/xmpp/jingle/session/terminate");
    EXPECT_EQ(seen[1].wParam.ToString(), u"0");
    std::int32_t count = -1;
    manager->Get_Count(&count);
    EXPECT_EQ(count, 0);

    // Offline: the events still fire, nothing is sent.
    ASSERT_EQ(manager->New(kBob, XMPPJstAudio, s.ReleaseAndGetAddressOf()), S_OK);
    // The login goes inactive after the session exists, so this covers ending a call and not
    // creating one.
    session.active = false;
    session.sent.clear();
    EXPECT_EQ(s->Terminate(), S_OK);
    EXPECT_EQ(StateOf(s.Get()), XMPPJssTerminate);
    EXPECT_TRUE(session.sent.empty());
}

// A session the host still holds when the login's manager goes (a logout
// during a call) stops listening to the roster then: a presence after its
// own end reaches nobody.
TEST_F(JingleManagerTest, ASessionOutlivingItsManagerHearsNoPresenceAfterItsEnd)
{
    ComPtr<IVxJingleSession> s;
    ASSERT_EQ(manager->New(kBob, XMPPJstAudio, s.ReleaseAndGetAddressOf()), S_OK);
    // The manager ends the sessions that are still held when it goes, but doesn't delete them; the
    // reference in s keeps this one readable.
    manager.Reset();
    EXPECT_EQ(StateOf(s.Get()), XMPPJssTerminate);
    // Now the session itself goes, after its manager, so its destruction must not depend on the
    // manager. Deliver() then runs anything it posted.
    s.Reset();
    Deliver();
    TXMLTag gone(u"presence");
    gone.setAttribute(u"from", kBob);
    gone.setAttribute(u"type", u"unavailable");
    // Nothing is asserted afterwards, because the call is the test: a handler left in the signal
    // would run on a deleted session.
    roster->Invoke("/roster/presence", &gone, nullptr);
}

// A session whose last reference goes on a worker is deleted at the loop's
// next turn; until then it is still listed, but nothing that finds it there
// takes its count back up from zero (which deleted it twice: once where the
// new reference went, once when the posted deletion ran).
TEST_F(JingleManagerTest, ASessionReleasedLastOnAWorkerIsFoundByNoOneBeforeItGoes)
{
    // The step meanwhile runs in the gap between the last release on the worker and the loop turn
    // that deletes the session.
    struct Case {
        const char* name;
        std::function<void(const WideString& sid)> meanwhile;
    };
    const Case cases[] = {
        {"the peer ends it",
         [this](const WideString& sid) { session.Receive(Action(kBob, sid, u"session-terminate")); }},
        {"the host asks for it by its id",
         [this](const WideString& sid) { EXPECT_FALSE(Query(sid)); }},
        {"the host walks the list",
         [this](const WideString&) {
             // A session waiting for its deletion is neither counted nor handed out by index, so a
             // host walking the list can't get hold of it.
             std::int32_t count = -1;
             EXPECT_EQ(manager->Get_Count(&count), S_OK);
             EXPECT_EQ(count, 0);
             ComPtr<IVxJingleSession> first;
             EXPECT_EQ(manager->Get_Items(0, first.ReleaseAndGetAddressOf()), VX_E_INDEX_OUT_OF_BOUND);
             EXPECT_FALSE(first);
         }},
        {"its peer goes offline",
         [this](const WideString&) {
             TXMLTag gone(u"presence");
             gone.setAttribute(u"from", kBob);
             gone.setAttribute(u"type", u"unavailable");
             roster->Invoke("/roster/presence", &gone, nullptr);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ComPtr<IVxJingleSession> s;
        ASSERT_EQ(manager->New(kBob, XMPPJstFile, s.ReleaseAndGetAddressOf()), S_OK);
        WideString sid;
        s->Get_SessionID(&sid);
        // Joining makes sure the count has reached zero before the next step, while the deletion
        // still waits, since this thread has not turned the loop.
        std::thread([&] { s.Reset(); }).join();
        c.meanwhile(sid);
        // Clears what the step itself caused to be sent, for instance an answer to the peer's
        // terminate, so that the count below covers the deletion alone.
        session.sent.clear();
        Deliver();
        // Gone once, telling the peer once.
        const auto ends = std::count_if(session.sent.begin(), session.sent.end(), [&](const WideString& sent) {
            return sent.find(u"session-terminate") != WideString::npos && sent.find(sid) != WideString::npos;
        });
        EXPECT_EQ(ends, 1);
        std::int32_t count = -1;
        manager->Get_Count(&count);
        EXPECT_EQ(count, 0);
        EXPECT_FALSE(Query(sid));
    }
}

TEST_F(JingleManagerTest, AnOfferNotAnsweredInTimeEnds)
{
    ComPtr<IVxJingleSession> s;
    ASSERT_EQ(manager->New(kBob, XMPPJstAudio, s.ReleaseAndGetAddressOf()), S_OK);
    // Set before Start(), so that the offer waits by the short limit and the test doesn't have to
    // sit through the usual one.
    static_cast<TVxJingleSession*>(s.Get())->SetAnswerTimeout(20);
    ASSERT_EQ(s->Start(), S_OK);
    // Removes the offer itself, leaving the terminate as the one stanza expected.
    session.sent.clear();
    // The timeout needs a running loop to fire. Five seconds is the upper bound for a slow
    // machine; pumping stops as soon as the state changes.
    ASSERT_TRUE(loop.PumpUntil([&] { return StateOf(s.Get()) == XMPPJssTerminate; }, std::chrono::seconds(5)));
    ASSERT_EQ(session.sent.size(), 1u);
    EXPECT_NE(session.sent[0].find(u"session-terminate"), WideString::npos);
}

TEST_F(JingleManagerTest, FileOffersKeepAPlainNameAndTheWholeSize)
{
    Watch(u"/event/xmpp/jingle/session/intiate");
    // The name tries to climb out of a folder, and the size is 5 * 2^30 + 1, too large for 32
    // bits.
    session.Receive(u"<iq type='set' id='o1' from='bob@kelvo.test/pc'><jingle xmlns='urn:xmpp:jingle:1' "
                    u"action='session-initiate' initiator='bob@kelvo.test/pc' sid='F1'><content><description "
                    u"xmlns='urn:xmpp:jingle:apps:file-transfer:1' media='file'><offer><file "
                    u"name='../../.config/evil.png' size='5368709121'><desc>big</desc></file></offer>"
                    u"</description></content></jingle></iq>");
    // As() gives null if the offer had produced another kind of session, so the next check covers
    // both existence and type.
    ComPtr<IVxJingleFileSession> file = Query(u"F1").As<IVxJingleFileSession>();
    ASSERT_TRUE(file);
    WideString name, desc;
    std::int64_t size = 0;
    std::int32_t size32 = 0;
    file->Get_FileName(&name);
    file->Get_Description(&desc);
    file->Get_FileSize(&size);
    file->Get_FileSize32(&size32);
    // Of ../../.config/evil.png just the last part is kept, so a peer can't choose the folder
    // through the name.
    EXPECT_EQ(name, u"evil.png");
    EXPECT_EQ(desc, u"big");
    EXPECT_EQ(size, 5368709121LL);
    // 5368709121 is 0x140000001, and cutting it to 32 bits leaves 0x40000001, which is 1073741825.
    // Callers that need the real size have to use Get_FileSize.
    EXPECT_EQ(size32, 0x40000001); // the low 32 bits only
    Deliver();
}

TEST_F(JingleManagerTest, AsksPeersForFileSessions)
{
    EXPECT_EQ(manager->RequestSession(u"pic-9", kBob), S_OK);
    ASSERT_EQ(session.sent.size(), 1u);
    // The counterpart of the request received in the first test: session-info with start beside
    // it. The initiator is the peer asked, since the session would be his to open.
    EXPECT_EQ(session.sent[0], u"<iq id=\"vx42_1\" to=\"bob@kelvo.test/pc\" type=\"set\">"
                               u"<jingle action=\"session-info\" initiator=\"bob@kelvo.test/pc\" sid=\"pic-9\" "
                               u"xmlns=\"urn:xmpp:jingle:1\"/>"
                               u"<start xmlns=\"urn:xmpp:jingle:apps:file-transfer:1\"/></iq>");
    session.active = false;
    // Offline the request is dropped but still reports S_OK, so the result doesn't tell a caller
    // that anything was sent.
    EXPECT_EQ(manager->RequestSession(u"pic-9", kBob), S_OK);
    EXPECT_EQ(session.sent.size(), 1u);
    ComPtr<IVxJingleSession> none;
    // Asking creates no session on this side; the list stays empty until the peer makes its offer.
    EXPECT_EQ(manager->Get_Items(0, none.ReleaseAndGetAddressOf()), VX_E_INDEX_OUT_OF_BOUND);
}

} // namespace
