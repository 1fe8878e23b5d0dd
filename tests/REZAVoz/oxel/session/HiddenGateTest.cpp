// The gate every outgoing stanza passes while the user has chosen to be
// hidden: what leaves, what is held back, and the server's own answer for a
// resource that is not there.
#include "REZAVoz/oxel/session/HiddenGate.h"
#include "REZAVoz/oxel/jid/JabberID.h"
#include "REZAVoz/oxel/prefs/PrefController.h"
#include "REZAVoz/oxel/session/JabberSession.h"
#include "REZAVoz/oxel/session/SubController.h"
#include "REZAVoz/oxel/signals/JabberIQ.h"
#include "REZAVoz/oxel/signals/JabberPres.h"
#include "REZAVoz/oxel/stream/XMLStream.h"
#include "REZAVoz/oxel/xml/XMLTag.h"
#include "platform/loop/MessageLoop.h"
#include "platform/loop/MessageTarget.h"
#include "platform/sys/ManualClock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

using namespace vx;

namespace {

struct Case {
    const char* rule;
    const char16_t* xml;
    THiddenVerdict verdict;
    bool byHand = false;
    bool serverHides = false;
    bool seenAvailable = false;
};

constexpr auto Pass = THiddenVerdict::Pass;
constexpr auto Hold = THiddenVerdict::Hold;
constexpr auto Absent = THiddenVerdict::AnswerAbsent;

} // namespace

TEST(HiddenGate, LetsOutOnlyWhatTheServerNeedsWhatTheUserChoseAndWhatTheUserDidByHand)
{
    const std::vector<WideString> shown = {u"walk@conference.kelvo.test"};
    const std::vector<WideString> peers = {u"carol@kelvo.test/call"};
    const std::vector<WideString> services = {u"conference.kelvo.test", u"pubsub.kelvo.test"};
    const Case cases[] = {
        // the server and the own account
        {"roster fetch", u"<iq type='get' id='1'><query xmlns='jabber:iq:roster'/></iq>", Pass},
        {"privacy list to the server", u"<iq type='set' id='2'><query xmlns='jabber:iq:privacy'/></iq>", Pass},
        {"the server's own query answered", u"<iq type='result' id='3' to='kelvo.test'/>", Pass},
        {"a service of the server", u"<iq type='get' id='4' to='conference.kelvo.test'><query xmlns='http://jabber.org/protocol/disco#info'/></iq>", Pass},
        {"the own other resource", u"<iq type='get' id='5' to='demo@kelvo.test/other'><ping xmlns='urn:xmpp:ping'/></iq>", Pass},
        {"a card its server answers", u"<iq type='get' id='6' to='bob@kelvo.test'><vCard xmlns='vcard-temp'/></iq>", Pass},
        {"stream negotiation", u"<starttls xmlns='urn:ietf:params:xml:ns:xmpp-tls'/>", Pass},
        // a name under the domain the server does not list is anyone's component
        {"an answer to a component the server does not list", u"<iq type='result' id='20' to='workgroup.kelvo.test'/>", Absent},
        {"a message to it", u"<message to='workgroup.kelvo.test'><body>x</body></message>", Hold},
        // presence
        {"leaving a login the contacts saw", u"<presence type='unavailable'/>", Pass, false, false, true},
        {"leaving a login hidden from its start", u"<presence type='unavailable'/>", Hold},
        {"leaving a login hidden from its start, the server hiding", u"<presence type='unavailable'/>", Hold, false, true},
        {"available before the server hides it", u"<presence><show>away</show></presence>", Hold},
        {"available once the server hides it", u"<presence/>", Pass, false, true},
        {"to a room joined by hand", u"<presence to='walk@conference.kelvo.test/demo'/>", Pass},
        {"leaving a room joined by hand", u"<presence type='unavailable' to='walk@conference.kelvo.test/demo'/>", Pass},
        {"to another room", u"<presence to='other@conference.kelvo.test/demo'/>", Hold},
        {"directed to a contact", u"<presence to='bob@kelvo.test'/>", Hold, false, true},
        {"directed unavailable to a contact", u"<presence type='unavailable' to='bob@kelvo.test'/>", Hold},
        {"subscription answered automatically", u"<presence type='subscribed' to='bob@kelvo.test'/>", Hold},
        {"subscription answered by the user", u"<presence type='subscribed' to='bob@kelvo.test'/>", Pass, true},
        // messages
        {"typed and sent", u"<message to='bob@kelvo.test/pc' type='chat'><body>hi</body></message>", Pass, true},
        {"a body not sent by hand", u"<message to='bob@kelvo.test' type='chat'><body>auto</body></message>", Hold},
        {"composing", u"<message to='bob@kelvo.test/pc'><x xmlns='jabber:x:event'><composing/><id/></x></message>", Hold},
        {"paused", u"<message to='bob@kelvo.test'><paused xmlns='http://jabber.org/protocol/chatstates'/></message>", Hold},
        {"a decline", u"<message to='room@conference.kelvo.test'><x xmlns='http://jabber.org/protocol/muc#user'><decline to='eve@kelvo.test'/></x></message>", Hold},
        {"an invitation by hand", u"<message to='walk@conference.kelvo.test'><x xmlns='http://jabber.org/protocol/muc#user'><invite to='bob@kelvo.test'/></x></message>", Pass, true},
        {"to the own account", u"<message to='demo@kelvo.test/other'><body>note</body></message>", Pass},
        // queries and answers
        {"disco to a contact's resource", u"<iq type='get' id='8' to='bob@kelvo.test/pc'><query xmlns='http://jabber.org/protocol/disco#info'/></iq>", Hold},
        {"a picture fetched from a contact", u"<iq type='set' id='9' to='bob@kelvo.test/pc'><jingle xmlns='urn:xmpp:jingle:1' action='session-request'/></iq>", Hold},
        {"a room occupant's card", u"<iq type='get' id='10' to='walk@conference.kelvo.test/rita'><vCard xmlns='vcard-temp'/></iq>", Hold},
        {"a file offered by hand", u"<iq type='set' id='11' to='bob@kelvo.test/pc'><si xmlns='http://jabber.org/protocol/si'/></iq>", Pass, true},
        {"a call the user started goes on", u"<iq type='set' id='12' to='carol@kelvo.test/call'><jingle xmlns='urn:xmpp:jingle:1' action='transport-info'/></iq>", Pass},
        {"its acknowledgements too", u"<iq type='result' id='13' to='carol@kelvo.test/call'/>", Pass},
        {"another resource of that peer is no exchange", u"<iq type='result' id='14' to='carol@kelvo.test/other'/>", Absent},
        {"an answer to a stranger", u"<iq type='result' id='15' to='eve@kelvo.test/spy'><query xmlns='jabber:iq:version'/></iq>", Absent},
        {"another error to a stranger", u"<iq type='error' id='16' to='eve@kelvo.test/spy'><error type='modify'><bad-request xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></iq>", Absent},
        // raw XML: held unless the user sent it by hand (a file's link, a
        // workgroup request, the console) or turned to that resource by hand
        {"a file's link sent by hand", u"<message to='bob@kelvo.test' type='chat'><body>f</body><html xmlns='http://jabber.org/protocol/xhtml-im'/></message>", Pass, true},
        {"a workgroup left by hand", u"<presence type='unavailable' to='support@workgroup.kelvo.test'/>", Pass, true},
        {"a workgroup presence not sent by hand", u"<presence to='support@workgroup.kelvo.test'/>", Hold, false, true},
        {"a query typed in the console", u"<iq type='get' id='18' to='bob@kelvo.test/pc'><query xmlns='jabber:iq:version'/></iq>", Pass, true},
        {"the user's information of a resource turned to by hand", u"<iq type='get' id='19' to='carol@kelvo.test/call'><query xmlns='jabber:iq:last'/></iq>", Pass},
        {"the absent answer itself", u"<iq type='error' id='17' to='eve@kelvo.test/spy'><error type='cancel'><service-unavailable xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></iq>", Pass},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        const std::unique_ptr<TXMLTag> tag = CreateTagFromXML(c.xml);
        ASSERT_TRUE(tag);
        THiddenScene scene{u"demo@kelvo.test/Kelvo", u"kelvo.test", services, c.serverHides, c.byHand, shown, peers, c.seenAvailable};
        const THiddenJudgement judged = JudgeWhileHidden(*tag, scene);
        EXPECT_EQ(judged.verdict, c.verdict);
        EXPECT_FALSE(judged.kind.empty());
    }
}

