// The core session against scripted servers on loopback that try to take
// what they should not get, send what a stream may not carry or leave the
// client waiting: one table of what the server sends, what the client writes
// back, the event it fires (once) and whether the connection ends. Every
// connection the client leaves ends with its end tag.
#include "REZAVoz/oxel/session/JabberSession.h"
#include "REZAVoz/oxel/stream/StreamCutter.h"
#include "REZAVoz/oxel/stream/StreamPeer.h"
#include "REZAVoz/oxel/xml/Base64.h"
#include "platform/loop/MessageLoop.h"
#include "platform/loop/StandaloneBackend.h"
#include "platform/net/NetTestSupport.h"
#include "platform/sys/ManualClock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

using namespace vx;
using namespace vxtest;
using namespace std::chrono_literals;

namespace {

const std::string kHeader = "<stream:stream xmlns='jabber:client' xmlns:stream='http://etherx.jabber.org/streams' "
                            "id='h1' from='kelvo.test' version='1.0'>";
const std::string kOldHeader = "<stream:stream xmlns='jabber:client' xmlns:stream='http://etherx.jabber.org/streams' "
                               "id='h1' from='kelvo.test'>";
const std::string kDigestOnly = "<stream:features><mechanisms xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>"
                                "<mechanism>DIGEST-MD5</mechanism><mechanism>PLAIN</mechanism></mechanisms>"
                                "</stream:features>";

std::string Challenge(const std::string& text)
{
    return "<challenge xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>" + Base64Encode(text) + "</challenge>";
}

std::string StreamError(const std::string& condition)
{
    return "<stream:error><" + condition + " xmlns=\"urn:ietf:params:xml:ns:xmpp-streams\"/></stream:error>"
           "</stream:stream>";
}

std::string Nested(int depth)
{
    std::string out;
    for (int i = 0; i < depth; ++i)
        out += "<a>";
    for (int i = 0; i < depth; ++i)
        out += "</a>";
    return out;
}

std::string Refusal(const std::string& id, const std::string& to)
{
    return "<iq id=\"" + id + "\" to=\"" + to +
           "\" type=\"error\"><error type=\"cancel\"><service-unavailable xmlns=\"urn:ietf:params:xml:ns:xmpp-stanzas\"/></error></iq>";
}

// The reply with "$ID" replaced by the id of the last request the client wrote.
std::string AnsweringLast(const std::string& written, std::string reply)
{
    const auto at = reply.find("$ID");
    if (at == std::string::npos)
        return reply;
    const auto iq = written.rfind("<iq ");
    const auto from = written.find("id=\"", iq);
    const auto to = written.find('"', from + 4);
    if (iq == std::string::npos || from == std::string::npos || to == std::string::npos)
        throw std::runtime_error("no request to answer");
    return reply.replace(at, 3, written.substr(from + 4, to - from - 4));
}

const std::string kPlainOnly = "<stream:features><mechanisms xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>"
                               "<mechanism>PLAIN</mechanism></mechanisms></stream:features>";
const std::string kSessionAsked = "urn:ietf:params:xml:ns:xmpp-session";

// A PLAIN login the server accepts, up to its answer to the bind: `jid`.
std::vector<std::pair<std::string, std::string>> BindTo(const std::string& jid)
{
    return {{"</auth>", "<success xmlns='urn:ietf:params:xml:ns:xmpp-sasl'/>"},
            {"version=\"1.0\" >", kHeader + "<stream:features><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'/></stream:features>"},
            {"</bind></iq>", "<iq type='result' id='$ID'><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'><jid>" + jid +
                                 "</jid></bind></iq>"}};
}

struct Case {
    const char* name;
    bool allowPlain; // the user allowed a login over an unencrypted connection
    std::string greeting; // after the client's stream header
    std::vector<std::pair<std::string, std::string>> exchange; // client text awaited, the server's reply
    std::string writes; // what the client writes last: all it writes after the exchange, up to its end
    std::vector<std::string> never; // what the client must never write
    const char* event; // fired once, or none
    bool closes;
    std::chrono::seconds idle = 0s; // time that passes on the client's clock after the exchange
};

class HostileServer : public testing::Test {
protected:
    bool Heard(const std::string& event) const
    {
        return std::find(events_.begin(), events_.end(), event) != events_.end();
    }
    // Runs the loop until `done` holds; false after `limit` of real time.
    bool Pump(const std::function<bool()>& done, std::chrono::seconds limit = 10s)
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            backend_.ProcessPending(20ms);
        }
        return true;
    }

    // Plays the case; what the client wrote after its header.
    std::string Play(const Case& c)
    {
        std::mutex lock;
        std::string heard;
        std::string failure;
        std::atomic<bool> answered{false};
        std::atomic<bool> played{false};
        FakeServer server([&](int fd) {
            StreamPeer peer(fd);
            std::string got;
            try {
                peer.ReadUntil("version=\"1.0\" >");
                peer.Write(c.greeting);
                for (const auto& [awaited, reply] : c.exchange) {
                    got += peer.ReadUntil(awaited);
                    peer.Write(AnsweringLast(got, reply));
                }
                played = true;
                if (!c.writes.empty())
                    got += peer.ReadUntil(c.writes);
                answered = true;
                got += peer.ReadAll();
            } catch (const std::exception& e) {
                std::lock_guard guard(lock);
                failure = e.what();
            }
            std::lock_guard guard(lock);
            heard = got;
        });

        TJabberSession js;
        TJabberProfile* p = js.Prefs().CreateProfile(u"hostile");
        p->setUsername(u"alice");
        p->setServer(u"kelvo.test");
        p->setResource(u"desk");
        p->setPassword(u"secret");
        p->ResolvedIP = u"127.0.0.1";
        p->ResolvedPort = server.Port();
        js.ActivateProfile(0);
        js.Prefs().setBool("allow_plain_password", c.allowPlain);
        events_.clear();
        js.RegisterCallback("/session", {[this](const std::string& ev, TXMLTag*) { events_.push_back(ev); }});
        js.Connect();
        if (c.idle > 0s) {
            // Time passes in steps, so that what the server sent is read first.
            EXPECT_TRUE(Pump([&] { return played.load(); })) << c.name;
            for (auto passed = 0s; passed < c.idle && js.GetActive(); passed += 1s) {
                backend_.ProcessPending(10ms);
                clock_.Advance(1s);
            }
        }
        const bool settled =
            Pump([&] { return c.closes ? !js.GetActive() : answered && (!c.event || Heard(c.event)); });
        EXPECT_TRUE(settled) << c.name << ": " << ::testing::PrintToString(events_);
        EXPECT_EQ(js.GetActive(), !c.closes) << c.name;
        if (c.closes) {
            // Whatever the server said, the account stays the one asked for.
            EXPECT_EQ(p->getUsername(), u"alice") << c.name;
            EXPECT_EQ(p->getServer(), u"kelvo.test") << c.name;
            EXPECT_EQ(p->getResource(), u"desk") << c.name;
        }
        if (js.GetActive()) {
            js.Disconnect();
            Pump([&] { return !js.GetActive(); });
        }
        server.Join();
        EXPECT_EQ(failure, "") << c.name;
        return heard;
    }

    StandaloneBackend backend_;
    ManualClock clock_;
    MessageLoop loop_{backend_, clock_};
    std::vector<std::string> events_;
};

} // namespace

