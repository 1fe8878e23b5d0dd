// The HTTP polling stream against a polling server on loopback: stanza
// exchange without login, the body form, the key chain checked by the server
// and renewed, the session id, the server's error codes, the pause schedule
// and a queued stanza cutting a long pause short.
#include "REZAVoz/oxel/HttpKeyChain.h"
#include "REZAVoz/oxel/HttpPollSettings.h"
#include "REZAVoz/oxel/HttpThread.h"
#include "REZAVoz/oxel/JabberProfile.h"
#include "REZAVoz/oxel/JabberSession.h"
#include "REZAVoz/oxel/PrefController.h"
#include "REZAVoz/oxel/XMLHttpStream.h"
#include "REZAVoz/oxel/XMLTag.h"
#include "platform/loop/MessageLoop.h"
#include "platform/loop/StandaloneBackend.h"
#include "platform/net/NetTestSupport.h"
#include "platform/sys/ManualClock.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace vx;
using namespace vxtest;
using namespace std::chrono_literals;

namespace {

// Base64 of SHA-1, computed apart from the client's own code.
std::string KeyHash(const std::string& key)
{
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(key.data()), key.size(), digest);
    unsigned char out[64] = {};
    const int n = EVP_EncodeBlock(out, digest, SHA_DIGEST_LENGTH);
    return std::string(reinterpret_cast<char*>(out), static_cast<std::size_t>(n));
}

std::vector<std::string> Split(const std::string& text, char sep)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (std::size_t pos; (pos = text.find(sep, start)) != std::string::npos; start = pos + 1)
        parts.push_back(text.substr(start, pos - start));
    parts.push_back(text.substr(start));
    return parts;
}

// One post as the server saw it: "id;key[;newkey],xml".
struct PollRequest {
    std::string id;
    std::vector<std::string> keys;
    std::string xml;
    bool keyOk = false;
};

struct PollReply {
    int status = 200;
    // The "ID" cookie; none leaves the cookie out.
    std::optional<std::string> id;
    std::string body;
};

// A polling server in the manner of XEP-0025, one connection at a time. It
// opens a session on id "0", checks every key against the one before, takes
// a new key when one is sent, and answers with what the test queued. The
// hook may change any answer.
class FakePollServer {
public:
    using Hook = std::function<void(const PollRequest&, PollReply&)>;

    explicit FakePollServer(Hook hook = {}) : hook_(std::move(hook)), thread_([this] { Serve(); }) {}
    ~FakePollServer()
    {
        stop_ = true;
        thread_.join();
    }