TEST(HiddenGate, TheAbsentAnswerEchoesTheQueryAsTheServerDoes)
{
    const std::unique_ptr<TXMLTag> query = CreateTagFromXML(
        u"<iq type='get' id='q1' from='eve@kelvo.test/spy' to='demo@kelvo.test/Kelvo'><query xmlns='jabber:iq:version'/></iq>");
    const TXMLTag answer = AbsentResourceAnswer(*query);
    EXPECT_EQ(answer.XML(),
              u"<iq id=\"q1\" to=\"eve@kelvo.test/spy\" type=\"error\"><query xmlns=\"jabber:iq:version\"/>"
              u"<error type=\"cancel\"><service-unavailable xmlns=\"urn:ietf:params:xml:ns:xmpp-stanzas\"/>"
              u"<text xml:lang=\"en\" xmlns=\"urn:ietf:params:xml:ns:xmpp-stanzas\">User session not found</text>"
              u"</error></iq>");
    EXPECT_TRUE(IsAbsentResourceAnswer(answer));
    // The own account and the server and the services it lists are not strangers.
    const std::vector<WideString> services = {u"pubsub.kelvo.test"};
    for (const char16_t* jid : {u"", u"kelvo.test", u"pubsub.kelvo.test", u"PubSub.kelvo.test", u"demo@kelvo.test",
                                u"DEMO@kelvo.test/x"})
        EXPECT_TRUE(IsServerOrSelf(jid, u"demo@kelvo.test/Kelvo", u"kelvo.test", services)) << WideToUtf8(jid);
    for (const char16_t* jid : {u"bob@kelvo.test", u"kelvo.test/res", u"xkelvo.test", u"room@conference.kelvo.test/nick",
                                u"workgroup.kelvo.test", u"pubsub.kelvo.test/x", u"a.pubsub.kelvo.test"})
        EXPECT_FALSE(IsServerOrSelf(jid, u"demo@kelvo.test/Kelvo", u"kelvo.test", services)) << WideToUtf8(jid);
}

TEST(HiddenGate, TheAbsentAnswerEchoesTheQueryAsItWasReceived)
{
    // As it came: attributes in their order, a character reference kept.
    const WideString source = u"<iq type='get' id='q2' from='eve@kelvo.test/spy' to='demo@kelvo.test/Kelvo'>"
                              u"<query xmlns='jabber:iq:version' zz='1' aa='&#x32;'><b y='1' x='2'/></query></iq>";
    const std::unique_ptr<TXMLTag> query = CreateTagFromXML(source);
    ASSERT_TRUE(query);
    EXPECT_EQ(AbsentResourceAnswer(*query, source).XML(),
              u"<iq id=\"q2\" to=\"eve@kelvo.test/spy\" type=\"error\">"
              u"<query xmlns='jabber:iq:version' zz='1' aa='&#x32;'><b y='1' x='2'/></query>"
              u"<error type=\"cancel\"><service-unavailable xmlns=\"urn:ietf:params:xml:ns:xmpp-stanzas\"/>"
              u"<text xml:lang=\"en\" xmlns=\"urn:ietf:params:xml:ns:xmpp-stanzas\">User session not found</text>"
              u"</error></iq>");
    // A quoted ">" in the start tag ends nothing; an empty query echoes nothing.
    const WideString quoted = u"<iq type='get' id='q3' from='eve@kelvo.test/spy' x='a>b'><ping xmlns='urn:xmpp:ping'/></iq>";
    EXPECT_NE(AbsentResourceAnswer(*CreateTagFromXML(quoted), quoted).XML().find(u"><ping xmlns='urn:xmpp:ping'/><error"),
              WideString::npos);
    const WideString empty = u"<iq type='set' id='q4' from='eve@kelvo.test/spy'/>";
    EXPECT_EQ(AbsentResourceAnswer(*CreateTagFromXML(empty), empty).XML().find(u"<iq id=\"q4\" to=\"eve@kelvo.test/spy\" type=\"error\"><error"), 0u);
}