TEST_F(HostileServer, AnswersEachAttackAsTheProtocolSays)
{
    const std::string digestAuth = "mechanism=\"DIGEST-MD5\" xmlns=\"urn:ietf:params:xml:ns:xmpp-sasl\"/>";
    const Case cases[] = {
        // Authentication never crosses an unencrypted connection unasked.
        {"STARTTLS stripped from the features", false, kHeader + kDigestOnly, {}, "", {"<auth"}, "/session/error/tls",
         true},
        {"an old server without TLS", false, kOldHeader, {}, "", {"jabber:iq:auth"}, "/session/error/tls", true},
        {"an unencrypted login the user allowed", true, kHeader + kDigestOnly, {}, digestAuth, {}, nullptr, false},
        // The server picks the resource and the letter case, never the account.
        {"a bind to another account", true, kHeader + kPlainOnly, BindTo("mallory@kelvo.test/x"),
         "</stream:stream>", {kSessionAsked}, "/session/error/bind", true},
        {"a bind to another server", true, kHeader + kPlainOnly, BindTo("alice@evil.test/x"),
         "</stream:stream>", {kSessionAsked}, "/session/error/bind", true},
        {"a bind to another resource, in other letters", true, kHeader + kPlainOnly,
         BindTo("ALICE@Kelvo.Test/elsewhere"), kSessionAsked, {}, nullptr, false},
        // A request nobody handles is refused, an answer is never answered.
        {"requests nobody handles", false,
         kHeader + "<iq type='result' id='r1' from='kelvo.test'/>"
                   "<iq type='error' id='e1' from='kelvo.test'><error type='cancel'/></iq>"
                   "<iq type='get' id='q1' from='bob@kelvo.test/x'><query xmlns='urn:example:none'/></iq>"
                   "<iq type='set' id='q2' from='kelvo.test'><thing xmlns='urn:example:none'/></iq>",
         {}, Refusal("q1", "bob@kelvo.test/x") + Refusal("q2", "kelvo.test"), {"\"r1\"", "\"e1\""}, nullptr, false},
        // A server that cannot prove it knows the password is left.
        {"DIGEST-MD5 rspauth that does not match", true, kHeader + kDigestOnly,
         {{digestAuth, Challenge("realm=\"kelvo.test\",nonce=\"n1\",qop=\"auth\",charset=utf-8,algorithm=md5-sess")},
          {"</response>", Challenge("rspauth=0123456789abcdef0123456789abcdef")}},
         "<abort xmlns=\"urn:ietf:params:xml:ns:xmpp-sasl\"/>", {}, "/session/error/auth", true},
        // What a stream may not carry ends it with the matching stream error.
        {"a document type declaration in the prolog", false, "<?xml version='1.0'?><!DOCTYPE stream:stream>" + kHeader,
         {}, StreamError("restricted-xml"), {}, "/session/error/stream", true},
        {"a document type declaration between stanzas", false, kHeader + "<!DOCTYPE x [<!ENTITY big 'boom'>]>", {},
         StreamError("restricted-xml"), {}, "/session/error/stream", true},
        {"an undeclared entity", false, kHeader + "<message><body>&big;</body></message>", {},
         StreamError("restricted-xml"), {}, "/session/error/stream", true},
        {"bytes that are not UTF-8", false, kHeader + "<message><body>\xC0\xAF</body></message>", {},
         StreamError("not-well-formed"), {}, "/session/error/stream", true},
        {"a character XML forbids", false, kHeader + "<message><body>\x01</body></message>", {},
         StreamError("not-well-formed"), {}, "/session/error/stream", true},
        // A stanza past our bounds (any server may forward one) is dropped
        // alone, a request among them refused; past the hard bounds, which no
        // server forwards, the stream ends.
        {"stanzas past the size and depth bounds", false,
         kHeader + "<message><body>" + std::string(1100 * 1024, 'x') + "</body></message>" +
             "<iq type='get' id='big' from='bob@kelvo.test/x'><query xmlns='urn:example:none'>" +
             std::string(1100 * 1024, 'x') + "</query></iq>" + "<message>" + Nested(500) + "</message>" +
             "<iq type='set' id='deep' from='kelvo.test'>" + Nested(3000) + "</iq>" +
             "<iq type='get' id='q1' from='bob@kelvo.test/x'><query xmlns='urn:example:none'/></iq>",
         {}, Refusal("q1", "bob@kelvo.test/x"), {Refusal("big", "bob@kelvo.test/x"), Refusal("deep", "kelvo.test")},
         nullptr, false},
        {"a server that never ends a stanza", false,
         kHeader + "<message><body>" + std::string(TStreamCutter::kDefaultHardMaxStanza, 'x'), {},
         StreamError("policy-violation"), {}, "/session/error/stream", true},
        {"a server that nests without end", false, kHeader + Nested(TStreamCutter::kDefaultHardMaxDepth + 1), {},
         StreamError("policy-violation"), {}, "/session/error/stream", true},
        {"markup that is not one element", false, kHeader + "<t/'><s/'>", {}, StreamError("not-well-formed"), {},
         "/session/error/stream", true},
        {"the server's own stream error", false, kHeader + StreamError("system-shutdown"), {}, "</stream:stream>", {},
         "/session/error/stream", true},
        // A login that stops half-way is given up once its step's time is over.
        {"features that stop half-way", false, kHeader + "<stream:features><mechanisms", {}, "</stream:stream>", {},
         "/session/commtimeout", true, 61s},
    };
    for (const Case& c : cases) {
        const std::string heard = Play(c);
        if (std::string_view(c.name) == "stanzas past the size and depth bounds") {
            // Each request past the bounds is refused as against the policy, before the next.
            const std::string big = "<iq id=\"big\" to=\"bob@kelvo.test/x\" type=\"error\"><error type=\"modify\">"
                                    "<policy-violation xmlns=\"urn:ietf:params:xml:ns:xmpp-stanzas\"/></error></iq>";
            const std::string deep = "<iq id=\"deep\" to=\"kelvo.test\" type=\"error\"><error type=\"modify\">"
                                     "<policy-violation xmlns=\"urn:ietf:params:xml:ns:xmpp-stanzas\"/></error></iq>";
            EXPECT_LT(heard.find(big), heard.find(deep)) << heard;
            EXPECT_LT(heard.find(deep), heard.find("\"q1\"")) << heard;
            EXPECT_EQ(heard.find("stream:error"), std::string::npos) << heard;
        }
        EXPECT_NE(heard.find(c.writes), std::string::npos) << c.name << ": " << heard;
        for (const std::string& never : c.never)
            EXPECT_EQ(heard.find(never), std::string::npos) << c.name << ": " << heard;
        EXPECT_EQ(heard.find("secret"), std::string::npos) << c.name;
        if (c.event) {
            EXPECT_EQ(std::count(events_.begin(), events_.end(), c.event), 1)
                << c.name << ": " << ::testing::PrintToString(events_);
        }
        const std::string end = "</stream:stream>";
        EXPECT_TRUE(heard.size() >= end.size() && heard.compare(heard.size() - end.size(), end.size(), end) == 0)
            << c.name << ": " << heard;
    }
}

