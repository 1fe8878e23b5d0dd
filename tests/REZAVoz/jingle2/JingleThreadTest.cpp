// The session's worker thread over real loopback UDP: check packets, replies,
// the choice of a candidate, the relay fallback and the give-up; the test
// plays the peer with a socket of its own and a session double.
#include "JingleTestLink.h"
#include "REZAVoz/MediaTestHost.h"
#include "REZAVoz/jingle2/VxJingleManager.h"
#include "REZAVoz/jingle2/VxJingleSession.h"
#include "REZAVoz/jingle2/VxJingleThread.h"
#include "REZAVoz/jingle2/net/DSMessage.h"
#include "REZAVoz/jingle2/net/NetSwitches.h"
#include "net/LoopbackUdp.h"

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

using namespace vx;

namespace {

constexpr char16_t kBob[] = u"bob@kelvo.test/pc";

// Taking ints lets a caller write zero bytes and computed values such as port >> 8 straight into
// the list; a string built from a literal would end at the first zero.
std::string Bytes(std::initializer_list<int> b)
{
    std::string s;
    for (int v : b)
        s.push_back(static_cast<char>(v));
    return s;
}

// The check packet as it goes on the wire: version, id, padding, then the
// address record (family 2 little-endian, port and address in network order).
std::string Golden(const std::string& id, std::uint16_t port)
{
    // With a 32-character id this makes 1 + 32 + 3 + 16 = 52 bytes, the length the parser test
    // below relies on. Port 0x1234 goes out as the bytes 12 34; the eight zeros at the end fill
    // the address record up to 16 bytes.
    return Bytes({1}) + id + Bytes({0, 0, 0, 2, 0, port >> 8, port & 0xFF, 127, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0});
}

// Building and parsing are each held against Golden's bytes and not against each other, so a
// mistake made alike in both would still show.
TEST(JingleCheckPacket, WireFormAndWhatIsNotOne)
{
    const std::string id(32, 'A');
    TVxJingleCerPacket p{id, "127.0.0.1", 0x1234};
    const auto built = p.Build();
    EXPECT_EQ(std::string(built.begin(), built.end()), Golden(id, 0x1234));

    // Port 40000 is 9C 40 in hex: it is above 32767 and its first byte has the high bit set, so a
    // port read through signed types would come out wrong here.
    const std::string good = Golden(id, 40000);
    auto parsed = TVxJingleCerPacket::Parse({reinterpret_cast<const std::uint8_t*>(good.data()), good.size()});
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->ID, id);
    EXPECT_EQ(parsed->ip, "127.0.0.1");
    EXPECT_EQ(parsed->port, 40000);
    struct Case { const char* rule; std::string datagram; };
    std::string version0 = good;
    version0[0] = 0;
    // Each datagram breaks one rule and keeps the others. The length must be 52 exactly, so one
    // byte less and one byte more are both refused.
    const Case notPackets[] = {{"51 bytes", good.substr(0, 51)}, {"53 bytes", good + "x"}, {"version 0", version0}};
    for (const auto& c : notPackets) {
        SCOPED_TRACE(c.rule);
        EXPECT_FALSE(TVxJingleCerPacket::Parse(
            {reinterpret_cast<const std::uint8_t*>(c.datagram.data()), c.datagram.size()}));
    }
}

// An upper bound belongs to the faster class: 20 ms is still very fast and 20.5 is fast, 300 is
// normal and 300.1 slow, 1000 slow and 1000.1 very slow.
TEST(JingleSpeed, RoundTripClassesTakeTheFasterAtTheirBounds)
{
    const std::pair<double, TVxJingleNetSpeedType> cases[] = {
        {0, XMPPJntVeryFast}, {20, XMPPJntVeryFast},  {20.5, XMPPJntFast}, {100, XMPPJntFast},
        {300, XMPPJntNormal}, {300.1, XMPPJntSlow}, {1000, XMPPJntSlow},  {1000.1, XMPPJntVerySlow}};
    for (const auto& [rtt, type] : cases)
        EXPECT_EQ(SpeedTypeOfRtt(rtt), type) << rtt;
    // The text is compared letter for letter, so changing the spelling in the table breaks this
    // test.
    EXPECT_STREQ(C_SPEEDSTRING[XMPPJntUnkown], "Unkown");
    EXPECT_STREQ(C_SPEEDSTRING[XMPPJntVeryFast], "Very fast");
}

