/*
 * Drives a TJabberSession through login, presence, sending and shutdown against a scripted stream
 * in place of a network. The fixture's factory hands the session a FakeStream; a test speaks for
 * the server with Say and Event, and the session's answers collect in the stream's sent list. This
 * happens synchronously, so an answer can be checked on the next line. Events and traffic also
 * reach the fixture through callbacks, in order of arrival. Deadlines run on a manual clock, and
 * the tests run the message loop to let timers fire and to finish work left from an ended
 * connection.
 */
#include "REZAVoz/oxel/session/JabberSession.h"
#include "REZAVoz/oxel/stream/XMLStream.h"
#include "REZAVoz/oxel/xml/Base64.h"
#include "REZAVoz/oxel/xml/SecHash.h"

#include "platform/com/Errors.h"
#include "platform/loop/MessageLoop.h"
#include "platform/sys/ManualClock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>

#include <unistd.h>

using namespace vx;
using namespace std::chrono_literals;

namespace {

// A stream that plays the server from the test's script.
class FakeStream final : public TXMLStream {
public:
    FakeStream() : TXMLStream(u"stream:stream") {}

    // Marks the stream active before any event goes out. In the failing case the session has
    // already reacted to "connected" when the exception arrives, so it has a half-made connection
    // to undo.
    void Connect(const TConnectionSettings& s) override
    {
        settings = s;
        _active = true;
        if (failConnect) {
            // Connected far enough to be greeted, then the reader does not start.
            DoCallbacks("connected", nullptr);
            throw Exception("the reader thread could not start");
        }
    }
    // The data listeners run before the text is stored, so during the callback the sent list still
    // ends with the previous stanza.
    void Send(const WideString& xml) override
    {
        DoDataCallbacks(true, xml);
        sent.push_back(xml);
    }
    // Counts every call but raises "disconnected" only for an active stream. The flag is cleared
    // before the callback, so a nested call from a listener does not raise the event twice.
    void Disconnect() override
    {
        ++disconnects;
        if (!_active)
            return;
        _active = false;
        DoCallbacks("disconnected", nullptr);
    }
    // Reacts only to WM_TIMEOUT on an active stream. "commtimeout" comes before "disconnected",
    // the order in which the deadline test looks for them.
    void JabberMessage(TJabberMsg& msg) override
    {
        if (msg.lparam != WM_TIMEOUT || !_active)
            return;
        _active = false;
        DoCallbacks("commtimeout", nullptr);
        DoCallbacks("disconnected", nullptr);
    }
    // Turns false once TLS is on, so an encrypted stream does not report that it can switch again.
    bool isSSLCapable() override { return tlsCapable && !tls; }
    // A failed handshake throws and leaves tls false. A certificate problem is different: tls is
    // already set, and "ssl-error" carries the fingerprint while this call is still running, so
    // the session decides about the certificate before EnableSSL returns.
    void EnableSSL() override
    {
        if (failTls)
            throw Exception("handshake failed");
        tls = true;
        if (!certificateError.empty()) {
            auto tag = std::make_unique<TXMLTag>(u"ssl", u"Certificate is not trusted");
            tag->setAttribute(u"fingerprint", certificateError);
            DoCallbacks("ssl-error", std::move(tag));
        }
    }
    void EnableCompression() override
    {
        if (failCompression)
            throw Exception("compression failed");
        compressed = true;
    }

    // The server says something.
    void Say(const WideString& xml)
    {
        // Listeners get the raw text first, then the session gets the parsed element. When Say
        // returns, the session has handled the stanza and its answer is the last entry in sent.
        DoDataCallbacks(false, xml);
        DoCallbacks("xml", CreateTagFromXML(xml));
    }
    void Event(const std::string& event) { DoCallbacks(event, nullptr); }

