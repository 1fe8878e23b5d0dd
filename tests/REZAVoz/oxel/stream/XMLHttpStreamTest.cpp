// The HTTP polling stream against a polling server on loopback: stanza
// exchange without login, the body form, the key chain checked by the server
// and renewed, the session id, the server's error codes, the pause schedule
// and a queued stanza cutting a long pause short.
#include "REZAVoz/oxel/prefs/HttpPollSettings.h"
#include "REZAVoz/oxel/prefs/JabberProfile.h"
#include "REZAVoz/oxel/prefs/PrefController.h"
#include "REZAVoz/oxel/stream/FakePollServer.h"
#include "REZAVoz/oxel/stream/HttpKeyChain.h"
#include "REZAVoz/oxel/stream/HttpThread.h"
#include "REZAVoz/oxel/stream/XMLHttpStream.h"
#include "REZAVoz/oxel/xml/XMLTag.h"
#include "platform/loop/MessageLoop.h"
#include "platform/loop/StandaloneBackend.h"
#include "platform/sys/ManualClock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace vx;
using namespace vxtest;
using namespace std::chrono_literals;

namespace {

const std::string kClientHeader = "<stream:stream to='example.com' xmlns='jabber:client' "
                                  "xmlns:stream='http://etherx.jabber.org/streams'>";
const std::string kServerHeader = "<?xml version='1.0'?><stream:stream xmlns='jabber:client' "
                                  "xmlns:stream='http://etherx.jabber.org/streams' id='s1' from='example.com'>";

// Runs one stream on a message loop that the test pumps itself. Callbacks record into events_,
// sent_ and received_, and the tests compare these afterwards, often as whole lists, so an extra
// or reordered event fails too.
class HttpStream : public testing::Test {
protected:
    ~HttpStream() override
    {
        // The stream goes first, then the loop handles what is still queued, while the vectors
        // that the callbacks write to are alive.
        stream_.reset();
        loop_.ProcessMessages();
    }

    // The short default pauses keep polls quick; a test that is about keys or pauses passes its
    // own. Calling it again replaces the previous stream.
    void Start(FakePollServer& server, int keys = 256, std::chrono::milliseconds minPause = 5ms,
               std::chrono::milliseconds longest = 5ms)
    {
        THttpPollSettings poll;
        poll.url = server.Url();
        poll.numPollKeys = keys;
        poll.minPause = minPause;
        poll.longestPause = longest;
        stream_ = std::make_unique<TXMLHttpStream>(poll);
        // Registered before Connect so that no event is missed. The answer to "connected" queues
        // the client header, which the first test expects as the first post. The tag is read only
        // for "xml" events.
        stream_->RegisterStreamCallback({[this](const std::string& event, TXMLTag* tag) {
            events_.push_back(event == "xml" ? "xml:" + WideToUtf8(tag->Name()) : event);
            if (event == "connected")
                stream_->Send(Utf8ToWide(kClientHeader));
        }});
        stream_->OnData = [this](bool send, const WideString& text) { (send ? sent_ : received_).push_back(text); };
        TConnectionSettings settings;
        settings.connectTimeout = 10s;
        stream_->Connect(settings);
    }

    // The condition is tested before the deadline, so one that already holds succeeds without
    // pumping. The deadline uses the real steady clock because nothing here advances clock_.
    bool Pump(const std::function<bool()>& done)
    {
        const auto end = std::chrono::steady_clock::now() + 10s;
        while (!done()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            backend_.ProcessPending(10ms);
        }
        return true;
    }
    // Matches an event recorded at any time, not just a new one. To wait for a second occurrence,
    // clear events_ first.
    bool PumpFor(const std::string& event)
    {
        return Pump([&] { return std::find(events_.begin(), events_.end(), event) != events_.end(); });
    }

    StandaloneBackend backend_;
    ManualClock clock_;
    // Built from the two members above, so they must be declared before it and outlive it.
    MessageLoop loop_{backend_, clock_};
    std::unique_ptr<TXMLHttpStream> stream_;
    std::vector<std::string> events_;
    std::vector<WideString> sent_;
    std::vector<WideString> received_;
};

using Events = std::vector<std::string>;

} // namespace