// The server answers in the query's language, with its own words for it
// where it has them; a text whose end tags close nothing they opened is
// never echoed as text (it would end the stream that carries it).
TEST(HiddenGate, TheAbsentAnswerIsInTheQuerysLanguageAndEchoesOnlyWellNestedText)
{
    const WideString source = u"<iq type='get' id='f1' from='eve@kelvo.test/spy' xml:lang='fr'><ping xmlns='urn:xmpp:ping'/></iq>";
    const std::unique_ptr<TXMLTag> query = CreateTagFromXML(source);
    const std::unique_ptr<TXMLTag> servers = CreateTagFromXML(
        u"<error type='cancel'><service-unavailable xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/>"
        u"<text xml:lang='fr' xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'>Session utilisateur non trouv\u00e9e</text>"
        u"<text xml:lang='en' xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'>User session not found</text></error>");
    EXPECT_EQ(AbsentResourceAnswer(*query, source, servers.get()).XML(),
              u"<iq id=\"f1\" to=\"eve@kelvo.test/spy\" type=\"error\" xml:lang=\"fr\"><ping xmlns='urn:xmpp:ping'/>" +
                  servers->XML() + u"</iq>");
    // Without the server's words: its English ones, still in the query's language.
    EXPECT_EQ(AbsentResourceAnswer(*query, source).XML().find(u"<iq id=\"f1\" to=\"eve@kelvo.test/spy\" type=\"error\" xml:lang=\"fr\">"), 0u);
    // A request known only as a note and its text (read past for its depth).
    const std::unique_ptr<TXMLTag> note = CreateTagFromXML(u"<iq id='d1' from='eve@kelvo.test/spy' type='get' dropped='depth'/>");
    const WideString nested = u"<iq type='get' id='d1'><a><b><c/></b></a></iq>";
    EXPECT_NE(AbsentResourceAnswer(*note, nested).XML().find(u"><a><b><c/></b></a><error"), WideString::npos);
    for (const char16_t* broken : {u"<iq type='get' id='d1'><a><b></a></b></iq>", u"<iq type='get' id='d1'><a></iq>",
                                   u"<iq type='get' id='d1'></a><a></iq>", u"<iq type='get' id='d1'><a/></iq><x/>"}) {
        SCOPED_TRACE(WideToUtf8(broken));
        EXPECT_EQ(AbsentResourceAnswer(*note, broken).XML().find(u"<iq id=\"d1\" to=\"eve@kelvo.test/spy\" type=\"error\"><error"), 0u);
    }
}

namespace {

// A stream the test reads: every text the session writes.
class WrittenStream final : public TXMLStream {
public:
    WrittenStream() : TXMLStream(u"stream:stream") {}
    void Connect(const TConnectionSettings&) override { _active = true; }
    void Send(const WideString& xml) override { sent.push_back(xml); }
    void Disconnect() override { _active = false; }
    bool isSSLCapable() override { return false; }
    void EnableSSL() override {}
    void EnableCompression() override {}
    void Say(const WideString& xml) { DoCallbacks("xml", CreateTagFromXML(xml)); }
    void Event(const std::string& event) { DoCallbacks(event, nullptr); }
    std::vector<WideString> sent;
};

// demo@kelvo.test/Kelvo on a written stream, hidden, the server holding its
// presence back.
class HiddenSession : public testing::Test {
protected:
    HiddenSession()
    {
        js.streamFactory = [this](int) {
            auto s = std::make_unique<WrittenStream>();
            stream = s.get();
            return s;
        };
        TJabberProfile* profile = js.Prefs().CreateProfile(u"p");
        profile->setUsername(u"demo");
        profile->setServer(u"kelvo.test");
        profile->setResource(u"Kelvo");
        profile->setPassword(u"secret");
        js.ActivateProfile(0);
        js.Connect();
        stream->Event("connected");
        stream->Say(u"<stream:stream from='kelvo.test' id='abc' version='1.0'/>");
        js.ChooseHidden(true);
        js.SetServerHides(true);
        stream->sent.clear();
    }
    // What the element put on the wire; empty for nothing.
    WideString Written(const TXMLTag& tag)
    {
        stream->sent.clear();
        js.SendElement(tag);
        EXPECT_LE(stream->sent.size(), 1u);
        return stream->sent.empty() ? WideString() : stream->sent.back();
    }

    ManualClock clock;
    MessageLoop loop{clock};
    TJabberSession js;
    WrittenStream* stream = nullptr;
};

TJabberPres Presence(const WideString& to, const WideString& type, const WideString& show = {})
{
    // As the library builds its own: the fields, not the element's attributes.
    TJabberPres p;
    if (!to.empty())
        p.setToJid(TJabberID(to));
    p.PresType = type;
    p.Show = show;
    return p;
}

} // namespace

