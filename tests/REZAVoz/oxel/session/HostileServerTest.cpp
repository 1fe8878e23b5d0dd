// The core session against scripted servers on loopback that try to take
// what they should not get or leave the client waiting: one table of what
// the server sends, what the client writes back, the event it fires and
// whether the connection ends.
#include "REZAVoz/oxel/session/JabberSession.h"
#include "REZAVoz/oxel/stream/StreamPeer.h"
#include "REZAVoz/oxel/xml/Base64.h"
#include "platform/loop/MessageLoop.h"
#include "platform/net/NetTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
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

std::string Refusal(const std::string& id, const std::string& to)
{
    return "<iq id=\"" + id + "\" to=\"" + to +
           "\" type=\"error\"><error type=\"cancel\"><service-unavailable xmlns=\"urn:ietf:params:xml:ns:xmpp-stanzas\"/></error></iq>";
}

struct Case {
    const char* name;
    bool allowPlain; // the user allowed a login over an unencrypted connection
    std::string greeting; // after the client's stream header
    std::vector<std::pair<std::string, std::string>> exchange; // client text awaited, the server's reply
    std::string writes; // what the client writes last: all it writes after the exchange, up to its end
    std::vector<std::string> never; // what the client must never write
    const char* event; // fired, or none
    bool closes;
};

class HostileServer : public testing::Test {
protected:
    bool Heard(const std::string& event) const
    {
        return std::find(events_.begin(), events_.end(), event) != events_.end();
    }

    // Plays the case; what the client wrote after its header.
    std::string Play(const Case& c)
    {
        std::mutex lock;
        std::string heard;
        std::string failure;
        std::atomic<bool> answered{false};
        FakeServer server([&](int fd) {
            StreamPeer peer(fd);
            std::string got;
            try {
                peer.ReadUntil("version=\"1.0\" >");
                peer.Write(c.greeting);
                for (const auto& [awaited, reply] : c.exchange) {
                    got += peer.ReadUntil(awaited);
                    peer.Write(reply);
                }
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
        const bool settled =
            loop_.PumpUntil([&] { return c.closes ? !js.GetActive() : answered && (!c.event || Heard(c.event)); }, 10s);
        EXPECT_TRUE(settled) << c.name << ": " << ::testing::PrintToString(events_);
        EXPECT_EQ(js.GetActive(), !c.closes) << c.name;
        if (js.GetActive()) {
            js.Disconnect();
            loop_.PumpUntil([&] { return !js.GetActive(); }, 10s);
        }
        server.Join();
        EXPECT_EQ(failure, "") << c.name;
        return heard;
    }

    MessageLoop loop_;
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
    };
    for (const Case& c : cases) {
        const std::string heard = Play(c);
        EXPECT_NE(heard.find(c.writes), std::string::npos) << c.name << ": " << heard;
        for (const std::string& never : c.never)
            EXPECT_EQ(heard.find(never), std::string::npos) << c.name << ": " << heard;
        EXPECT_EQ(heard.find("secret"), std::string::npos) << c.name;
        EXPECT_TRUE(!c.event || Heard(c.event)) << c.name << ": " << ::testing::PrintToString(events_);
    }
}