    std::string Url() const { return "http://127.0.0.1:" + std::to_string(listener_.Port()) + "/poll"; }
    void Queue(const std::string& xml)
    {
        std::lock_guard lock(mutex_);
        outgoing_ += xml;
    }
    std::vector<PollRequest> Requests() const
    {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    std::string ReceivedXml() const
    {
        std::lock_guard lock(mutex_);
        std::string all;
        for (const PollRequest& r : requests_)
            all += r.xml;
        return all;
    }

    static constexpr const char* kSession = "8e1a:42";

private:
    void Serve()
    {
        while (!stop_) {
            pollfd p{listener_.Fd(), POLLIN, 0};
            if (::poll(&p, 1, 20) != 1)
                continue;
            const int fd = ::accept(listener_.Fd(), nullptr, nullptr);
            if (fd < 0)
                continue;
            ServeConnection(fd);
            ::close(fd);
        }
    }

    // False once the peer closed or the server stops.
    bool ReadSome(int fd, std::string& buffer)
    {
        while (!stop_) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 20) != 1)
                continue;
            char chunk[4096];
            const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0)
                return false;
            buffer.append(chunk, static_cast<std::size_t>(n));
            return true;
        }
        return false;
    }

    void ServeConnection(int fd)
    {
        std::string buffer;
        for (;;) {
            std::size_t end;
            while ((end = buffer.find("\r\n\r\n")) == std::string::npos)
                if (!ReadSome(fd, buffer))
                    return;
            std::string head = buffer.substr(0, end);
            std::transform(head.begin(), head.end(), head.begin(), [](unsigned char c) { return std::tolower(c); });
            std::size_t length = 0;
            if (const std::size_t cl = head.find("content-length:"); cl != std::string::npos)
                length = std::stoul(head.substr(cl + 15));
            while (buffer.size() < end + 4 + length)
                if (!ReadSome(fd, buffer))
                    return;
            const std::string body = buffer.substr(end + 4, length);
            buffer.erase(0, end + 4 + length);
            const std::string answer = Answer(body);
            std::size_t sent = 0;
            while (sent < answer.size()) {
                const ssize_t n = ::send(fd, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
                if (n <= 0)
                    return;
                sent += static_cast<std::size_t>(n);
            }
        }
    }

    std::string Answer(const std::string& body)
    {
        PollRequest request;
        const std::size_t comma = body.find(',');
        const std::vector<std::string> head = Split(body.substr(0, comma), ';');
        request.id = head[0];
        request.keys.assign(head.begin() + 1, head.end());
        request.xml = comma == std::string::npos ? std::string() : body.substr(comma + 1);

        PollReply reply;
        {
            std::lock_guard lock(mutex_);
            if (request.id == "0") {
                request.keyOk = request.keys.size() == 1;
                session_ = kSession;
            } else {
                request.keyOk = !request.keys.empty() && request.id == session_ && KeyHash(request.keys[0]) == lastKey_;
            }
            if (!request.keys.empty())
                lastKey_ = request.keys.back();
            reply.id = session_;
            reply.body = std::move(outgoing_);
            outgoing_.clear();
            requests_.push_back(request);
        }
        if (hook_)
            hook_(request, reply);
        std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " X\r\nContent-Type: text/xml\r\n";
        if (reply.id)
            out += "Set-Cookie: ID=" + *reply.id + "; Path=/\r\n";
        out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n\r\n" + reply.body;
        return out;
    }

    Hook hook_;
    LoopbackListener listener_;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::string session_;
    std::string lastKey_;
    std::string outgoing_;
    std::vector<PollRequest> requests_;
    std::thread thread_;
};

const std::string kClientHeader = "<stream:stream to='example.com' xmlns='jabber:client' "
                                  "xmlns:stream='http://etherx.jabber.org/streams'>";
const std::string kServerHeader = "<?xml version='1.0'?><stream:stream xmlns='jabber:client' "
                                  "xmlns:stream='http://etherx.jabber.org/streams' id='s1' from='example.com'>";

class HttpStream : public testing::Test {
protected:
    ~HttpStream() override
    {
        stream_.reset();
        loop_.ProcessMessages();
    }

    void Start(FakePollServer& server, int keys = 256, std::chrono::milliseconds minPause = 5ms,
               std::chrono::milliseconds longest = 5ms)
    {
        THttpPollSettings poll;
        poll.url = server.Url();
        poll.numPollKeys = keys;
        poll.minPause = minPause;
        poll.longestPause = longest;
        stream_ = std::make_unique<TXMLHttpStream>(poll);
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
    bool PumpFor(const std::string& event)
    {
        return Pump([&] { return std::find(events_.begin(), events_.end(), event) != events_.end(); });
    }

    StandaloneBackend backend_;
    ManualClock clock_;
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
    ASSERT_TRUE(Pump([&] { return server.ReceivedXml().find("</stream:stream>") != std::string::npos; }));
    EXPECT_EQ(sent_.back(), u"</stream:stream>");

    const std::vector<PollRequest> requests = server.Requests();
    ASSERT_GE(requests.size(), 3u);
    EXPECT_EQ(requests.front().id, "0");
    EXPECT_EQ(requests.front().xml, kClientHeader) << "the header is the first post";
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
    ASSERT_TRUE(Pump([&] { return server.Requests().size() >= 8; }));
    const std::vector<PollRequest> requests = server.Requests();
    for (std::size_t i = 0; i < 8; ++i) {
        EXPECT_TRUE(requests[i].keyOk) << "poll " << i + 1;
        // Poll 3 uses up the first chain of three and carries the next chain's
        // first key; each later chain then lasts two more polls (3, 5, 7).
        EXPECT_EQ(requests[i].keys.size(), i >= 2 && i % 2 == 0 ? 2u : 1u) << "poll " << i + 1;
    }
    EXPECT_EQ(events_, (Events{"connected"}));
}

TEST_F(HttpStream, EndsTheConnectionOnTheServersErrors)
{
    struct Case {
        const char* name;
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
             if (q.id != "0")
                 r.id = "other";
         },
         "changed the session id"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakePollServer server(c.hook);
        events_.clear();
        Start(server);
        ASSERT_TRUE(PumpFor("disconnected"));
        EXPECT_EQ(events_, (Events{"connected", "commerror", "disconnected"}));
        EXPECT_NE(stream_->LastError().find(c.error), std::string::npos) << stream_->LastError();
        EXPECT_FALSE(stream_->Active());
        stream_.reset();
    }
}