    TConnectionSettings settings;
    // Holds the stanzas exactly as the session sent them, without the redaction that the data
    // listeners see.
    std::vector<WideString> sent;
    int disconnects = 0;
    bool tlsCapable = true;
    bool tls = false;
    bool failTls = false;
    bool failConnect = false;
    bool failCompression = false;
    bool compressed = false;
    WideString certificateError; // fingerprint reported on EnableSSL
};

// The header is written as a closed element because CreateTagFromXML parses it alone. Its version
// attribute is what makes the session treat the server as XMPP; headers without it lead to legacy
// authentication.
const WideString kHeader1 = u"<stream:stream from='kelvo.test' id='abc' version='1.0'/>";
// Offers no compression, which several tests below rely on.
const WideString kTlsFeatures =
    u"<stream:features><starttls xmlns='urn:ietf:params:xml:ns:xmpp-tls'/>"
    u"<mechanisms xmlns='urn:ietf:params:xml:ns:xmpp-sasl'><mechanism>PLAIN</mechanism></mechanisms>"
    u"</stream:features>";
// Has no starttls, so a session that requires TLS must give up here. It also offers two
// mechanisms, which shows which one is preferred.
const WideString kPlainFeatures =
    u"<stream:features><compression xmlns='http://jabber.org/features/compress'><method>zlib</method></compression>"
    u"<mechanisms xmlns='urn:ietf:params:xml:ns:xmpp-sasl'><mechanism>PLAIN</mechanism>"
    u"<mechanism>DIGEST-MD5</mechanism></mechanisms>"
    u"<register xmlns='http://jabber.org/features/iq-register'/></stream:features>";

class JabberSessionTest : public ::testing::Test {
protected:
    JabberSessionTest()
    {
        // Runs inside each Connect(), so flags that must act during connecting are copied from the
        // fixture to the new stream here. The session owns the stream; the fixture keeps a plain
        // pointer that the next Connect() replaces.
        js.streamFactory = [this](int) {
            auto s = std::make_unique<FakeStream>();
            s->failConnect = failConnect;
            stream = s.get();
            return s;
        };
        profile = js.Prefs().CreateProfile(u"p");
        profile->setUsername(u"alice");
        profile->setServer(u"kelvo.test");
        profile->setResource(u"desk");
        profile->setPassword(u"secret");
        js.ActivateProfile(0);
        // A callback on "/session" also receives the events below it, such as
        // "/session/error/tls".
        js.RegisterCallback("/session", {[this](const std::string& ev, TXMLTag*) { events.push_back(ev); }});
        // Each entry is the event name, a blank and the text, for sent and received data alike.
        js.RegisterDataCallback(
            {[this](const std::string& ev, TXMLTag*, const WideString& text) { data.push_back(Utf8ToWide(ev) + u" " + text); }});
    }
    // rfind with start position 0 can match only at the beginning, so this keeps the events that
    // start with the prefix. "/session/error" therefore picks up "/session/error/auth" but not
    // "/session/connected".
    std::vector<std::string> Events(const std::string& prefix = "/session") const
    {
        std::vector<std::string> out;
        for (const auto& e : events)
            if (e.rfind(prefix, 0) == 0)
                out.push_back(e);
        return out;
    }
    // Needs at least one sent stanza. The reference points into the vector, so the next Send can
    // invalidate it.
    const WideString& LastSent() const { return stream->sent.back(); }
    // Copies the name, because the parsed element is gone when the statement ends.
    WideString LastSentName() const { return WideString(CreateTagFromXML(LastSent())->Name()); }
    // Answers the last IQ sent.
    void Result(const WideString& inner = {})
    {
        // The answer is matched by id, so the request being answered must still be the last stanza
        // sent. Anything sent in between would give the wrong id.
        const WideString id = CreateTagFromXML(LastSent())->GetAttribute(u"id");
        stream->Say(u"<iq type='result' id='" + id + u"'>" + inner + u"</iq>");
    }
    // Connects and walks the stream up to the features of the first header.
    void Open(const WideString& header = kHeader1)
    {
        // Stops after the header, without features, so each test can choose what the server
        // offers.
        js.Connect();
        stream->Event("connected");
        stream->Say(header);
    }
    // Bind and session after SASL success; true when authenticated.
    bool FinishLogin()
    {
        // After SASL success the stream starts afresh, so the server greets again before it offers
        // the bind.
        stream->Say(kHeader1);
        stream->Say(u"<stream:features><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'/></stream:features>");
        // If the features did not lead to an IQ there is nothing to answer, and Result would take
        // an id from the wrong stanza.
        if (LastSentName() != u"iq")
            return false;
        // This answer makes the session send its session request, which the plain Result() after
        // it confirms. The bound resource "desk-1" differs from the requested "desk", so a test
        // can see which of the two is used.
        Result(u"<bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'><jid>alice@kelvo.test/desk-1</jid></bind>");
        Result();
        return js.Authenticated();
    }

    // The clock stands before the loop that refers to it, and both before the session. Members are
    // destroyed in reverse order, so the session goes before the loop and the loop before the
    // clock.
    ManualClock clock;
    MessageLoop loop{clock};
    TJabberSession js;
    TJabberProfile* profile = nullptr;
    FakeStream* stream = nullptr;
    bool failConnect = false;
    std::vector<std::string> events;
    std::vector<WideString> data;
};

} // namespace

TEST_F(JabberSessionTest, SendsTheStreamHeaderAndNumbersItsIds)
{
    js.Prefs().setString("locale", u"de");
    js.Connect();
    // A session that is already connecting refuses a second Connect() and leaves the first one
    // running.
    EXPECT_THROW(js.Connect(), Exception);
    stream->Event("connected");
    stream->Event("connected"); // only the first sends the header
    ASSERT_EQ(stream->sent.size(), 1u);
    // The comparison is literal, including the two blanks before xml:lang and the one before the
    // closing bracket.
    EXPECT_EQ(stream->sent[0], u"<stream:stream to=\"kelvo.test\" xmlns=\"jabber:client\" "
                               u"xmlns:stream=\"http://etherx.jabber.org/streams\"  xml:lang=\"de\" version=\"1.0\" >");
    // An id is "vx", the process id, an underscore and a counter: in process 812 the first two are
    // vx812_1 and vx812_2. The counter still stands at 1 here, so sending the header used no id.
    const WideString head = u"vx" + Utf8ToWide(std::to_string(::getpid())) + u"_";
    EXPECT_EQ(js.generateID(), head + u"1");
    EXPECT_EQ(js.generateID(), head + u"2");
}