// Runs one local login against a peer the test plays itself: stanzas come in through
// session.Receive, packets through a loopback socket. Worker threads run beside the test, and what
// they hand to the main thread arrives only while the loop is pumped, so a test waits by pumping.
class JingleThreadTest : public vxtest::MediaTestHost {
protected:
    void SetUp() override
    {
        MediaTestHost::SetUp();
        session.fullJid = u"alice@kelvo.test/desk";
    }
    void TearDown() override
    {
        // The order matters: the sessions' references go first, then the loop runs for a full 50
        // ms, since its condition is never true, so that calls already queued are handled while
        // the manager and the host still exist.
        sessions.clear();
        loop.PumpUntil([] { return false; }, std::chrono::milliseconds(50));
        manager.Reset();
        MediaTestHost::TearDown();
    }
    // A test calls this before Offered or manager->New, because manager is null until then.
    // Without an answer every IQ the gatherer sends throws, which leaves only what needs no
    // server.
    void MakeManager(vxtest::NoServicesLink::Answer answer = {}, TVxJingleTranConfig config = {})
    {
        manager = MakeCom<TVxJingleManager>(session, std::make_unique<vxtest::NoServicesLink>(std::move(answer)),
                                            std::move(config));
    }
    // Pumps until a sent stanza holds the text; that stanza.
    std::unique_ptr<TXMLTag> WaitSent(WideStringView text, std::chrono::milliseconds limit = std::chrono::seconds(5))
    {
        std::unique_ptr<TXMLTag> found;
        loop.PumpUntil(
            [&] {
                // The search goes on after the last match. A match at index 2 sets scanned to 3,
                // which also gives up stanzas 0 and 1: texts must be waited for in the order they
                // are sent. Without a match scanned stays put, and the next pass looks at the same
                // stanzas again.
                for (std::size_t i = scanned; i < session.sent.size(); ++i)
                    if (session.sent[i].find(text) != WideString::npos) {
                        found = CreateTagFromXML(session.sent[i]);
                        scanned = i + 1;
                        return true;
                    }
                return false;
            },
            limit);
        return found;
    }
    // The datagram leaves from the given socket, so the thread sees that socket's port as the
    // source and can answer it. A failed ASSERT in here ends only this helper, not the test that
    // called it.
    void SendTo(const vxtest::LoopbackUdp& from, std::uint16_t port, const std::string& data)
    {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::sendto(from.fd, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
                  static_cast<ssize_t>(data.size()));
    }
    // Plays a peer that offers an audio call, then looks the new session up by its sid. The
    // pointer returned is borrowed: the reference put into sessions keeps the object alive until
    // TearDown. It is null when the manager knows no such session.
    TVxJingleSession* Offered(const WideString& sid)
    {
        session.Receive(u"<iq type='set' id='o1' from='bob@kelvo.test/pc'><jingle xmlns='urn:xmpp:jingle:1' "
                        u"action='session-initiate' initiator='bob@kelvo.test/pc' sid='" + sid +
                        u"'><content><description xmlns='urn:xmpp:jingle:apps:rtp:1' media='audio'/>"
                        u"</content></jingle></iq>");
        ComPtr<IVxJingleSession> s;
        manager->QuerySession(sid, s.ReleaseAndGetAddressOf());
        sessions.push_back(s);
        return static_cast<TVxJingleSession*>(s.Get());
    }
    // Index of the first entry of session.sent that WaitSent has not used up; it must go back to 0
    // whenever that list is cleared.
    std::size_t scanned = 0;
    ComPtr<TVxJingleManager> manager;
    std::vector<ComPtr<IVxJingleSession>> sessions;
};