TEST_F(HttpStream, AQueuedStanzaCutsALongPauseShort)
{
    FakePollServer server;
    // After the first (empty) answer the thread would wait a minute.
    Start(server, 256, 60s, 60s);
    ASSERT_TRUE(Pump([&] { return server.Requests().size() == 1; }));
    stream_->Send(u"<presence/>");
    ASSERT_TRUE(Pump([&] { return server.ReceivedXml().find("<presence/>") != std::string::npos; }));
}

TEST(HttpPolling, PauseStretchesByHalfUpToTheLongest)
{
    std::vector<long> pauses;
    std::chrono::milliseconds pause = 250ms;
    for (int i = 0; i < 7; ++i) {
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
        const std::vector<std::string> keys = Split(chain.Next(), ';');
        // The new key sent with poll 5 is the new chain's first: 5, 9, 13.
        ASSERT_EQ(keys.size(), poll % 4 == 1 && poll > 1 ? 2u : 1u) << "poll " << poll;
        if (!previous.empty()) {
            EXPECT_EQ(KeyHash(keys[0]), previous) << "poll " << poll;
        }
        previous = keys.back();
    }
    // Seeds come from the secure source: two chains never agree.
    EXPECT_NE(THttpKeyChain(5).Next(), THttpKeyChain(5).Next());
}

TEST(HttpPolling, IdErrors)
{
    EXPECT_EQ(THttpThread::IdError("8e1a:42"), "");
    EXPECT_EQ(THttpThread::IdError("12:0ab"), "") << "only a \":0\" at the end is an error";
    EXPECT_NE(THttpThread::IdError("-1:0"), "");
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
    profile.Poll = 0;
    EXPECT_EQ(HttpPollSettingsFor(profile).longestPause, 250ms) << "never below the shortest pause";
}