TEST_F(JabberSessionTest, LogsInThroughTlsCompressionSaslBindAndSession)
{
    Open();
    EXPECT_EQ(Events(), std::vector<std::string>{"/session/connected"});
    EXPECT_EQ(js.StreamID(), u"abc");
    EXPECT_TRUE(js.isXMPP());

    // PLAIN is offered in the same features, but encryption comes first and no credentials are
    // sent yet.
    stream->Say(kTlsFeatures);
    EXPECT_EQ(LastSent(), u"<starttls xmlns=\"urn:ietf:params:xml:ns:xmpp-tls\"/>");
    // The switch to TLS and the new stream header both happen within this call.
    stream->Say(u"<proceed xmlns='urn:ietf:params:xml:ns:xmpp-tls'/>");
    EXPECT_TRUE(stream->tls);
    EXPECT_TRUE(js.SSLEnabled());
    // The new header has no language.
    EXPECT_EQ(LastSent().find(u"<stream:stream "), 0u);
    EXPECT_EQ(LastSent().find(u"xml:lang"), WideString::npos);

    stream->Say(kHeader1);
    stream->Say(kPlainFeatures);
    // The offer and the request use different namespaces, features/compress and protocol/compress.
    // Compression is asked for before authentication although mechanisms are offered too.
    EXPECT_EQ(LastSent(), u"<compress xmlns=\"http://jabber.org/protocol/compress\"><method>zlib</method></compress>");
    stream->Say(u"<compressed xmlns='http://jabber.org/protocol/compress'/>");
    EXPECT_TRUE(stream->compressed);
    EXPECT_TRUE(js.CompressionEnabled());
    EXPECT_EQ(LastSent().find(u"<stream:stream "), 0u);

    stream->Say(kHeader1);
    EXPECT_FALSE(stream->Connected());
    stream->Say(kPlainFeatures);
    // DIGEST-MD5 is preferred to PLAIN even under TLS.
    EXPECT_EQ(CreateTagFromXML(LastSent())->GetAttribute(u"mechanism"), u"DIGEST-MD5");
    EXPECT_TRUE(stream->Connected()); // from here on the reader posts its events
    // A refused login is reported but does not end the connection, which is why a second attempt
    // can follow on the same stream.
    stream->Say(u"<failure xmlns='urn:ietf:params:xml:ns:xmpp-sasl'><not-authorized/></failure>");
    EXPECT_EQ(Events("/session/error"), std::vector<std::string>{"/session/error/auth"});

    // A second attempt with PLAIN only.
    js.Prefs().setStringlist("sasl_disabled_mechanisms", {u"DIGEST-MD5"});
    // The disabled mechanisms take effect on this new attempt. It picks from the mechanisms the
    // server offered earlier, as no new features are sent.
    js.AuthAgent()->StartAuthentication();
    EXPECT_EQ(CreateTagFromXML(LastSent())->GetAttribute(u"mechanism"), u"PLAIN");
    stream->Say(u"<success xmlns='urn:ietf:params:xml:ns:xmpp-sasl'/>");
    ASSERT_TRUE(FinishLogin());
    // The server's bound address is taken.
    EXPECT_EQ(js.GetFullJid(), u"alice@kelvo.test/desk-1");
    EXPECT_EQ(Events().back(), "/session/authenticated");

    // The data listeners saw the exchange with the secret hidden.
    const auto plain = std::find_if(data.begin(), data.end(),
                                    [](const WideString& d) { return d.find(u"mechanism=\"PLAIN\"") != WideString::npos; });
    ASSERT_NE(plain, data.end());
    EXPECT_NE(plain->find(u">[redacted]</auth>"), WideString::npos);
    // The PLAIN secret is the address, the user name and the password separated by zero bytes: 16
    // + 1 + 5 + 1 + 6 = 29. The length is given explicitly because a string built from the literal
    // alone would stop at the first zero byte. No entry may hold the encoded form.
    for (const WideString& d : data)
        EXPECT_EQ(d.find(Utf8ToWide(Base64Encode(std::string("alice@kelvo.test\0alice\0secret", 29)))), WideString::npos);

    // Leaving: the unavailable presence, then the stream ends.
    js.Disconnect();
    EXPECT_EQ(Events().back(), "/session/disconnected");
    EXPECT_FALSE(js.GetActive());
    EXPECT_FALSE(js.Authenticated());
}