TEST_F(JingleThreadTest, ChecksRepliesAndChoosesOverLoopback)
{
    MakeManager();
    vxtest::LoopbackUdp peer;
    TVxJingleSession* s = Offered(u"S1");
    ASSERT_TRUE(s);
    // Start on an offered session is the local user's acceptance: the state changes within the
    // call and the session-accept goes to the peer.
    ASSERT_EQ(s->Start(), S_OK);
    EXPECT_EQ(s->State(), XMPPJssAccept);
    ASSERT_TRUE(WaitSent(u"session-accept"));

    // The worker announces its host candidate.
    auto info = WaitSent(u"transport-info");
    ASSERT_TRUE(info);
    const TXMLTag* candidate = info->QueryXPTag(u"/iq/jingle/content/transport/candidate");
    ASSERT_TRUE(candidate);
    EXPECT_EQ(candidate->GetAttribute(u"type"), u"host");
    EXPECT_EQ(candidate->GetAttribute(u"ip"), u"127.0.0.1");
    const std::string localId = WideToUtf8(candidate->GetAttribute(u"id"));
    const auto localPort = static_cast<std::uint16_t>(std::stoi(WideToUtf8(candidate->GetAttribute(u"port"))));
    // The id fills a field of fixed width in the check packet, so any other length would shift all
    // that follows it.
    ASSERT_EQ(localId.size(), 32u);

    // Not check packets: no answer. A check of our candidate: the reply
    // names the id and the address it came from.
    std::string version0 = Golden(localId, localPort);
    version0[0] = 0;
    SendTo(peer, localPort, Golden(localId, localPort).substr(0, 51));
    SendTo(peer, localPort, Golden(localId, localPort) + "x");
    SendTo(peer, localPort, version0);
    SendTo(peer, localPort, Golden(std::string(32, 'Z'), localPort)); // no such candidate
    // One drain covers all four datagrams. The peer has not announced its own candidate yet, so
    // the thread has no reason to send to this socket and anything that arrives would be a wrong
    // reply.
    EXPECT_TRUE(peer.Drain(300).empty());
    SendTo(peer, localPort, Golden(localId, localPort));
    const auto replies = peer.Drain(300);
    ASSERT_EQ(replies.size(), 1u);
    // The reply is not an echo: the port in it is the sender's. A check sent from port 50000 to
    // port 40000 names 40000, and its reply names 50000.
    EXPECT_EQ(replies[0], Golden(localId, peer.port));

    // The peer's candidate gets five check packets at once.
    const std::string remoteId(32, 'R');
    session.Receive(u"<iq type='set' id='t1' from='bob@kelvo.test/pc'><jingle xmlns='urn:xmpp:jingle:1' "
                    u"action='transport-info' sid='S1'><content><transport><candidate id='" + Utf8ToWide(remoteId) +
                    u"' ip='127.0.0.1' port='" + Utf8ToWide(std::to_string(peer.port)) +
                    u"' type='host'/></transport></content></jingle></iq>");
    const auto checks = peer.Drain(300);
    ASSERT_EQ(checks.size(), 5u);
    // A check carries the id of the candidate it tests and the address it is sent to, here the
    // peer's own; that is how the receiver can match it to a candidate.
    for (const auto& c : checks)
        EXPECT_EQ(c, Golden(remoteId, peer.port));

    // The peer's reply decides: the thread tells the peer which candidate passed.
    SendTo(peer, localPort, Golden(remoteId, localPort));
    auto accept = WaitSent(u"transport-accept");
    ASSERT_TRUE(accept);
    EXPECT_EQ(accept->QueryXPData(u"/iq/jingle/content/transport/candidate-used@cid"), Utf8ToWide(remoteId));
    EXPECT_TRUE(s->HasSuccCandidate());
    // Later transport stanzas are neither taken nor answered.
    session.sent.clear();
    // The list is empty again, so the cursor has to return to its start, or WaitSent would skip
    // the next stanzas.
    scanned = 0;
    session.Receive(u"<iq type='set' id='t2' from='bob@kelvo.test/pc'><jingle xmlns='urn:xmpp:jingle:1' "
                    u"action='transport-info' sid='S1'><content><transport><candidate id='late' ip='127.0.0.1' "
                    u"port='9'/></transport></content></jingle></iq>");
    EXPECT_TRUE(session.sent.empty());

    // The peer never connects UDT; its end stops the thread at once.
    session.Receive(u"<iq type='set' id='t3' from='bob@kelvo.test/pc'><jingle xmlns='urn:xmpp:jingle:1' "
                    u"action='session-terminate' sid='S1'/></iq>");
    EXPECT_EQ(s->State(), XMPPJssTerminate);
    // The local shared pointer keeps the thread object alive while it is waited for, even if the
    // session lets go of its worker meanwhile.
    auto thread = s->WorkerThread();
    ASSERT_TRUE(thread);
    EXPECT_TRUE(thread->WaitFor(std::chrono::seconds(5)));
}