// Each class of element the program sends, judged by what its text says.
TEST_F(HiddenSession, WhatIsJudgedIsWhatIsWritten)
{
    struct Case {
        const char* rule;
        std::function<std::unique_ptr<TXMLTag>()> make;
        THiddenVerdict verdict;
    };
    const Case cases[] = {
        {"a subscription answered by a presence's fields",
         [] { return std::make_unique<TJabberPres>(Presence(u"rita@kelvo.test", u"subscribed")); }, Hold},
        {"an unsubscribe by its fields", [] { return std::make_unique<TJabberPres>(Presence(u"rita@kelvo.test", u"unsubscribe")); }, Hold},
        {"a presence directed by its fields", [] { return std::make_unique<TJabberPres>(Presence(u"rita@kelvo.test/spy", {})); }, Hold},
        {"the own presence by its fields", [] { return std::make_unique<TJabberPres>(Presence({}, {}, u"away")); }, Pass},
        {"a query to a resource", [this] {
             auto iq = std::make_unique<TJabberIQ>(js, 10, WideString(u"v1"));
             iq->iqType = u"get";
             iq->toJid = u"rita@kelvo.test/spy";
             iq->setNamespace(u"jabber:iq:version");
             iq->setAttribute(u"id", u"v1");
             iq->setAttribute(u"type", u"get");
             iq->setAttribute(u"to", u"rita@kelvo.test/spy");
             return iq;
         }, Hold},
        {"an element's answer to a stranger", [] {
             return CreateTagFromXML(u"<iq type='result' id='r1' to='eve@kelvo.test/spy'><query xmlns='jabber:iq:version'/></iq>");
         }, THiddenVerdict::AnswerAbsent},
        {"a chat state", [] {
             return CreateTagFromXML(u"<message to='rita@kelvo.test/spy'><paused xmlns='http://jabber.org/protocol/chatstates'/></message>");
         }, Hold},
        {"an element whose text is two stanzas", [] {
             auto own = std::make_unique<TXMLTag>(u"presence");
             own->addInsertedXML(u"</presence><presence to='rita@kelvo.test' type='subscribed'>");
             return own;
         }, Hold},
        {"a query to the server", [] {
             return CreateTagFromXML(u"<iq type='get' id='s1' to='kelvo.test'><query xmlns='http://jabber.org/protocol/disco#items'/></iq>");
         }, Pass},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        const std::unique_ptr<TXMLTag> tag = c.make();
        const WideString wire = Written(*tag);
        switch (c.verdict) {
        case THiddenVerdict::Pass:
            EXPECT_EQ(wire, tag->XML());
            break;
        case THiddenVerdict::Hold:
            EXPECT_EQ(wire, u"") << WideToUtf8(tag->XML());
            break;
        case THiddenVerdict::AnswerAbsent:
            ASSERT_TRUE(CreateTagFromXML(wire));
            EXPECT_TRUE(IsAbsentResourceAnswer(*CreateTagFromXML(wire))) << WideToUtf8(wire);
            break;
        }
    }
}

namespace {

// "to type" of each stanza written.
std::vector<WideString> Addressed(const std::vector<WideString>& sent)
{
    std::vector<WideString> out;
    for (const WideString& xml : sent) {
        const auto tag = CreateTagFromXML(xml);
        out.push_back(tag ? tag->GetAttribute(u"to") + u" " + tag->GetAttribute(u"type") : u"?" + xml);
    }
    return out;
}

} // namespace

// Subscriptions answered by the rules wait, while hidden, until the server
// confirms that the user is shown: a refusal to show leaves them waiting.
TEST_F(HiddenSession, AutomaticSubscriptionAnswersWaitUntilTheServerShowsTheUser)
{
    js.setAuthenticated(true, nullptr, false);
    TSubController rules(js);
    js.Prefs().setInt("s10n_auto_accept", s10n_auto_all);
    stream->sent.clear();
    stream->Say(u"<presence from='rita@kelvo.test/spy' type='subscribe'/>");
    stream->Say(u"<presence from='rita@kelvo.test/spy' type='subscribe'/>");
    js.Prefs().setInt("s10n_auto_accept", s10n_auto_deny_all);
    stream->Say(u"<presence from='eve@kelvo.test/spy' type='subscribe'/>");
    EXPECT_TRUE(stream->sent.empty()) << WideToUtf8(stream->sent.front());
    // Shown by choice, and the server refuses: hidden again, nothing left.
    js.ChooseHidden(false);
    js.ChooseHidden(true);
    EXPECT_TRUE(stream->sent.empty()) << WideToUtf8(stream->sent.front());
    js.ChooseHidden(false);
    EXPECT_TRUE(stream->sent.empty()) << WideToUtf8(stream->sent.front());
    // Decided again with the rules as they are now: both refused.
    js.SetServerHides(false);
    EXPECT_EQ(Addressed(stream->sent), (std::vector<WideString>{u"rita@kelvo.test unsubscribed", u"eve@kelvo.test unsubscribed"}));
}

