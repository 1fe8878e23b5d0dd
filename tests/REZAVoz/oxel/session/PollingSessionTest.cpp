// The core session over the HTTP polling stream: login, a message each way,
// and no password over plain http unless plain text is allowed.
#include "REZAVoz/oxel/prefs/HttpPollSettings.h"
#include "REZAVoz/oxel/prefs/JabberProfile.h"
#include "REZAVoz/oxel/prefs/PrefController.h"
#include "REZAVoz/oxel/session/JabberSession.h"
#include "REZAVoz/oxel/stream/FakePollServer.h"
#include "REZAVoz/oxel/stream/XMLHttpStream.h"
#include "REZAVoz/oxel/xml/XMLTag.h"
#include "platform/com/Errors.h"
#include "platform/loop/MessageLoop.h"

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

// The server's side of a login over polling: PLAIN offered without TLS, then
// bind and session, then an echo of every message. It offers compression
// each time, which a polling client cannot use.
void PollingXmppServer(const PollRequest& request, PollReply& reply)
{
    const std::string& xml = request.xml;
    // The id of the iq whose first child starts so.
    const auto idOf = [&](const std::string& child) {
        // Matches only a child that directly follows the closing bracket of its parent's start
        // tag, then searches back for the nearest iq start. For <iq id="a7" type="set"><bind, at
        // is the > before <bind and iq is the start of the tag.
        const std::size_t at = xml.find("><" + child);
        const std::size_t iq = at == std::string::npos ? at : xml.rfind("<iq id=\"", at);
        // Covers both a missing child and a child with no such iq before it. The empty result
        // tells the callers below to send no answer.
        if (iq == std::string::npos)
            return std::string();
        // 8 is the length of <iq id=", so start is the first character of the id. This needs id to
        // be the first attribute, in double quotes.
        const std::size_t start = iq + 8;
        return xml.substr(start, xml.find('"', start) - start);
    };
    const std::string header = "<stream:stream xmlns='jabber:client' xmlns:stream='http://etherx.jabber.org/streams' "
                               "id='p1' from='example.com' version='1.0'>";
    const std::string zlib = "<compression xmlns='http://jabber.org/features/compress'><method>zlib</method></compression>";
    // A header in a request with id "0" and no auth opens the login and is offered PLAIN. Any
    // other header counts as the restart after login and is offered bind and session.
    if (xml.find("<stream:stream") != std::string::npos) {
        if (xml.find("<auth") == std::string::npos && request.id == "0")
            reply.body += header + "<stream:features>" + zlib + "<mechanisms xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>"
                                   "<mechanism>PLAIN</mechanism></mechanisms></stream:features>";
        else
            reply.body += header + "<stream:features>" + zlib + "<bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'/>"
                                   "<session xmlns='urn:ietf:params:xml:ns:xmpp-session'/></stream:features>";
    }
    // Any auth succeeds, whatever it carries. These checks are separate ifs that append, so one
    // request holding several stanzas gets all its answers in one body.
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
    // Answers once per request, however many pings it holds, and only when the body is exactly
    // ping.
    if (xml.find("<message") != std::string::npos && xml.find("<body>ping</body>") != std::string::npos)
        reply.body += "<message from='bob@example.com/x' to='alice@example.com/kelvo' type='chat'><body>pong</body></message>";
}

class PollingSession : public testing::Test {
protected:
    PollingSession()
    {
        // Runs when the session asks for a stream, not here, so it reads the profile as it stands
        // then, with the server's URL already set.
        js_.streamFactory = [this](int type) -> std::unique_ptr<TXMLStream> {
            if (type != conn_http)
                return nullptr;
            THttpPollSettings poll = HttpPollSettingsFor(*js_.Profile());
            // Short pauses keep the several round trips of a login well inside Pump's limit.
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
        // Registered for "/session", it also records the events below that path, which Heard looks
        // up by their full names.
        js_.RegisterCallback("/session", {[this](const std::string& ev, TXMLTag*) { events_.push_back(ev); }});
        js_.RegisterCallback("/packet/message", {[this](const std::string&, TXMLTag* tag) {
                                 bodies_.push_back(tag->GetBasicText(u"body"));
                             }});
    }
    ~PollingSession() override
    {
        if (js_.GetActive())
            js_.Disconnect();
        // Runs what is still queued while the members exist, since the callbacks write to them
        // through this.
        loop_.ProcessMessages();
    }
    bool Heard(const std::string& event) const
    {
        return std::find(events_.begin(), events_.end(), event) != events_.end();
    }
    // The limit makes an event that never comes fail the test instead of hanging it.
    bool Pump(const std::function<bool()>& done) { return loop_.PumpUntil(done, 10s); }

    // Members are destroyed in reverse order, so the session goes before the loop and the server
    // it uses.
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
    // A session that drops also ends the wait, so a refused login fails at once. The next
    // assertion tells the two outcomes apart.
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
    // Compression was offered twice and never asked for.
    EXPECT_EQ(server_.ReceivedXml().find("<compress"), std::string::npos);
    EXPECT_FALSE(Heard("/session/error/compression"));
}

TEST_F(PollingSession, APollingProfileGetsThePollingStreamWithoutAFactory)
{
    // Drops the fixture's factory, so the session must choose the stream from the profile's
    // connection type.
    js_.streamFactory = nullptr;
    js_.Prefs().setBool("allow_plain_password", true);
    // Without a URL the stream does not start, and nothing of it stays behind.
    const WideString url = js_.Profile()->URL;
    js_.Profile()->URL.clear();
    // The second round shows that the first failed start left the session free to connect again.
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            js_.Connect();
            // FAIL returns from the test rather than throwing, so the catch below cannot swallow
            // it.
            FAIL() << "connected without a URL";
        } catch (const Exception& e) {
            EXPECT_STRNE(e.what(), "Session is already connected");
        }
        EXPECT_FALSE(js_.GetActive());
        js_.Disconnect();
    }
    js_.Profile()->URL = url;
    js_.Connect();
    ASSERT_TRUE(Pump([&] { return Heard("/session/authenticated") || !js_.GetActive(); }));
    EXPECT_TRUE(Heard("/session/authenticated"));
    // Requests at the fake server prove that the login went by polling.
    EXPECT_FALSE(server_.Requests().empty());
}

TEST_F(PollingSession, NoPasswordTravelsOverPlainHttpUnlessAllowed)
{
    js_.Connect();
    // "allow_plain_password" is left at its default here. Any of the three outcomes ends the wait,
    // and the checks below decide which was right.
    ASSERT_TRUE(Pump([&] { return Heard("/session/authenticated") || !js_.GetActive() || Heard("/session/error/auth"); }))
        << ::testing::PrintToString(events_) << server_.ReceivedXml();
    EXPECT_FALSE(Heard("/session/authenticated"));
    EXPECT_TRUE(Heard("/session/error/tls"));
    // Neither SASL PLAIN nor the legacy password went out.
    EXPECT_EQ(server_.ReceivedXml().find("<auth"), std::string::npos) << server_.ReceivedXml();
    // This finds the password only in clear text. PLAIN would carry it in base64, which is why the
    // check for <auth is needed as well.
    EXPECT_EQ(server_.ReceivedXml().find("secret"), std::string::npos) << server_.ReceivedXml();
}