TEST_F(JingleThreadTest, InitiatorFallsBackToTheRelayThenGivesUp)
{
    // Plays the relay's media port. The relay gives two ports: porta, 12000, is what the peer gets
    // to see, and portb, this socket, is the one our side probes. Being different, they show a
    // mix-up.
    vxtest::LoopbackUdp relayPort;
    int asked = 0;
    TVxJingleTranConfig config;
    config.proxyEnable = true;
    config.proxyServer = u"relay.kelvo.test";
    MakeManager(
        [&](const WideString& to, const TXMLTag& child) -> std::unique_ptr<TXMLTag> {
            // Other services asked for an IQ get a failed exchange, so asked counts requests to
            // the relay alone.
            if (to != u"relay.kelvo.test")
                throw Exception("no such service");
            ++asked;
            EXPECT_EQ(child.GetAttribute(u"xmlns"), u"http://kelvo.test/protocol/rtpbridge");
            return CreateTagFromXML(u"<iq type='result'><query><candidate ip='127.0.0.1' porta='12000' portb='" +
                                    Utf8ToWide(std::to_string(relayPort.port)) + u"'/></query></iq>");
        },
        config);
    ComPtr<IVxJingleSession> call;
    ASSERT_EQ(manager->New(kBob, XMPPJstAudio, call.ReleaseAndGetAddressOf()), S_OK);
    sessions.push_back(call);
    auto* s = static_cast<TVxJingleSession*>(call.Get());
    // Set before Start, so that the worker goes by these and not by the 15 and 30 seconds it
    // otherwise uses; those would outlast the 5 seconds WaitSent allows.
    s->RelayAfterMs = 100;
    s->GiveUpAfterMs = 600;
    ASSERT_EQ(call->Start(), S_OK);
    WideString sid;
    call->Get_SessionID(&sid);
    // The peer accepts but sends no candidate afterwards, so no check can pass and the session has
    // to run through both of its time limits.
    session.Receive(u"<iq type='set' id='a1' from='bob@kelvo.test/pc'><jingle xmlns='urn:xmpp:jingle:1' "
                    u"action='session-accept' sid='" + sid + u"'><content><description "
                    u"xmlns='urn:xmpp:jingle:apps:rtp:1' media='audio'/></content></jingle></iq>");
    EXPECT_EQ(s->State(), XMPPJssAccept);

    // No candidate passes: the relay's candidate is announced once.
    auto relay = WaitSent(u"type=\"relay\"");
    ASSERT_TRUE(relay);
    EXPECT_EQ(relay->QueryXPData(u"/iq/jingle/content/transport/candidate@port"), u"12000");
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(relayPort.Drain(300).size(), 5u); // the relay's probes

    // Still nothing: the session ends and tells the peer.
    ASSERT_TRUE(WaitSent(u"session-terminate"));
    EXPECT_EQ(s->State(), XMPPJssTerminate);
    // Counted again at the end, because the check went on for some time after the relay's answer
    // and could have asked a second time.
    EXPECT_EQ(asked, 1);
}