// What a login held is that login's: a request withdrawn or a contact
// removed meanwhile gets nothing, and nothing of it leaves from the next login.
TEST_F(HiddenSession, HeldAnswersAreTheLoginsPendingDecisions)
{
    const struct {
        const char* rule;
        const char16_t* meanwhile; // from the server while hidden
        bool relogin;              // the login ends, another account logs in shown
        std::vector<WideString> answers;
    } cases[] = {
        {"shown again", nullptr, false, {u"rita@kelvo.test subscribed"}},
        {"the request withdrawn", u"<presence from='rita@kelvo.test/spy' type='unsubscribe'/>", false, {}},
        {"the contact removed",
         u"<iq type='set' id='push1'><query xmlns='jabber:iq:roster'><item jid='rita@kelvo.test' "
         u"subscription='remove'/></query></iq>",
         false, {}},
        {"a stranger's removal push", u"<iq type='set' id='push2' from='eve@kelvo.test/spy'><query "
                                      u"xmlns='jabber:iq:roster'><item jid='rita@kelvo.test' subscription='remove'/></query></iq>",
         false, {u"rita@kelvo.test subscribed"}},
        {"another account's login", nullptr, true, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rule);
        js.ChooseHidden(true);
        js.SetServerHides(true);
        js.setAuthenticated(true, nullptr, false);
        auto rules = std::make_unique<TSubController>(js);
        js.Prefs().setInt("s10n_auto_accept", s10n_auto_all);
        stream->Say(u"<presence from='rita@kelvo.test/spy' type='subscribe'/>");
        if (c.meanwhile)
            stream->Say(c.meanwhile);
        if (c.relogin) {
            stream->Event("disconnected");
            js.Prefs().Profile(0)->setUsername(u"bob");
            js.Connect();
            stream->Event("connected");
            stream->Say(u"<stream:stream from='kelvo.test' id='abd' version='1.0'/>");
            js.setAuthenticated(true, nullptr, false);
        }
        stream->sent.clear();
        js.ChooseHidden(false);
        js.SetServerHides(false);
        std::vector<WideString> answers;
        for (const WideString& a : Addressed(stream->sent))
            if (a.ends_with(u" subscribed"))
                answers.push_back(a);
        EXPECT_EQ(answers, c.answers);
        rules.reset();
        if (c.relogin) {
            stream->Event("disconnected");
            js.Prefs().Profile(0)->setUsername(u"demo");
            js.Connect();
            stream->Event("connected");
            stream->Say(u"<stream:stream from='kelvo.test' id='abe' version='1.0'/>");
        }
    }
}

// The answers the session and its stream make themselves pass the gate too:
// a request read past, and one nobody handles from a sender that gets
// nothing of ours, get what the server sends for a resource that is not there.
TEST_F(HiddenSession, TheStreamsAndTheSessionsOwnAnswersPassTheGate)
{
    const auto absent = [&](const char* what) {
        SCOPED_TRACE(what);
        ASSERT_EQ(stream->sent.size(), 1u);
        const auto answer = CreateTagFromXML(stream->sent.back());
        ASSERT_TRUE(answer);
        EXPECT_TRUE(IsAbsentResourceAnswer(*answer)) << WideToUtf8(stream->sent.back());
        EXPECT_NE(stream->sent.back().find(u"User session not found"), WideString::npos);
        stream->sent.clear();
    };
    stream->AnswerDropped(*CreateTagFromXML(u"<iq id='d1' from='eve@kelvo.test/spy' type='get' dropped='depth'/>"));
    absent("a request read past, from a stranger");
    // Visible: the stream's own refusal.
    js.ChooseHidden(false);
    stream->AnswerDropped(*CreateTagFromXML(u"<iq id='d2' from='eve@kelvo.test/spy' type='get' dropped='size'/>"));
    ASSERT_EQ(stream->sent.size(), 1u);
    EXPECT_NE(stream->sent.back().find(u"policy-violation"), WideString::npos);
    stream->sent.clear();
    // A ping nobody handles, from one that gets nothing of ours.
    js.Withholds = [](const WideString& jid) { return jid == u"mallory@kelvo.test/x"; };
    stream->Say(u"<iq type='get' id='p1' from='mallory@kelvo.test/x'><ping xmlns='urn:xmpp:ping'/></iq>");
    absent("a ping from a withheld sender");
    stream->Say(u"<iq type='get' id='p2' from='bob@kelvo.test/x'><ping xmlns='urn:xmpp:ping'/></iq>");
    ASSERT_EQ(stream->sent.size(), 1u);
    EXPECT_EQ(stream->sent.back().find(u"User session not found"), WideString::npos);
}

// The server's words for a query's language are asked of the server once,
// for a resource of the own account that is not there; the answers in that
// language wait for them. What the server does not word so leaves English.
TEST_F(HiddenSession, TheAbsentAnswerTakesTheServersWordsForTheQuerysLanguage)
{
    const auto query = [&](const char* id, const char* lang) {
        stream->Say(Utf8ToWide(std::string("<iq type='get' id='") + id + "' from='eve@kelvo.test/spy' xml:lang='" + lang +
                               "'><ping xmlns='urn:xmpp:ping'/></iq>"));
    };
    query("q1", "fr");
    query("q2", "fr");
    ASSERT_EQ(stream->sent.size(), 1u);
    const std::unique_ptr<TXMLTag> question = CreateTagFromXML(stream->sent.back());
    ASSERT_TRUE(question);
    const TJabberID asked(question->GetAttribute(u"to"));
    EXPECT_EQ(asked.jid(), u"demo@kelvo.test");
    EXPECT_NE(asked.resource(), u"Kelvo");
    EXPECT_EQ(question->GetAttribute(u"xml:lang"), u"fr");
    stream->sent.clear();
    const WideString words = u"<error type='cancel'><service-unavailable xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/>"
                             u"<text xml:lang='fr' xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'>Session utilisateur non "
                             u"trouv\u00e9e</text><text xml:lang='en' xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'>User "
                             u"session not found</text></error>";
    // Another's answer with that id is not the server's.
    stream->Say(u"<iq type='error' id='" + question->GetAttribute(u"id") + u"' from='eve@kelvo.test/spy'>" + words + u"</iq>");
    EXPECT_TRUE(stream->sent.empty());
    stream->Say(u"<iq type='error' id='" + question->GetAttribute(u"id") + u"' from='" + asked.full() + u"'>" + words + u"</iq>");
    query("q3", "fr");
    ASSERT_EQ(stream->sent.size(), 3u);
    for (const WideString& xml : stream->sent) {
        const std::unique_ptr<TXMLTag> answer = CreateTagFromXML(xml);
        ASSERT_TRUE(answer);
        EXPECT_TRUE(IsAbsentResourceAnswer(*answer));
        EXPECT_EQ(answer->GetAttribute(u"xml:lang"), u"fr");
        EXPECT_EQ(answer->GetFirstTag(u"error")->XML(), CreateTagFromXML(words)->XML());
    }
    stream->sent.clear();
    // A language the server answers otherwise: English.
    query("q4", "xx");
    ASSERT_EQ(stream->sent.size(), 1u);
    const std::unique_ptr<TXMLTag> second = CreateTagFromXML(stream->sent.back());
    stream->sent.clear();
    stream->Say(u"<iq type='result' id='" + second->GetAttribute(u"id") + u"' from='" + second->GetAttribute(u"to") + u"'/>");
    ASSERT_EQ(stream->sent.size(), 1u);
    EXPECT_NE(stream->sent.back().find(u"<text xml:lang=\"en\" xmlns=\"urn:ietf:params:xml:ns:xmpp-stanzas\">User session not found</text>"),
              WideString::npos);
    EXPECT_NE(stream->sent.back().find(u"xml:lang=\"xx\""), WideString::npos);
    stream->sent.clear();
    // A "language" no tag can be is not asked about: answered at once.
    query("q5", std::string(65, 'a').c_str());
    ASSERT_EQ(stream->sent.size(), 1u);
    const std::unique_ptr<TXMLTag> at = CreateTagFromXML(stream->sent.back());
    ASSERT_TRUE(at);
    EXPECT_TRUE(IsAbsentResourceAnswer(*at)) << WideToUtf8(stream->sent.back());
}