TEST_F(HttpStream, ExchangesStanzasAndEndsTheSessionWithTheEndTag)
{
    FakePollServer server;
    server.Queue(kServerHeader + "<stream:features/>");
    Start(server);
    ASSERT_TRUE(PumpFor("xml:stream:features"));
    stream_->Send(u"<message to='bob@example.com'><body>hi</body></message>");
    server.Queue("<message from='bob@example.com'><body>h\xC3\xA9llo \xE4\xBD\xA0\xE5\xA5\xBD</body></message>");
    ASSERT_TRUE(PumpFor("xml:message"));
    EXPECT_EQ(events_, (Events{"connected", "xml:stream:stream", "xml:stream:features", "xml:message"}));
    // The received text reaches the data listener decoded, nothing else.
    EXPECT_NE(std::find(received_.begin(), received_.end(),
                        u"<message from=\"bob@example.com\"><body>h\u00E9llo \u4F60\u597D</body></message>"),
              received_.end());

    stream_->Disconnect();
    EXPECT_EQ(events_.back(), "disconnected") << "reported before Disconnect returns";
    EXPECT_FALSE(stream_->Active());
    // The "disconnected" event comes at once, but the post with the end tag reaches the server
    // later, so the loop has to be pumped for it.
    ASSERT_TRUE(Pump([&] { return server.ReceivedXml().find("</stream:stream>") != std::string::npos; }));
    EXPECT_EQ(sent_.back(), u"</stream:stream>");

    const std::vector<PollRequest> requests = server.Requests();
    ASSERT_GE(requests.size(), 3u);
    EXPECT_EQ(requests.front().id, "0");
    EXPECT_EQ(requests.front().xml, kClientHeader) << "the header is the first post";
    // The first post carries "0" because the server has not given out an id yet; the posts after
    // it must repeat the id from the server's answer. Comparing addresses singles out the first
    // element.
    for (const PollRequest& r : requests) {
        EXPECT_TRUE(r.keyOk) << "key of a post with id " << r.id;
        if (&r != &requests.front()) {
            EXPECT_EQ(r.id, FakePollServer::kSession);
        }
    }
    EXPECT_NE(server.ReceivedXml().find("<message to='bob@example.com'><body>hi</body></message>"), std::string::npos);
}

TEST_F(HttpStream, RenewsTheKeyChainWhenItIsUsedUp)
{
    FakePollServer server;
    Start(server, 3);
    // Nothing more is queued after the header, so the later requests are plain polls made on the
    // stream's own schedule.
    ASSERT_TRUE(Pump([&] { return server.Requests().size() >= 8; }));
    const std::vector<PollRequest> requests = server.Requests();
    for (std::size_t i = 0; i < 8; ++i) {
        // The index counts from 0 and polls from 1: i = 2 is poll 3, the first with two keys, then
        // i = 4 and i = 6.
        EXPECT_TRUE(requests[i].keyOk) << "poll " << i + 1;
        // Poll 3 uses up the first chain of three and carries the next chain's
        // first key; each later chain then lasts two more polls (3, 5, 7).
        EXPECT_EQ(requests[i].keys.size(), i >= 2 && i % 2 == 0 ? 2u : 1u) << "poll " << i + 1;
    }
    // Neither renewing the chain nor an empty answer shows up as an event.
    EXPECT_EQ(events_, (Events{"connected"}));
}

