// The gate every outgoing stanza passes while the user has chosen to be
// hidden: what leaves, what is held back, and the server's own answer for a
// resource that is not there.
#include "REZAVoz/oxel/session/HiddenGate.h"
#include "REZAVoz/oxel/xml/XMLTag.h"

#include <gtest/gtest.h>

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
    const Case cases[] = {
        // the server and the own account
        {"roster fetch", u"<iq type='get' id='1'><query xmlns='jabber:iq:roster'/></iq>", Pass},
        {"privacy list to the server", u"<iq type='set' id='2'><query xmlns='jabber:iq:privacy'/></iq>", Pass},
        {"the server's own query answered", u"<iq type='result' id='3' to='kelvo.test'/>", Pass},
        {"a service of the server", u"<iq type='get' id='4' to='conference.kelvo.test'><query xmlns='http://jabber.org/protocol/disco#info'/></iq>", Pass},
        {"the own other resource", u"<iq type='get' id='5' to='demo@kelvo.test/other'><ping xmlns='urn:xmpp:ping'/></iq>", Pass},
        {"a card its server answers", u"<iq type='get' id='6' to='bob@kelvo.test'><vCard xmlns='vcard-temp'/></iq>", Pass},
        {"stream negotiation", u"<starttls xmlns='urn:ietf:params:xml:ns:xmpp-tls'/>", Pass},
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
        THiddenScene scene{u"demo@kelvo.test/Kelvo", u"kelvo.test", c.serverHides, c.byHand, shown, peers, c.seenAvailable};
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
    // The own account and the server and its services are not strangers.
    for (const char16_t* jid : {u"", u"kelvo.test", u"pubsub.kelvo.test", u"demo@kelvo.test", u"DEMO@kelvo.test/x"})
        EXPECT_TRUE(IsServerOrSelf(jid, u"demo@kelvo.test/Kelvo", u"kelvo.test")) << WideToUtf8(jid);
    for (const char16_t* jid : {u"bob@kelvo.test", u"kelvo.test/res", u"xkelvo.test", u"room@conference.kelvo.test/nick"})
        EXPECT_FALSE(IsServerOrSelf(jid, u"demo@kelvo.test/Kelvo", u"kelvo.test")) << WideToUtf8(jid);
}

// A bare address is answered by its own server: the account's server for a
// contact there, the peer's own for another domain, which is no server of ours.
TEST(HiddenGate, ABareAddressOnAnotherServerIsNotTheServer)
{
    const struct {
        const char16_t* xml;
        THiddenVerdict verdict;
        bool byHand;
    } cases[] = {
        {u"<iq type='get' id='1' to='bob@kelvo.test'><vCard xmlns='vcard-temp'/></iq>", Pass, false},
        {u"<iq type='get' id='2' to='far@other.test'><vCard xmlns='vcard-temp'/></iq>", Hold, false},
        {u"<iq type='get' id='3' to='other.test'><query xmlns='http://jabber.org/protocol/disco#info'/></iq>", Hold, false},
        {u"<iq type='get' id='4' to='far@other.test'><vCard xmlns='vcard-temp'/></iq>", Pass, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(WideToUtf8(c.xml));
        const std::unique_ptr<TXMLTag> tag = CreateTagFromXML(c.xml);
        ASSERT_TRUE(tag);
        const THiddenScene scene{u"demo@kelvo.test/Kelvo", u"kelvo.test", true, c.byHand, {}, {}, true};
        EXPECT_EQ(JudgeWhileHidden(*tag, scene).verdict, c.verdict);
    }
}