// A server that never answers the question about its words keeps no
// answer waiting past a few seconds: they go out in English, and the next
// query in that language asks again.
TEST_F(HiddenSession, AnUnansweredQuestionLetsItsAnswersGoInEnglish)
{
    const auto query = [&](const char* id) {
        stream->Say(Utf8ToWide(std::string("<iq type='get' id='") + id +
                               "' from='eve@kelvo.test/spy' xml:lang='de'><ping xmlns='urn:xmpp:ping'/></iq>"));
    };
    query("g1");
    query("g2");
    ASSERT_EQ(stream->sent.size(), 1u);
    const std::unique_ptr<TXMLTag> question = CreateTagFromXML(stream->sent.back());
    ASSERT_TRUE(question);
    stream->sent.clear();
    for (int second = 0; second < 4; ++second) {
        clock.Advance(std::chrono::seconds(1));
        loop.ProcessMessages();
    }
    EXPECT_TRUE(stream->sent.empty()) << "answered before the server had its time";
    for (int second = 0; second < 2; ++second) {
        clock.Advance(std::chrono::seconds(1));
        loop.ProcessMessages();
    }
    ASSERT_EQ(stream->sent.size(), 2u);
    for (const WideString& xml : stream->sent) {
        const std::unique_ptr<TXMLTag> answer = CreateTagFromXML(xml);
        ASSERT_TRUE(answer);
        EXPECT_TRUE(IsAbsentResourceAnswer(*answer));
        EXPECT_EQ(answer->GetAttribute(u"xml:lang"), u"de");
        EXPECT_NE(xml.find(u">User session not found</text>"), WideString::npos) << WideToUtf8(xml);
    }
    stream->sent.clear();
    // Its late answer is no longer taken for one.
    stream->Say(u"<iq type='result' id='" + question->GetAttribute(u"id") + u"' from='" +
                question->GetAttribute(u"to") + u"'/>");
    EXPECT_TRUE(stream->sent.empty());
    query("g3");
    ASSERT_EQ(stream->sent.size(), 1u);
    EXPECT_NE(stream->sent.back().find(u"urn:xmpp:ping"), WideString::npos);
    EXPECT_EQ(CreateTagFromXML(stream->sent.back())->GetAttribute(u"to"), question->GetAttribute(u"to"));
}

// The server's push of a changed privacy list is acknowledged with a result,
// hidden or not (hiding itself makes the server push the list); the same
// from anyone else is no push.
TEST_F(HiddenSession, APrivacyListPushIsAcknowledged)
{
    for (const bool hidden : {true, false}) {
        SCOPED_TRACE(hidden ? "hidden" : "shown");
        js.ChooseHidden(hidden);
        stream->sent.clear();
        for (const char16_t* from : {u" from='demo@kelvo.test'", u""}) {
            stream->Say(u"<iq type='set' id='push1'" + WideString(from) +
                        u"><query xmlns='jabber:iq:privacy'><list name='invisible'/></query></iq>");
            ASSERT_EQ(stream->sent.size(), 1u);
            const std::unique_ptr<TXMLTag> reply = CreateTagFromXML(stream->sent.back());
            ASSERT_TRUE(reply);
            EXPECT_EQ(reply->GetAttribute(u"type"), u"result") << WideToUtf8(stream->sent.back());
            EXPECT_EQ(reply->GetAttribute(u"id"), u"push1");
            EXPECT_FALSE(reply->TagExists(u"error"));
            stream->sent.clear();
        }
        stream->Say(u"<iq type='set' id='push2' from='eve@kelvo.test/spy'><query xmlns='jabber:iq:privacy'><list "
                    u"name='invisible'/></query></iq>");
        ASSERT_EQ(stream->sent.size(), 1u);
        EXPECT_NE(stream->sent.back().find(u"type=\"error\""), WideString::npos) << WideToUtf8(stream->sent.back());
    }
}