TEST_F(JabberSessionTest, RequiredTlsEndsTheLoginWhenItIsMissingOrFails)
{
    // Each script begins where the server has greeted or is about to, and ends at the point where
    // TLS turns out to be unavailable.
    struct Case {
        const char* name;
        std::function<void(FakeStream&)> script;
    };
    const Case cases[] = {
        {"not offered", [](FakeStream& t) { t.Say(kPlainFeatures); }},
        {"stream cannot switch",
         [](FakeStream& t) {
             // Set after connecting but before the features arrive, which is when the session asks
             // whether the stream can switch.
             t.tlsCapable = false;
             t.Say(kTlsFeatures);
         }},
        {"refused", [](FakeStream& t) {
             t.Say(kTlsFeatures);
             t.Say(u"<failure xmlns='urn:ietf:params:xml:ns:xmpp-tls'/>");
         }},
        {"handshake fails", [](FakeStream& t) {
             t.failTls = true;
             t.Say(kTlsFeatures);
             t.Say(u"<proceed xmlns='urn:ietf:params:xml:ns:xmpp-tls'/>");
         }},
        {"old server", [](FakeStream& t) { t.Say(u"<stream:stream from='kelvo.test' id='x'/>"); }},
    };
    for (const Case& c : cases) {
        events.clear();
        profile->ssl = ssl_only_tls;
        js.Connect();
        stream->Event("connected");
        // The old-server script sends its own header without a version, so the usual one must not
        // come first.
        if (std::string(c.name) != "old server")
            stream->Say(kHeader1);
        // Only stanzas sent after this point are searched, so the opening header is left out.
        const size_t sentBefore = stream->sent.size();
        // Kept to read the sent list after the session has ended, and read before the message loop
        // runs again.
        FakeStream* s = stream;
        c.script(*stream);
        // Every cause gives the same single error, followed by the disconnect as the last event.
        EXPECT_EQ(Events("/session/error"), std::vector<std::string>{"/session/error/tls"}) << c.name;
        EXPECT_EQ(Events().back(), "/session/disconnected") << c.name;
        EXPECT_FALSE(js.GetActive()) << c.name;
        // No authentication was tried.
        for (size_t i = sentBefore; i < s->sent.size(); ++i)
            EXPECT_EQ(s->sent[i].find(u"auth"), WideString::npos) << c.name;
        // Lets the loop finish with the old connection before the next case connects.
        loop.ProcessMessages();
    }
}

TEST_F(JabberSessionTest, AnOldServerGetsLegacyAuthenticationRightAfterItsHeader)
{
    // The zero-knowledge form, which no current server plays.
    profile->ssl = ssl_port;
    // The header has no version, so no features will follow and the session asks for the legacy
    // fields at once.
    Open(u"<stream:stream from='kelvo.test' id='s42'/>");
    EXPECT_FALSE(js.isXMPP());
    ASSERT_EQ(LastSentName(), u"iq");
    EXPECT_NE(LastSent().find(u"jabber:iq:auth"), WideString::npos);
    EXPECT_TRUE(stream->Connected());
    // The sequence and token fields make the session choose the hash form; the offered field set
    // has no password element.
    Result(u"<query xmlns='jabber:iq:auth'><username/><sequence>2</sequence><token>tok</token><hash/><resource/>"
           u"</query>");
    const WideString hash = CreateTagFromXML(LastSent())->QueryXPData(u"/iq/query/hash");
    // The password is hashed, the token is appended and the result hashed again, then hashed once
    // more for each count in sequence. With sequence 2 that makes 1 + 1 + 2 = 4 nested calls.
    EXPECT_EQ(hash, Sha1Hash(Sha1Hash(Sha1Hash(Sha1Hash(u"secret") + u"tok"))));
    // Redacted for the data listeners.
    EXPECT_NE(data.back().find(u"<hash>[redacted]</hash>"), WideString::npos);
    Result();
    EXPECT_TRUE(js.Authenticated());
    // Legacy authentication starts the session without a new stream or bind.
    EXPECT_EQ(Events().back(), "/session/authenticated");
}