TEST_F(JingleThreadTest, TheResponderNeverAsksTheRelay)
{
    int asked = 0;
    TVxJingleTranConfig config;
    config.proxyEnable = true;
    config.proxyServer = u"relay.kelvo.test";
    MakeManager(
        [&](const WideString&, const TXMLTag&) -> std::unique_ptr<TXMLTag> {
            // Every IQ is counted whoever it is for, so zero at the end means that none was sent
            // at all.
            ++asked;
            return nullptr;
        },
        config);
    TVxJingleSession* s = Offered(u"S2");
    s->RelayAfterMs = 50;
    s->GiveUpAfterMs = 400;
    ASSERT_EQ(s->Start(), S_OK);
    // The session ends only at 400 ms, well past the relay's time of 50 ms, so by now a request
    // would have been made if this side made any.
    ASSERT_TRUE(WaitSent(u"session-terminate"));
    EXPECT_EQ(asked, 0);
}

TEST_F(JingleThreadTest, OnItsClockTheCheckAsksTheRelayAfter15SecondsAndEndsAfter30)
{
    vxtest::LoopbackUdp relayPort;
    int asked = 0;
    TVxJingleTranConfig config;
    config.proxyEnable = true;
    config.proxyServer = u"relay.kelvo.test";
    MakeManager(
        [&](const WideString& to, const TXMLTag&) -> std::unique_ptr<TXMLTag> {
            if (to != u"relay.kelvo.test")
                throw Exception("no such service");
            ++asked;
            return CreateTagFromXML(u"<iq type='result'><query><candidate ip='127.0.0.1' porta='12000' portb='" +
                                    Utf8ToWide(std::to_string(relayPort.port)) + u"'/></query></iq>");
        },
        config);
    // The check's clock: the test moves it; each reading is counted, so the
    // test knows the thread has looked at a new time.
    std::atomic<std::int64_t> now{5000};
    std::atomic<int> reads{0};
    ComPtr<IVxJingleSession> call;
    ASSERT_EQ(manager->New(kBob, XMPPJstAudio, call.ReleaseAndGetAddressOf()), S_OK);
    sessions.push_back(call);
    auto* s = static_cast<TVxJingleSession*>(call.Get());
    // Called on the worker thread while the test changes the time, hence the atomics. The reading
    // is counted before the time is loaded.
    s->CheckClock = [&] {
        ++reads;
        return now.load();
    };
    // Moves the clock and waits until the thread has read it four more times. One reading would
    // not do, as it is counted before the thread acts on it. The limit of 5 seconds runs on the
    // real clock and does not fail the test: a thread that ends at the new time stops reading, and
    // the expectations after the call decide.
    auto seenAt = [&](std::int64_t t) {
        now = t;
        const int from = reads;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (reads < from + 4 && std::chrono::steady_clock::now() < end)
            loop.PumpUntil([] { return false; }, std::chrono::milliseconds(5));
        Deliver();
    };
    ASSERT_EQ(call->Start(), S_OK);
    WideString sid;
    call->Get_SessionID(&sid);
    session.Receive(u"<iq type='set' id='a1' from='bob@kelvo.test/pc'><jingle xmlns='urn:xmpp:jingle:1' "
                    u"action='session-accept' sid='" + sid + u"'><content><description "
                    u"xmlns='urn:xmpp:jingle:apps:rtp:1' media='audio'/></content></jingle></iq>");
    seenAt(5000); // the check has started at 5000
    // The limits must be passed, not just reached: at 20000 exactly 15000 ms have gone by and
    // nothing is asked, at 20001 the relay is. Likewise the session lives at 35000 and ends at
    // 35001.
    seenAt(5000 + 15000);
    EXPECT_EQ(asked, 0);
    seenAt(5000 + 15001);
    ASSERT_TRUE(WaitSent(u"type=\"relay\""));
    EXPECT_EQ(asked, 1);
    seenAt(5000 + 30000);
    EXPECT_EQ(s->State(), XMPPJssAccept);
    seenAt(5000 + 30001);
    ASSERT_TRUE(WaitSent(u"session-terminate"));
    EXPECT_EQ(s->State(), XMPPJssTerminate);
    EXPECT_EQ(asked, 1);
}