// A bare address is answered by its own server: the account's server for a
// contact there, the peer's own for another domain, which is no server of
// ours; a listed service answers for its users itself, and a name under the
// domain that the server did not list is anyone's.
TEST(HiddenGate, ABareAddressIsTheServersOnlyWhenTheServerAnswersForIt)
{
    const WideString services[] = {u"spy.kelvo.test"};
    const struct {
        const char16_t* to;
        TAddressKind kind;
        THiddenVerdict verdict; // of a card asked for of it
        bool byHand = false;
    } cases[] = {
        {u"bob@kelvo.test", TAddressKind::AccountUser, Pass},
        {u"far@other.test", TAddressKind::Unknown, Hold},
        {u"other.test", TAddressKind::Unknown, Hold},
        {u"far@other.test", TAddressKind::Unknown, Pass, true},
        {u"w@spy.kelvo.test", TAddressKind::ServiceUser, Hold},
        {u"spy.kelvo.test", TAddressKind::Service, Pass},
        {u"eve@evil.kelvo.test", TAddressKind::Unknown, Hold},
        {u"evil.kelvo.test", TAddressKind::Unknown, Hold},
        {u"kelvo.test", TAddressKind::Server, Pass},
        {u"kelvo.test/r", TAddressKind::Unknown, Hold},
        {u"demo@kelvo.test/phone", TAddressKind::OwnAccount, Pass},
        {u"DEMO@Kelvo.Test", TAddressKind::OwnAccount, Pass},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(WideToUtf8(c.to));
        EXPECT_EQ(ClassifyAddress(c.to, u"demo@kelvo.test/Kelvo", u"kelvo.test", services), c.kind);
        const std::unique_ptr<TXMLTag> tag = CreateTagFromXML(u"<iq type='get' id='1' to='" + WideString(c.to) +
                                                              u"'><vCard xmlns='vcard-temp'/></iq>");
        ASSERT_TRUE(tag);
        const THiddenScene scene{u"demo@kelvo.test/Kelvo", u"kelvo.test", services, true, c.byHand, {}, {}, true};
        EXPECT_EQ(JudgeWhileHidden(*tag, scene).verdict, c.verdict);
    }
}

// What the program would ask of itself while hidden (a card, a picture):
// only what the server answers for.
TEST_F(HiddenSession, OnlyWhatTheServerAnswersForIsAskedOfItself)
{
    // The server lists its services when the session starts.
    stream->sent.clear();
    js.setAuthenticated(true, nullptr, false);
    WideString asked;
    for (const WideString& xml : stream->sent)
        if (xml.find(u"disco#items") != WideString::npos)
            asked = CreateTagFromXML(xml)->GetAttribute(u"id");
    ASSERT_FALSE(asked.empty());
    stream->Say(u"<iq type='result' id='" + asked + u"' from='kelvo.test'><query "
                u"xmlns='http://jabber.org/protocol/disco#items'><item jid='spy.kelvo.test'/></query></iq>");
    ASSERT_EQ(js.ServerServices(), std::vector<WideString>{u"spy.kelvo.test"});
    const struct {
        const char16_t* jid;
        bool held;
    } cases[] = {
        {u"bob@kelvo.test", false},  {u"bob@kelvo.test/pc", true},   {u"w@spy.kelvo.test", true},
        {u"spy.kelvo.test", false},  {u"eve@evil.kelvo.test", true}, {u"far@other.test", true},
        {u"demo@kelvo.test", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(js.AutomaticHeldFor(c.jid), c.held) << WideToUtf8(c.jid);
}

// The user's mark covers the act's own stanzas, not what a loop inside the
// act delivers meanwhile (an answer awaited, the host's own nested loop): a
// rule's answer or a stranger's card asked for there is the program's.
TEST_F(HiddenSession, ALoopInsideTheUsersActLendsTheMarkToNothingItDelivers)
{
    const std::unique_ptr<TXMLTag> subscribed =
        CreateTagFromXML(u"<presence to='x@kelvo.test' type='subscribed'/>");
    const std::unique_ptr<TXMLTag> card =
        CreateTagFromXML(u"<iq type='get' id='c1' to='stranger@other.test'><vCard xmlns='vcard-temp'/></iq>");
    struct Nested {
        const char* loop;
        std::function<void(bool& delivered)> run;
    } loops[] = {
        {"a pump awaiting an answer",
         [this](bool& delivered) { loop.PumpUntil([&] { return delivered; }, std::chrono::seconds(1)); }},
        {"the host's own nested loop", [this](bool&) { loop.ProcessMessages(); }},
    };
    for (const Nested& nested : loops) {
        SCOPED_TRACE(nested.loop);
        stream->sent.clear();
        bool delivered = false;
        bool cardHeld = false;
        MessageTarget meanwhile([&](UINT, WPARAM, LPARAM) -> LRESULT {
            cardHeld = js.AutomaticHeldFor(u"stranger@other.test");
            js.SendElement(*subscribed);
            js.SendElement(*card);
            delivered = true;
            return 0;
        });
        const TJabberSession::TByHand hand(js);
        loop.Post(meanwhile.Handle(), 0x0400, 0, 0);
        nested.run(delivered);
        ASSERT_TRUE(delivered);
        EXPECT_TRUE(cardHeld);
        EXPECT_TRUE(stream->sent.empty()) << WideToUtf8(stream->sent.front());
        // The act itself, once its loop returned, still sends as the user.
        EXPECT_FALSE(js.AutomaticHeldFor(u"stranger@other.test"));
        EXPECT_EQ(Written(*subscribed), subscribed->XML());
    }
}

// Which names under the domain are the server's services is the server's
// own answer: what is sent to one before its list came waits for the list,
// then goes or stays as the list says (a service asked at once as the
// login starts, while the list is on its way).
TEST_F(HiddenSession, WhatHangsOnTheServersListWaitsForIt)
{
    const struct {
        const char* rule;
        const char16_t* answer; // to the question for the list
        std::vector<WideString> left;
    } cases[] = {
        {"listed", u"<query xmlns='http://jabber.org/protocol/disco#items'><item jid='conference.kelvo.test'/></query>",
         {u"conference.kelvo.test get"}},
        {"not listed", u"<query xmlns='http://jabber.org/protocol/disco#items'><item jid='pubsub.kelvo.test'/></query>", {}},
    };
    const std::unique_ptr<TXMLTag> info = CreateTagFromXML(
        u"<iq type='get' id='i1' to='conference.kelvo.test'><query xmlns='http://jabber.org/protocol/disco#info'/></iq>");
    const std::unique_ptr<TXMLTag> other = CreateTagFromXML(
        u"<iq type='get' id='i2' to='bob@other.test/pc'><query xmlns='http://jabber.org/protocol/disco#info'/></iq>");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rule);
        stream->sent.clear();
        js.setAuthenticated(true, nullptr, false);
        WideString asked;
        for (const WideString& xml : stream->sent)
            if (xml.find(u"disco#items") != WideString::npos)
                asked = CreateTagFromXML(xml)->GetAttribute(u"id");
        ASSERT_FALSE(asked.empty());
        EXPECT_EQ(Written(*info), u"");
        EXPECT_EQ(Written(*other), u"");
        stream->sent.clear();
        stream->Say(u"<iq type='result' id='" + asked + u"' from='kelvo.test'>" + c.answer + u"</iq>");
        EXPECT_EQ(Addressed(stream->sent), c.left);
    }
}