TEST_F(JabberSessionTest, ACertificateFailureGoesOnOnlyWhenTheUserAcceptedExactlyThatCertificate)
{
    Open();
    // Must be set before the proceed, because EnableSSL reads it when the session switches.
    stream->certificateError = u"AA:BB";
    stream->Say(kTlsFeatures);
    stream->Say(u"<proceed xmlns='urn:ietf:params:xml:ns:xmpp-tls'/>");
    // Nothing has been accepted yet, so the failure ends the session with an ssl error, not a tls
    // error.
    EXPECT_EQ(Events("/session/error"), std::vector<std::string>{"/session/error/ssl"});
    EXPECT_FALSE(js.GetActive());
    loop.ProcessMessages();

    // Another certificate accepted, or this one for another server: refused still.
    js.AcceptCertificate(u"other.test", u"AA:BB");
    js.AcceptCertificate(u"kelvo.test", u"AA:CC");
    events.clear();
    Open();
    stream->certificateError = u"AA:BB";
    stream->Say(kTlsFeatures);
    stream->Say(u"<proceed xmlns='urn:ietf:params:xml:ns:xmpp-tls'/>");
    EXPECT_FALSE(js.GetActive());
    loop.ProcessMessages();

    // The server name is compared without regard to letter case, so "Kelvo.Test" covers the
    // profile's "kelvo.test".
    js.AcceptCertificate(u"Kelvo.Test", u"AA:BB");
    events.clear();
    Open();
    stream->certificateError = u"AA:BB";
    stream->Say(kTlsFeatures);
    stream->Say(u"<proceed xmlns='urn:ietf:params:xml:ns:xmpp-tls'/>");
    EXPECT_TRUE(js.GetActive());
    EXPECT_TRUE(Events("/session/error").empty());
    // The new stream header shows that the login went on after the accepted certificate.
    EXPECT_EQ(LastSent().find(u"<stream:stream "), 0u);
}

TEST_F(JabberSessionTest, EachLoginStepHasItsDeadlineAndALoggedInSessionNone)
{
    using Step = std::function<void()>;
    // The steps reach the stream through the fixture, so the same step works on the new stream of
    // each Connect().
    const Step connected = [this] { stream->Event("connected"); };
    // Where this leads depends on the profile: with ssl_tls the session sends starttls and waits
    // for the TLS answer, with ssl_port it goes straight to authentication.
    const Step features = [this] {
        stream->Say(kHeader1);
        stream->Say(kTlsFeatures);
    };
    const Step success = [this] {
        stream->Say(u"<success xmlns='urn:ietf:params:xml:ns:xmpp-sasl'/>");
        stream->Say(kHeader1);
        stream->Say(u"<stream:features><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'/></stream:features>");
    };
    // Answers only the bind, which leaves the session request open.
    const Step bound = [this] {
        Result(u"<bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'><jid>alice@kelvo.test/desk</jid></bind>");
    };
    // The steps the server answers, in time; then it answers no more.
    struct Case {
        const char* name;
        int ssl;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"connecting", ssl_tls, {}},
        {"header and features", ssl_tls, {connected}},
        {"TLS", ssl_tls, {connected, features}},
        {"authentication", ssl_port, {connected, features}},
        {"bind", ssl_port, {connected, features, success}},
        {"session", ssl_port, {connected, features, success, bound}},
    };
    // A preference of 0 means the default of 60 seconds, while 5 is used as it stands.
    for (const int preference : {0, 5}) {
        js.Prefs().setInt("login_timeout", preference);
        const auto deadline = std::chrono::seconds(preference > 0 ? preference : 60);
        for (const Case& c : cases) {
            events.clear();
            profile->ssl = c.ssl;
            js.Connect();
            for (const Step& step : c.steps) {
                // Each step arrives one second before its deadline. In the "session" case with 5
                // seconds, four steps take 4 * 4 = 16 seconds in all, so the login can only
                // survive if each step starts a new deadline.
                clock.Advance(deadline - 1s);
                loop.ProcessMessages();
                ASSERT_TRUE(js.GetActive()) << c.name;
                step();
            }
            // Tests both sides of the limit: with 60 seconds the session is still up after 59 and
            // gone after one more.
            clock.Advance(deadline - 1s);
            loop.ProcessMessages();
            EXPECT_TRUE(js.GetActive()) << c.name;
            clock.Advance(1s);
            loop.ProcessMessages();
            EXPECT_FALSE(js.GetActive()) << c.name;
            EXPECT_EQ(std::count(events.begin(), events.end(), "/session/commtimeout"), 1) << c.name;
            // Searches for the disconnect only from the timeout onward, so a disconnect reported
            // before it would not count.
            const auto timedOut = std::find(events.begin(), events.end(), "/session/commtimeout");
            EXPECT_NE(std::find(timedOut, events.end(), "/session/disconnected"), events.end()) << c.name;
            loop.ProcessMessages();
        }
    }

    // Logged in, a quiet server stays connected.
    profile->ssl = ssl_port;
    Open();
    stream->Say(kTlsFeatures);
    stream->Say(u"<success xmlns='urn:ietf:params:xml:ns:xmpp-sasl'/>");
    ASSERT_TRUE(FinishLogin());
    // The preference is still 5 seconds from the loop above, so an hour of silence would have
    // ended the session if a deadline were still running.
    clock.Advance(std::chrono::hours(1));
    loop.ProcessMessages();
    EXPECT_TRUE(js.GetActive());
}