// The program ends while a worker still gathers: the loop is gone when the
// worker ends, so its call handing the session's end to the main thread is
// dropped; the session's reference that call held still goes, and with the
// session the worker thread.
TEST_F(JingleThreadTest, AWorkerEndingAfterTheLoopLetsGoOfItsSession)
{
    vxtest::LoopbackUdp stun;
    NetSwitches::SetStunAllowed(true);
    // The switches are static and shared by all tests in the process; the destructor puts them
    // back even when an ASSERT leaves the test early.
    struct RestoreSwitches {
        ~RestoreSwitches() { NetSwitches::Reset(); }
    } restore;
    TVxJingleTranConfig config;
    config.stunEnable = true;
    config.stunServer = "127.0.0.1";
    config.stunPort = stun.port;
    MakeManager({}, config);
    // Not added to sessions, which would hold a reference until TearDown: the test needs the last
    // outside reference to go while the worker still runs.
    ComPtr<IVxJingleSession> call;
    ASSERT_EQ(manager->New(kBob, XMPPJstAudio, call.ReleaseAndGetAddressOf()), S_OK);
    auto* s = static_cast<TVxJingleSession*>(call.Get());
    ASSERT_EQ(call->Start(), S_OK);
    WideString sid;
    call->Get_SessionID(&sid);
    session.Receive(u"<iq type='set' id='a1' from='bob@kelvo.test/pc'><jingle xmlns='urn:xmpp:jingle:1' "
                    u"action='session-accept' sid='" + sid + u"'><content><description "
                    u"xmlns='urn:xmpp:jingle:apps:rtp:1' media='audio'/></content></jingle></iq>");
    // Weak, because a shared pointer held by the test would itself keep the worker and hide
    // whether the session lets go of it.
    const std::weak_ptr<TVxJingleThread> worker = s->WorkerThread();
    ASSERT_FALSE(worker.expired());
    pollfd ready{stun.fd, POLLIN, 0};
    // The request's arrival proves that the worker is inside the gatherer, and it stays there
    // while the answer is held back. All that follows depends on this.
    ASSERT_EQ(::poll(&ready, 1, 10000), 1) << "no binding request";
    std::uint8_t request[600];
    sockaddr_in from{};
    socklen_t fromLength = sizeof from;
    const ssize_t got = ::recvfrom(stun.fd, request, sizeof request, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
    ASSERT_GE(got, 20);

    // The program leaves: the call ends, the host and the login let go, the loop ends.
    EXPECT_EQ(call->Terminate(), S_OK);
    call.Reset();
    manager.Reset();
    // The loop goes last, after the session's and the manager's references, and before the answer
    // is sent: the worker can only finish once there is no loop to take its call.
    ownLoop.reset();

    // The answer is the request itself with its type changed to a STUN success response, so
    // whatever the worker matches an answer by comes back unchanged.
    TDSMessage answer;
    answer.Parser(std::span<const std::uint8_t>(request, static_cast<std::size_t>(got)));
    answer.SetMessageType(0x0101);
    const auto bytes = answer.Build();
    ASSERT_EQ(::sendto(stun.fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&from), fromLength),
              static_cast<ssize_t>(bytes.size()));
    // Up to 1000 waits of 10 ms, 10 seconds in all. It sleeps instead of pumping because there is
    // no loop now.
    for (int i = 0; i < 1000 && !worker.expired(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(worker.expired()) << "the session and its worker were kept";
    // TearDown pumps the loop, so there has to be one again.
    ownLoop.emplace();
}

// A peer that accepts and hangs up in the same turn ends the session as its
// worker starts, mostly before the worker's body has begun (the body never
// runs then): on either side, for a call and a file, every session is freed
// with its worker all the same.
TEST_F(JingleThreadTest, ASessionEndedInTheTurnItStartsIsFreedWithItsWorker)
{
    MakeManager();
    struct Kind {
        TVxJingleSessionType type;
        const char16_t* description;
    };
    const Kind kinds[] = {
        {XMPPJstAudio, u"<description xmlns='urn:xmpp:jingle:apps:rtp:1' media='audio'/>"},
        {XMPPJstFile, u"<description xmlns='urn:xmpp:jingle:apps:file-transfer:1' media='file'><offer>"
                      u"<file name='a.txt' size='10'/></offer></description>"},
    };
    // Builds each of the peer's stanzas. The sid is also part of the stanza's id, and inner stays
    // empty for a terminate, which needs no content.
    const auto jingle = [](const WideString& action, const WideString& sid, const WideString& inner) {
        return u"<iq type='set' id='j-" + sid + u"' from='bob@kelvo.test/pc'><jingle xmlns='urn:xmpp:jingle:1' "
               u"action='" + action + u"' initiator='bob@kelvo.test/pc' sid='" + sid + u"'>" + inner +
               u"</jingle></iq>";
    };
    std::vector<std::weak_ptr<TVxJingleThread>> workers;
    for (const bool initiator : {true, false})
        for (const Kind& kind : kinds)
            for (int round = 0; round < 40; ++round) {
                SCOPED_TRACE(testing::Message() << (initiator ? "initiator" : "responder") << " kind "
                                                << kind.type << " round " << round);
                const WideString content = WideString(u"<content>") + kind.description + u"</content>";
                ComPtr<IVxJingleSession> s;
                WideString sid;
                if (initiator) {
                    ASSERT_EQ(manager->New(kBob, kind.type, s.ReleaseAndGetAddressOf()), S_OK);
                    s->Get_SessionID(&sid);
                    ASSERT_EQ(s->Start(), S_OK);
                    session.Receive(jingle(u"session-accept", sid, content));
                } else {
                    // Rounds stay below 100, so the kinds cannot share a sid: for a type of value
                    // 1, round 5 gives t105.
                    sid = u"t" + Utf8ToWide(std::to_string(kind.type * 100 + round));
                    session.Receive(jingle(u"session-initiate", sid, content));
                    ASSERT_EQ(manager->QuerySession(sid, s.ReleaseAndGetAddressOf()), S_OK);
                    ASSERT_TRUE(s);
                    ASSERT_EQ(s->Start(), S_OK);
                }
                auto* impl = static_cast<TVxJingleSession*>(s.Get());
                ASSERT_TRUE(impl->WorkerThread());
                // Only a weak pointer is kept, and s goes at the end of the round, so from then on
                // the test holds neither the session nor its worker.
                workers.push_back(impl->WorkerThread());
                // The loop is not pumped between the start and this end, so nothing the worker
                // queues for the main thread is handled in between.
                session.Receive(jingle(u"session-terminate", sid, {}));
                EXPECT_EQ(impl->State(), XMPPJssTerminate);
            }
    // Starts at -1, so a count that was not filled in cannot pass for zero.
    std::int32_t count = -1;
    const bool freed = loop.PumpUntil(
        [&] {
            manager->Get_Count(&count);
            // Both parts are needed: a count of zero says that the manager has dropped its
            // sessions, not that the workers are gone too.
            return count == 0 && std::ranges::all_of(workers, [](const auto& w) { return w.expired(); });
        },
        std::chrono::seconds(60));
    EXPECT_TRUE(freed) << count << " of " << workers.size() << " sessions kept, "
                       << std::ranges::count_if(workers, [](const auto& w) { return !w.expired(); })
                       << " workers kept";
}

TEST_F(JingleThreadTest, AWorkerStillGatheringOutlivesTheLoginsManager)
{
    // The STUN server holds its answer until the login has ended and taken
    // its Jingle manager: the worker is then still inside the gatherer.
    vxtest::LoopbackUdp stun;
    NetSwitches::SetStunAllowed(true);
    struct RestoreSwitches {
        ~RestoreSwitches() { NetSwitches::Reset(); }
    } restore;
    TVxJingleTranConfig config;
    config.stunEnable = true;
    config.stunServer = "127.0.0.1";
    config.stunPort = stun.port;
    MakeManager({}, config);
    // Weak, so that the test can watch the gatherer's life without prolonging it.
    const std::weak_ptr<TVxJingleTranCenter> gatherer = manager->SharedTransportCenter();
    ComPtr<IVxJingleSession> call;
    ASSERT_EQ(manager->New(kBob, XMPPJstAudio, call.ReleaseAndGetAddressOf()), S_OK);
    auto* s = static_cast<TVxJingleSession*>(call.Get());
    ASSERT_EQ(call->Start(), S_OK);
    WideString sid;
    call->Get_SessionID(&sid);
    session.Receive(u"<iq type='set' id='a1' from='bob@kelvo.test/pc'><jingle xmlns='urn:xmpp:jingle:1' "
                    u"action='session-accept' sid='" + sid + u"'><content><description "
                    u"xmlns='urn:xmpp:jingle:apps:rtp:1' media='audio'/></content></jingle></iq>");
    // Shared here, unlike in the test where the loop ends first, because the worker is waited for
    // after the manager has gone.
    const std::shared_ptr<TVxJingleThread> worker = s->WorkerThread();
    ASSERT_TRUE(worker);

    pollfd ready{stun.fd, POLLIN, 0};
    ASSERT_EQ(::poll(&ready, 1, 10000), 1) << "no binding request";
    std::uint8_t request[600];
    sockaddr_in from{};
    socklen_t fromLength = sizeof from;
    const ssize_t got = ::recvfrom(stun.fd, request, sizeof request, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
    ASSERT_GE(got, 20);

    manager.Reset(); // the connection drops now
    EXPECT_FALSE(gatherer.expired()) << "a running worker keeps what it gathers with";
    // Stanzas sent up to the moment the manager went are allowed; clearing the list leaves only
    // what comes later.
    session.sent.clear();

    // An answer without a mapped address: the worker goes on to a socket of
    // the gatherer's own port range, then finds its session ended.
    TDSMessage answer;
    answer.Parser(std::span<const std::uint8_t>(request, static_cast<std::size_t>(got)));
    answer.SetMessageType(0x0101);
    const auto bytes = answer.Build();
    ASSERT_EQ(::sendto(stun.fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&from), fromLength),
              static_cast<ssize_t>(bytes.size()));
    ASSERT_TRUE(worker->WaitFor(std::chrono::seconds(10)));
    // Gives calls the worker queued before it ended their turn on the main thread, so that a late
    // stanza would be in the list checked below.
    loop.PumpUntil([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_EQ(s->State(), XMPPJssTerminate);
    for (const WideString& sent : session.sent)
        ADD_FAILURE() << "sent after the login ended: " << WideToUtf8(sent);

    // The last session goes: so does the gatherer.
    call.Reset();
    // The worker pointer is still held at this point, so this also needs a finished thread object
    // not to keep the gatherer by itself.
    loop.PumpUntil([&] { return gatherer.expired(); }, std::chrono::seconds(5));
    EXPECT_TRUE(gatherer.expired());
}

} // namespace