TEST_F(HttpStream, EndsTheConnectionOnTheServersErrors)
{
    struct Case {
        const char* name;
        // Receives the request and changes the reply the server is about to give.
        std::function<void(const PollRequest&, PollReply&)> hook;
        const char* error;
    };
    const std::vector<Case> cases = {
        {"server error", [](const PollRequest&, PollReply& r) { r.id = "-1:0"; }, "(-1:0)"},
        {"bad request", [](const PollRequest&, PollReply& r) { r.id = "-2:0"; }, "(-2:0)"},
        {"key sequence error", [](const PollRequest&, PollReply& r) { r.id = "-3:0"; }, "refused the key"},
        {"status other than 200", [](const PollRequest&, PollReply& r) { r.status = 500; }, "HTTP status 500"},
        {"no id cookie", [](const PollRequest&, PollReply& r) { r.id.reset(); }, "no session id"},
        {"changed id",
         [](const PollRequest& q, PollReply& r) {
             // The first answer keeps its normal id, so a session exists before a later answer
             // contradicts it.
             if (q.id != "0")
                 r.id = "other";
         },
         "changed the session id"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakePollServer server(c.hook);
        // Without this, "disconnected" from the previous case would satisfy PumpFor at once and
        // the lists would run together.
        events_.clear();
        Start(server);
        ASSERT_TRUE(PumpFor("disconnected"));
        EXPECT_EQ(events_, (Events{"connected", "commerror", "disconnected"}));
        EXPECT_NE(stream_->LastError().find(c.error), std::string::npos) << stream_->LastError();
        EXPECT_FALSE(stream_->Active());
        // The server is local to this pass of the loop, so the stream using it is destroyed first.
        stream_.reset();
    }
}

TEST_F(HttpStream, ADeclarationFromTheServerIsAnsweredWithAStreamErrorInALastPost)
{
    FakePollServer server([](const PollRequest& q, PollReply& r) {
        // Only later answers carry the declaration; the first one just opens the session.
        if (q.id != "0")
            r.body = "<!DOCTYPE x [<!ENTITY e 'boom'>]><message>&e;</message>";
    });
    Start(server);
    ASSERT_TRUE(PumpFor("disconnected"));
    // There is no "xml:message": the message after the declaration is not delivered. The fault is
    // reported as "stream-error", not as the "commerror" of a failed poll.
    EXPECT_EQ(events_, (Events{"connected", "stream-error", "disconnected"}));
    const std::string ending = "<stream:error><restricted-xml xmlns=\"urn:ietf:params:xml:ns:xmpp-streams\"/>"
                               "</stream:error></stream:stream>";
    ASSERT_TRUE(Pump([&] { return server.ReceivedXml().find(ending) != std::string::npos; }));
    EXPECT_EQ(WideToUtf8(sent_.back()), ending);
}

TEST_F(HttpStream, AQueuedStanzaCutsALongPauseShort)
{
    FakePollServer server;
    // After the first (empty) answer the thread would wait a minute.
    Start(server, 256, 60s, 60s);
    // The first post is out, so the next is due only after 60 seconds, while Pump gives up after
    // 10. The presence can arrive in time only if Send ends the wait.
    ASSERT_TRUE(Pump([&] { return server.Requests().size() == 1; }));
    stream_->Send(u"<presence/>");
    ASSERT_TRUE(Pump([&] { return server.ReceivedXml().find("<presence/>") != std::string::npos; }));
}

TEST(HttpPolling, PauseStretchesByHalfUpToTheLongest)
{
    std::vector<long> pauses;
    std::chrono::milliseconds pause = 250ms;
    for (int i = 0; i < 7; ++i) {
        // Each result is the next input, and fractions are dropped: 375 gives 562.5, kept as 562,
        // then 843 and 1264. 1896 would give 2844 and is held at 2000, where it stays.
        pause = THttpThread::NextPollTime(pause, 2000ms);
        pauses.push_back(static_cast<long>(pause.count()));
    }
    EXPECT_EQ(pauses, (std::vector<long>{375, 562, 843, 1264, 1896, 2000, 2000}));
}

TEST(HttpPolling, KeyChainRunsBackwardsAndRenewsAfterItsLastKey)
{
    THttpKeyChain chain(5);
    std::string previous;
    for (int poll = 1; poll <= 12; ++poll) {
        // A renewing poll returns two keys joined by a semicolon, the old chain's last key first.
        // With five keys, poll 5 renews; since the new chain's first key is already spent there,
        // four more polls follow before the next renewal at 9.
        const std::vector<std::string> keys = Split(chain.Next(), ';');
        // The new key sent with poll 5 is the new chain's first: 5, 9, 13.
        ASSERT_EQ(keys.size(), poll % 4 == 1 && poll > 1 ? 2u : 1u) << "poll " << poll;
        // Hashing a key gives the one sent before it, so a server can check each poll knowing only
        // the previous key.
        if (!previous.empty()) {
            EXPECT_EQ(KeyHash(keys[0]), previous) << "poll " << poll;
        }
        // After a renewal this is the new chain's first key, so the next poll is checked against
        // the new chain. With one key, front and back are the same.
        previous = keys.back();
    }
    // Seeds come from the secure source: two chains never agree.
    EXPECT_NE(THttpKeyChain(5).Next(), THttpKeyChain(5).Next());
}

TEST(HttpPolling, IdErrors)
{
    // An empty result means the id is usable; otherwise the text describes the error.
    EXPECT_EQ(THttpThread::IdError("8e1a:42"), "");
    EXPECT_EQ(THttpThread::IdError("12:0ab"), "") << "only a \":0\" at the end is an error";
    EXPECT_NE(THttpThread::IdError("-1:0"), "");
    // A number without a case of its own in the error test above still counts as an error, and so
    // does an empty id.
    EXPECT_NE(THttpThread::IdError("-7:0"), "");
    EXPECT_NE(THttpThread::IdError(""), "");
}

TEST(HttpPolling, OnlyHttpUrlsAndOnlyHttpsCountsAsEncrypted)
{
    StandaloneBackend backend;
    ManualClock clock;
    MessageLoop loop{backend, clock};
    const auto stream = [](const char* url) {
        THttpPollSettings poll;
        poll.url = url;
        return std::make_unique<TXMLHttpStream>(poll);
    };
    // The upper-case scheme shows that case is ignored. Encryption follows from the URL alone, so
    // asking an http stream to switch on SSL or compression throws.
    EXPECT_TRUE(stream("HTTPS://example.com/poll")->Encrypted());
    EXPECT_FALSE(stream("http://example.com/poll")->Encrypted());
    EXPECT_FALSE(stream("http://example.com/poll")->isSSLCapable());
    EXPECT_THROW(stream("file:///etc/passwd")->Connect({}), Exception);
    EXPECT_THROW(stream("http://example.com/poll")->EnableSSL(), Exception);
    EXPECT_THROW(stream("http://example.com/poll")->EnableCompression(), Exception);
}

TEST(HttpPolling, ProfilePollCountsSeconds)
{
    TPrefController prefs("");
    TJabberProfile profile(u"p", prefs);
    profile.URL = u"https://example.com/poll";
    profile.Poll = 10;
    profile.NumPollKeys = 64;
    THttpPollSettings s = HttpPollSettingsFor(profile);
    EXPECT_EQ(s.url, "https://example.com/poll");
    EXPECT_EQ(s.longestPause, 10s);
    EXPECT_EQ(s.numPollKeys, 64);
    // Zero seconds would put the longest pause below the shortest, so it is raised to 250 ms,
    // whereas the 10 above passes through as 10 seconds.
    profile.Poll = 0;
    EXPECT_EQ(HttpPollSettingsFor(profile).longestPause, 250ms) << "never below the shortest pause";
}