TEST_F(JabberSessionTest, AStreamErrorIsReportedOnce)
{
    Open();
    stream->Say(u"<stream:error><conflict xmlns='urn:ietf:params:xml:ns:xmpp-streams'/></stream:error>");
    // The repeated error must not add a second event.
    stream->Say(u"<stream:error><conflict xmlns='urn:ietf:params:xml:ns:xmpp-streams'/></stream:error>");
    EXPECT_EQ(Events("/session/error"), std::vector<std::string>{"/session/error/stream"});
}

TEST_F(JabberSessionTest, NoCompressionOfferedGoesOnToAuthentication)
{
    profile->ssl = ssl_port;
    Open();
    // With TLS from the first byte no STARTTLS is tried, even when offered.
    stream->Say(kTlsFeatures);
    // The missing offer is reported as an error, but only as information: the login goes on with
    // PLAIN in the same step.
    EXPECT_EQ(Events("/session/error"), std::vector<std::string>{"/session/error/compression"});
    EXPECT_EQ(CreateTagFromXML(LastSent())->GetAttribute(u"mechanism"), u"PLAIN");
    stream->Say(u"<success xmlns='urn:ietf:params:xml:ns:xmpp-sasl'/>");
    // Features after authentication always lead to the bind.
    stream->Say(kHeader1);
    // These features do not offer a bind at all, and the session sends one all the same, with the
    // resource from the profile.
    stream->Say(kTlsFeatures);
    EXPECT_NE(LastSent().find(u"<bind xmlns=\"urn:ietf:params:xml:ns:xmpp-bind\"><resource>desk</resource></bind>"),
              WideString::npos);
    // A refused bind is an authentication error.
    const WideString id = CreateTagFromXML(LastSent())->GetAttribute(u"id");
    stream->Say(u"<iq type='error' id='" + id + u"'><error type='cancel'/></iq>");
    EXPECT_EQ(Events("/session/error").back(), "/session/error/auth");
}

TEST_F(JabberSessionTest, NoLoginOrRegistrationCrossesAPlainConnectionUnlessAllowed)
{
    // The event asks the user interface whether to register. The callback agrees at once by
    // calling CreateAccount(), so a registration would be seen in the sent list if the session got
    // that far.
    profile->NewAccount = true;
    js.RegisterCallback("/session/gui/inband-reg",
                        {[this](const std::string&, TXMLTag*) { js.CreateAccount(); }});
    const WideString legacy = u"<stream:stream from='kelvo.test' id='x'/>";
    // Runs all eight combinations of permission, purpose and server age. The offered mechanism is
    // DIGEST-MD5, so the rule also stops logins that would not send the password itself.
    for (const bool allowed : {false, true}) {
        js.Prefs().setBool("allow_plain_password", allowed);
        for (const bool registering : {false, true}) {
            for (const bool old : {false, true}) {
                const std::string name = std::string(allowed ? "allowed" : "not allowed") +
                                         (registering ? ", registering" : ", logging in") + (old ? ", old server" : "");
                events.clear();
                profile->NewAccount = registering;
                Open(old ? legacy : kHeader1);
                FakeStream* s = stream;
                if (!old)
                    stream->Say(u"<stream:features><mechanisms xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>"
                                u"<mechanism>DIGEST-MD5</mechanism></mechanisms>"
                                u"<register xmlns='http://jabber.org/features/iq-register'/></stream:features>");
                bool tried = false;
                // "<auth" finds a SASL login; "jabber:iq:" finds both legacy authentication and
                // in-band registration.
                for (const WideString& sent : s->sent)
                    tried |= sent.find(u"<auth") != WideString::npos || sent.find(u"jabber:iq:") != WideString::npos;
                EXPECT_EQ(tried, allowed) << name;
                if (allowed) {
                    EXPECT_TRUE(js.GetActive()) << name;
                    // An allowed session is still active here, and the Connect() in the next round
                    // would throw.
                    js.Disconnect();
                } else {
                    EXPECT_EQ(Events("/session/error").back(), "/session/error/tls") << name;
                    // When registration is not allowed, the user interface is not even asked.
                    EXPECT_TRUE(Events("/session/gui").empty()) << name;
                    EXPECT_FALSE(js.GetActive()) << name;
                }
                loop.ProcessMessages();
            }
        }
    }

    // A server without in-band registration.
    events.clear();
    // allow_plain_password is still true from the last round, so the session gets as far as
    // looking for the registration feature and reports that it is missing.
    profile->NewAccount = true;
    Open();
    stream->Say(u"<stream:features/>");
    EXPECT_EQ(Events("/session/gui"), std::vector<std::string>{"/session/gui/no-inband-reg"});
}