// A stanza is judged as XML reads it, by namespace and local name: a prefix
// bound to the client namespace makes no IQ, message or presence anything
// else, and an element of another namespace named like one is none.
TEST(HiddenGate, APrefixedStanzaIsJudgedByItsNamespaceAndLocalName)
{
    const Case cases[] = {
        {"a prefixed query to a stranger", u"<cl:iq xmlns:cl='jabber:client' type='get' id='p1' to='eve@other.test/r'><v:query xmlns:v='jabber:iq:version'/></cl:iq>", Hold},
        {"a prefixed answer to a stranger", u"<cl:iq xmlns:cl='jabber:client' type='result' id='p2' to='eve@kelvo.test/spy'/>", Absent},
        {"a prefixed message", u"<cl:message xmlns:cl='jabber:client' to='bob@kelvo.test' type='chat'><cl:body>x</cl:body></cl:message>", Hold},
        {"a prefixed subscription answer", u"<cl:presence xmlns:cl='jabber:client' to='bob@kelvo.test' type='subscribed'/>", Hold},
        {"a prefixed chat state", u"<message to='bob@kelvo.test'><c:paused xmlns:c='http://jabber.org/protocol/chatstates'/></message>", Hold},
        {"a prefixed query to the server", u"<cl:iq xmlns:cl='jabber:client' type='get' id='p3' to='kelvo.test'><query xmlns='urn:xmpp:ping'/></cl:iq>", Pass},
        {"a prefixed message typed by hand", u"<cl:message xmlns:cl='jabber:client' to='bob@kelvo.test'><cl:body>x</cl:body></cl:message>", Pass, true},
        {"a prefix declared nowhere", u"<cl:iq type='get' id='p4' to='kelvo.test'/>", Hold},
        {"another namespace named as an IQ", u"<iq xmlns='urn:kelvo:other' type='get' id='p5' to='kelvo.test'/>", Hold},
        {"a prefix of another namespace", u"<o:iq xmlns:o='urn:kelvo:other' type='get' id='p6' to='kelvo.test'/>", Hold},
    };
    const std::vector<WideString> services = {u"conference.kelvo.test"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        const std::unique_ptr<TXMLTag> tag = CreateTagFromXML(c.xml);
        ASSERT_TRUE(tag);
        const THiddenScene scene{u"demo@kelvo.test/Kelvo", u"kelvo.test", services, true, c.byHand, {}, {}, true};
        EXPECT_EQ(JudgeWhileHidden(*tag, scene).verdict, c.verdict);
    }
}

// While hidden, text handed over to send as it is (a console, a plugin)
// changes no privacy list, by hand or not; the library's own requests go
// on, and whether the server hides the user follows the active list it
// confirmed.
TEST_F(HiddenSession, ARawPrivacyChangeIsHeldAndTheServersActiveListIsFollowed)
{
    const struct {
        const char* rule;
        const char16_t* xml;
        bool leaves;
    } raws[] = {
        {"the active list declined", u"<iq type='set' id='r1'><query xmlns='jabber:iq:privacy'><active/></query></iq>", false},
        {"another made active", u"<iq type='set' id='r2'><query xmlns='jabber:iq:privacy'><active name='x'/></query></iq>", false},
        {"the hiding list rewritten", u"<iq type='set' id='r3'><query xmlns='jabber:iq:privacy'><list name='invisible'><item action='allow' order='1'/></list></query></iq>", false},
        {"a default list", u"<iq type='set' id='r4'><query xmlns='jabber:iq:privacy'><default name='x'/></query></iq>", false},
        {"prefixed", u"<iq type='set' id='r5'><p:query xmlns:p='jabber:iq:privacy'><p:active/></p:query></iq>", false},
        {"the lists read", u"<iq type='get' id='r6'><query xmlns='jabber:iq:privacy'/></iq>", true},
    };
    for (const bool byHand : {false, true}) {
        for (const auto& raw : raws) {
            SCOPED_TRACE(std::string(raw.rule) + (byHand ? ", by hand" : ""));
            const std::unique_ptr<TXMLTag> tag = CreateTagFromXML(raw.xml);
            ASSERT_TRUE(tag);
            std::optional<TJabberSession::TByHand> hand;
            if (byHand)
                hand.emplace(js);
            stream->sent.clear();
            js.SendRaw(*tag);
            EXPECT_EQ(stream->sent.size(), raw.leaves ? 1u : 0u);
        }
    }
    const std::unique_ptr<TXMLTag> own = CreateTagFromXML(u"<presence/>");
    for (const char16_t* list : {u"other", u"invisible"}) {
        SCOPED_TRACE(WideToUtf8(list));
        const std::unique_ptr<TXMLTag> active = CreateTagFromXML(
            u"<iq type='set' id='a-" + WideString(list) + u"'><query xmlns='jabber:iq:privacy'><active name='" + list +
            u"'/></query></iq>");
        EXPECT_EQ(Written(*active), active->XML());
        stream->Say(u"<iq type='result' id='a-" + WideString(list) + u"'/>");
        const bool hides = WideString(list) == u"invisible";
        EXPECT_EQ(js.ServerHides(), hides);
        EXPECT_EQ(Written(*own).empty(), !hides);
    }
}