namespace {

// The server's side of a login over polling: PLAIN offered without TLS, then
// bind and session, then an echo of every message.
void PollingXmppServer(const PollRequest& request, PollReply& reply)
{
    const std::string& xml = request.xml;
    // The id of the iq whose first child starts so.
    const auto idOf = [&](const std::string& child) {
        const std::size_t at = xml.find("><" + child);
        const std::size_t iq = at == std::string::npos ? at : xml.rfind("<iq id=\"", at);
        if (iq == std::string::npos)
            return std::string();
        const std::size_t start = iq + 8;
        return xml.substr(start, xml.find('"', start) - start);
    };
    const std::string header = "<stream:stream xmlns='jabber:client' xmlns:stream='http://etherx.jabber.org/streams' "
                               "id='p1' from='example.com' version='1.0'>";
    if (xml.find("<stream:stream") != std::string::npos) {
        if (xml.find("<auth") == std::string::npos && request.id == "0")
            reply.body += header + "<stream:features><mechanisms xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>"
                                   "<mechanism>PLAIN</mechanism></mechanisms></stream:features>";
        else
            reply.body += header + "<stream:features><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'/>"
                                   "<session xmlns='urn:ietf:params:xml:ns:xmpp-session'/></stream:features>";
    }
    if (xml.find("<auth") != std::string::npos)
        reply.body += "<success xmlns='urn:ietf:params:xml:ns:xmpp-sasl'/>";
    if (const std::string id = idOf("bind"); !id.empty())
        reply.body += "<iq type='result' id='" + id +
                      "'><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'><jid>alice@example.com/kelvo</jid></bind></iq>";
    // Legacy login offering only the password in clear.
    if (const std::string id = idOf("query xmlns=\"jabber:iq:auth\""); !id.empty())
        reply.body += "<iq type='result' id='" + id +
                      "'><query xmlns='jabber:iq:auth'><username/><password/><resource/></query></iq>";
    if (const std::string id = idOf("session"); !id.empty())
        reply.body += "<iq type='result' id='" + id + "'/>";
    if (xml.find("<message") != std::string::npos && xml.find("<body>ping</body>") != std::string::npos)
        reply.body += "<message from='bob@example.com/x' to='alice@example.com/kelvo' type='chat'><body>pong</body></message>";
}

class PollingSession : public testing::Test {
protected:
    PollingSession()
    {
        js_.streamFactory = [this](int type) -> std::unique_ptr<TXMLStream> {
            if (type != conn_http)
                return nullptr;
            THttpPollSettings poll = HttpPollSettingsFor(*js_.Profile());
            poll.minPause = 5ms;
            poll.longestPause = 5ms;
            return std::make_unique<TXMLHttpStream>(poll);
        };
        TJabberProfile* p = js_.Prefs().CreateProfile(u"poll");
        p->setUsername(u"alice");
        p->setServer(u"example.com");
        p->setResource(u"kelvo");
        p->setPassword(u"secret");
        p->ConnectionType = conn_http;
        p->URL = Utf8ToWide(server_.Url());
        js_.ActivateProfile(0);
        js_.RegisterCallback("/session", {[this](const std::string& ev, TXMLTag*) { events_.push_back(ev); }});
        js_.RegisterCallback("/packet/message", {[this](const std::string&, TXMLTag* tag) {
                                 bodies_.push_back(tag->GetBasicText(u"body"));
                             }});
    }
    ~PollingSession() override
    {
        if (js_.GetActive())
            js_.Disconnect();
        loop_.ProcessMessages();
    }
    bool Heard(const std::string& event) const
    {
        return std::find(events_.begin(), events_.end(), event) != events_.end();
    }
    bool Pump(const std::function<bool()>& done) { return loop_.PumpUntil(done, 10s); }

    FakePollServer server_{PollingXmppServer};
    MessageLoop loop_;
    TJabberSession js_;
    std::vector<std::string> events_;
    std::vector<WideString> bodies_;
};

} // namespace

TEST_F(PollingSession, LogsInAndExchangesMessagesWhenPlainTextIsAllowed)
{
    js_.Prefs().setBool("allow_plain_password", true);
    js_.Connect();
    ASSERT_TRUE(Pump([&] { return Heard("/session/authenticated") || !js_.GetActive(); }));
    ASSERT_TRUE(Heard("/session/authenticated"));
    TXMLTag message(u"message");
    message.setAttribute(u"to", u"bob@example.com/x");
    message.setAttribute(u"type", u"chat");
    message.AddBasicTag(u"body", u"ping");
    js_.SendElement(message);
    ASSERT_TRUE(Pump([&] { return !bodies_.empty(); }));
    EXPECT_EQ(bodies_.front(), u"pong");
    for (const PollRequest& r : server_.Requests())
        EXPECT_TRUE(r.keyOk);
}

TEST_F(PollingSession, APollingProfileGetsThePollingStreamWithoutAFactory)
{
    js_.streamFactory = nullptr;
    js_.Prefs().setBool("allow_plain_password", true);
    js_.Connect();
    ASSERT_TRUE(Pump([&] { return Heard("/session/authenticated") || !js_.GetActive(); }));
    EXPECT_TRUE(Heard("/session/authenticated"));
    EXPECT_FALSE(server_.Requests().empty());
}

TEST_F(PollingSession, NoPasswordTravelsOverPlainHttpUnlessAllowed)
{
    js_.Connect();
    ASSERT_TRUE(Pump([&] { return Heard("/session/authenticated") || !js_.GetActive() || Heard("/session/error/auth"); }))
        << ::testing::PrintToString(events_) << server_.ReceivedXml();
    EXPECT_FALSE(Heard("/session/authenticated"));
    // Neither SASL PLAIN nor the legacy password went out.
    EXPECT_EQ(server_.ReceivedXml().find("<auth"), std::string::npos) << server_.ReceivedXml();
    EXPECT_EQ(server_.ReceivedXml().find("secret"), std::string::npos) << server_.ReceivedXml();
}