TEST_F(JabberSessionTest, BuildsTheOwnPresence)
{
    js.Prefs().setBool("client_caps", true);
    js.Prefs().setString("client_caps_uri", u"http://kelvo.test/caps");
    // GetExtList() gives access to the session's own list, so this assignment changes what the
    // presence will announce.
    js.GetExtList() = {u"voice", u"video"};
    profile->AvatarHash = u"h1";
    js.Presence_XML.push_back(u"<x xmlns=\"vcard-temp:x:update\"/>");
    // The listener gets the element before it is sent, so a child it adds goes out with the
    // presence.
    js.RegisterCallback("/session/before_presence",
                        {[](const std::string&, TXMLTag* tag) { tag->AddBasicTag(u"nick", u"Al"); }});
    Open();
    js.setPresence(u"away", u"out", -1);
    const auto p = CreateTagFromXML(LastSent());
    EXPECT_EQ(p->QueryXPData(u"/presence/show"), u"away");
    EXPECT_EQ(p->QueryXPData(u"/presence/status"), u"out");
    // The negative priority of -1 goes out as 0.
    EXPECT_EQ(p->QueryXPData(u"/presence/priority"), u"0");
    // The extension names are joined with a blank, in list order.
    EXPECT_EQ(p->QueryXPTag(u"/presence/c")->GetAttribute(u"ext"), u"voice video");
    EXPECT_EQ(p->QueryXPData(u"/presence/x[@xmlns=\"jabber:x:avatar\"]/hash"), u"h1");
    EXPECT_EQ(p->QueryXPData(u"/presence/nick"), u"Al");
    EXPECT_NE(p->QueryXPTag(u"/presence/x[@xmlns=\"vcard-temp:x:update\"]"), nullptr);
    EXPECT_EQ(Events().back(), "/session/presence");

    // Leaving drops show, status, priority and the avatar hash even though a status and a priority
    // are passed in; the type attribute alone carries the state.
    js.setPresence(u"unavailable", u"gone", 5);
    const auto u = CreateTagFromXML(LastSent());
    EXPECT_EQ(u->GetAttribute(u"type"), u"unavailable");
    EXPECT_FALSE(u->TagExists(u"show"));
    EXPECT_FALSE(u->TagExists(u"status"));
    EXPECT_FALSE(u->TagExists(u"priority"));
    EXPECT_EQ(u->QueryXPTag(u"/presence/x[@xmlns=\"jabber:x:avatar\"]"), nullptr);
}

TEST_F(JabberSessionTest, SendsNoEmptyAddressingAndChecksBlockedSenders)
{
    // Without a connected stream, sending throws and does not silently drop the stanza.
    EXPECT_THROW(js.SendTag(std::make_unique<TXMLTag>(u"message")), Exception);
    Open();
    auto m = std::make_unique<TXMLTag>(u"message");
    // Empty to, id and from attributes are removed before sending. Left in, an empty address would
    // reach the server as an address and not as a missing one.
    m->setAttribute(u"to", u"");
    m->setAttribute(u"id", u"");
    m->setAttribute(u"from", u"");
    m->AddBasicTag(u"body", u"x");
    js.SendTag(std::move(m));
    EXPECT_EQ(LastSent(), u"<message><body>x</body></message>");
    // SendElement takes the element by reference, not by ownership, and removes empty addressing
    // in the same way.
    TXMLTag iq(u"iq");
    iq.setAttribute(u"to", u"");
    js.SendElement(iq);
    EXPECT_EQ(LastSent(), u"<iq/>");

    js.Prefs().setStringlist("blockers", {u"troll@kelvo.test"});
    EXPECT_TRUE(js.IsBlocked(u"Troll@kelvo.test/x"));
    EXPECT_FALSE(js.IsBlocked(u"stranger@kelvo.test"));
    // The stranger is on no roster here, so this setting alone changes the answer from false to
    // true.
    js.Prefs().setBool("block_nonroster", true);
    EXPECT_TRUE(js.IsBlocked(u"stranger@kelvo.test"));
}

TEST_F(JabberSessionTest, PicksTheAgentByTheProfile)
{
    // A client certificate logs in through the standard agent (SASL EXTERNAL when offered).
    profile->SSL_Cert = "/tmp/client.pem";
    js.Connect();
    EXPECT_NE(js.AuthAgent(), nullptr);
    js.Disconnect();
    loop.ProcessMessages();

    profile->SSL_Cert.clear();
    profile->KerbAuth = true;
    try {
        // The exception is caught by hand because its text is checked too, which EXPECT_THROW
        // cannot do.
        js.Connect();
        FAIL() << "Kerberos has no agent";
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "No appropriate Auth Agent found.");
    }
    // The failed Connect() leaves the session inactive, so it could be started again.
    EXPECT_FALSE(js.GetActive());
}