TEST_F(HostileServer, KeepsTheServersLargeAnswersAndFailsARequestWhoseAnswerWasDropped)
{
    // A roster far past the bound a contact's stanza has is the server's
    // answer to our request: it is kept whole. One read past (here: nested
    // too deep) fails the fetch at once instead of leaving it waiting.
    std::string large;
    const std::string title(420, 'n');
    for (int i = 0; i < 20000; ++i)
        large += "<item jid='contact" + std::to_string(i) + "@kelvo.test' name='" + title + std::to_string(i) +
                 "' subscription='both'><group>Team " + std::to_string(i % 50) + "</group></item>";
    ASSERT_GT(large.size(), 10u * 1000 * 1000);
    struct Roster {
        const char* name;
        std::string items;
        int count;
        bool error;
    };
    const Roster rosters[] = {
        {"a roster of 10 MB", large, 20000, false},
        {"a roster nested past the depth bound", "<item jid='deep@kelvo.test'>" + Nested(300) + "</item>", 0, true},
    };
    for (const Roster& r : rosters) {
        std::atomic<bool> served{false};
        std::string failure;
        FakeServer server([&](int fd) {
            StreamPeer peer(fd);
            try {
                peer.ReadUntil("version=\"1.0\" >");
                peer.Write(kHeader + kPlainOnly);
                std::string got;
                for (const auto& [awaited, reply] : BindTo("alice@kelvo.test/desk")) {
                    got += peer.ReadUntil(awaited);
                    peer.Write(AnsweringLast(got, reply));
                }
                got += peer.ReadUntil("xmpp-session\"/></iq>");
                peer.Write(AnsweringLast(got, "<iq type='result' id='$ID'/>"));
                got += peer.ReadUntil("<query xmlns=\"jabber:iq:roster\"/></iq>");
                peer.Write(AnsweringLast(got, "<iq type='result' id='$ID'><query xmlns='jabber:iq:roster'>" + r.items +
                                                  "</query></iq>"));
                served = true;
                peer.WaitForClose();
            } catch (const std::exception& e) {
                failure = e.what();
            }
        });
        TJabberSession js;
        TJabberProfile* p = js.Prefs().CreateProfile(u"hostile");
        p->setUsername(u"alice");
        p->setServer(u"kelvo.test");
        p->setResource(u"desk");
        p->setPassword(u"secret");
        p->ResolvedIP = u"127.0.0.1";
        p->ResolvedPort = server.Port();
        js.ActivateProfile(0);
        js.Prefs().setBool("allow_plain_password", true);
        bool ended = false;
        bool error = false;
        js.RegisterCallback("/session/authenticated",
                            {[&](const std::string&, TXMLTag*) { js.Roster().Fetch(); }});
        js.RegisterRosterCallback("/roster", {[&](const std::string& event, TXMLTag*, TJabberRosterItem*) {
                                      ended = ended || event == "/roster/end";
                                      error = error || event == "/roster/error";
                                  }});
        js.Connect();
        // Ten megabytes take a while under a sanitizer on a busy machine.
        EXPECT_TRUE(Pump([&] { return ended || !js.GetActive(); }, 180s)) << r.name;
        EXPECT_TRUE(js.GetActive()) << r.name;
        EXPECT_EQ(js.Roster().Count(), r.count) << r.name;
        EXPECT_EQ(error, r.error) << r.name;
        js.Disconnect();
        Pump([&] { return !js.GetActive(); });
        server.Join();
        EXPECT_TRUE(served) << r.name;
        EXPECT_EQ(failure, "") << r.name;
    }
}