TEST_F(JabberSessionTest, AConnectThatFailsLeavesNothingHalfBuilt)
{
    // The factory copies this flag to the stream, since Connect() runs before the test could reach
    // the new stream.
    failConnect = true;
    try {
        js.Connect();
        FAIL() << "the stream did not start";
    } catch (const Exception& e) {
        // The stream's own exception comes through with its text unchanged.
        EXPECT_STREQ(e.what(), "the reader thread could not start");
    }
    EXPECT_FALSE(js.GetActive());
    // The session has let go of the stream. The fixture's own pointer is not read again until
    // Open() has set a new one.
    EXPECT_EQ(js.Stream(), nullptr);
    js.Disconnect(); // nothing to end

    failConnect = false;
    events.clear();
    Open();
    EXPECT_TRUE(js.GetActive());
    // Exactly one event shows that the second attempt starts from a fresh state, with nothing left
    // over from the "connected" of the failed one.
    EXPECT_EQ(Events(), std::vector<std::string>{"/session/connected"});
    EXPECT_EQ(stream->sent.front().find(u"<stream:stream "), 0u);
}

TEST_F(JabberSessionTest, TheBoundAddressIsTakenAsItTravels)
{
    // The server binds the escaped name; the own bare address must stay that
    // form, or answers from it no longer count as our own.
    profile->setUsername(u"o'brien");
    profile->ssl = ssl_port;
    Open();
    stream->Say(kTlsFeatures);
    stream->Say(u"<success xmlns='urn:ietf:params:xml:ns:xmpp-sasl'/>");
    stream->Say(kHeader1);
    stream->Say(u"<stream:features><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'/></stream:features>");
    // In the C++ literal the doubled backslash is a single one. JID escaping writes the apostrophe
    // as \27, its hexadecimal code, so the address holds "o\27brien".
    Result(u"<bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'><jid>o\\27brien@kelvo.test/desk-1</jid></bind>");
    EXPECT_EQ(js.GetFullJid(), u"o\\27brien@kelvo.test/desk-1");
    // For display the name is unescaped again, while GetFullJid() keeps the form used on the wire.
    EXPECT_EQ(js.getDisplayUsername(), u"o'brien");
    // The session answer comes from the own bare address.
    const WideString id = CreateTagFromXML(LastSent())->GetAttribute(u"id");
    // Unlike the answers made by Result(), this one has a from attribute, so it is accepted only
    // if it equals the session's own bare address in escaped form.
    stream->Say(u"<iq type='result' from='o\\27brien@kelvo.test' id='" + id + u"'/>");
    EXPECT_EQ(Events().back(), "/session/authenticated");
}

TEST_F(JabberSessionTest, RefusedCompressionLetsTheLoginGoOnUncompressed)
{
    const WideString zlib = u"<compression xmlns='http://jabber.org/features/compress'><method>zlib</method></compression>";
    const WideString refusal = u"<failure xmlns='http://jabber.org/protocol/compress'><setup-failed/></failure>";
    // Covers both ways to fail: the server says no, or it agrees and the stream then cannot
    // switch. Both must end in the same state.
    for (const bool refused : {true, false}) {
        const char* name = refused ? "refused" : "switch failed";
        events.clear();
        profile->ssl = ssl_port;
        Open();
        // Before the login: authentication follows.
        stream->Say(u"<stream:features>" + zlib +
                    u"<mechanisms xmlns='urn:ietf:params:xml:ns:xmpp-sasl'><mechanism>PLAIN</mechanism></mechanisms>"
                    u"</stream:features>");
        ASSERT_EQ(LastSentName(), u"compress") << name;
        // Stays set for the rest of this connection, so the second attempt after the login fails
        // in the same way.
        stream->failCompression = !refused;
        stream->Say(refused ? refusal : u"<compressed xmlns='http://jabber.org/protocol/compress'/>");
        EXPECT_EQ(CreateTagFromXML(LastSent())->GetAttribute(u"mechanism"), u"PLAIN") << name;
        stream->Say(u"<success xmlns='urn:ietf:params:xml:ns:xmpp-sasl'/>");
        // After the login: the bind follows.
        stream->Say(kHeader1);
        // An earlier failure does not keep the session from asking again when the new stream
        // offers compression.
        stream->Say(u"<stream:features>" + zlib + u"<bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'/></stream:features>");
        ASSERT_EQ(LastSentName(), u"compress") << name;
        // While the compression answer is awaited the stream does not yet count as connected; it
        // does once the attempt has failed and the bind is sent.
        EXPECT_FALSE(stream->Connected());
        stream->Say(refused ? refusal : u"<compressed xmlns='http://jabber.org/protocol/compress'/>");
        EXPECT_TRUE(stream->Connected()) << name;
        ASSERT_NE(LastSent().find(u"<bind xmlns=\"urn:ietf:params:xml:ns:xmpp-bind\">"), WideString::npos) << name;
        Result(u"<bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'><jid>alice@kelvo.test/desk</jid></bind>");
        Result();
        EXPECT_EQ(Events().back(), "/session/authenticated") << name;
        EXPECT_FALSE(js.CompressionEnabled()) << name;
        // One error for the attempt before the login and one for the attempt after it.
        EXPECT_EQ(Events("/session/error/compression").size(), 2u) << name;
        js.Disconnect();
        loop.ProcessMessages();
    }
}