TEST_F(HostileServer, AServerThatNestsWithoutEndReadsThePolicyViolationBeforeTheClose)
{
    // The client stops reading at its hard depth bound and answers with the
    // error while the server is still writing (more than the socket buffers
    // hold). Closing then, with data unread, resets the connection: the
    // server's write fails and it drops the connection without reading the
    // error. Every run, the client takes the rest instead, so the server's
    // write ends, and it reads the error and then the client's close.
    std::string nested;
    for (int i = 0; i < 100000; ++i)
        nested += "<a>";
    nested += std::string(8 * 1024 * 1024, 'x');
    for (int run = 0; run < 5; ++run) {
        std::string heard;
        std::string failure;
        FakeServer server([&](int fd) {
            try {
                ReadUntil(fd, "version=\"1.0\" >");
                WriteAll(fd, kHeader + nested);
            } catch (const std::exception& e) {
                failure = e.what();
                return;
            }
            heard = ReadToEnd(fd); // up to the client's close
        });
        TJabberSession js;
        TJabberProfile* p = js.Prefs().CreateProfile(u"hostile");
        p->setUsername(u"alice");
        p->setServer(u"kelvo.test");
        p->setResource(u"desk");
        p->setPassword(u"secret");
        p->ResolvedIP = u"127.0.0.1";
        p->ResolvedPort = server.Port();
        js.ActivateProfile(0);
        js.Connect();
        EXPECT_TRUE(Pump([&] { return !js.GetActive(); })) << "run " << run;
        server.Join();
        EXPECT_EQ(failure, "") << "run " << run;
        EXPECT_NE(heard.find(StreamError("policy-violation")), std::string::npos) << "run " << run << ": " << heard;
    }
}
