// The responders on a core session whose stream the test plays: what each
// query gets back, the capability nodes of disco#info, and who gets nothing
// of ours (blocked senders, those our presence is hidden from): they get
// what their server sends for a resource that is not there, never silence.
#include "REZAVoz/discovery/VxExResponders.h"
#include "REZAVoz/oxel/stream/XMLStream.h"
#include "REZAVoz/oxel/xml/XMLTag.h"
#include "REZAVoz/session/VxXMPPClientIdentity.h"
#include "REZAVoz/session/VxXMPPSessionParts.h"
#include "platform/loop/MessageLoop.h"
#include "platform/sys/ManualClock.h"

#include <gtest/gtest.h>

using namespace vx;

namespace {

// Takes the network's place under the session. What the core sends is only collected in sent, and
// Say and Event push stanzas and stream events in through the base class's callbacks. Since
// nothing arrives unless a test says so, an answer is already in sent when Say returns.
class PlayedStream final : public TXMLStream {
public:
    PlayedStream() : TXMLStream(u"stream:stream") {}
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

class RespondersTest : public testing::Test {
protected:
    // The order counts: the stream factory and the active profile must be in place before Connect,
    // because Connect makes the stream that the lines after it use, and MainSession is set before
    // the responders are installed.
    RespondersTest()
    {
        // The session owns the stream it is given. The fixture keeps a plain pointer beside it,
        // good only as long as the session keeps that stream.
        js.streamFactory = [this](int) {
            auto s = std::make_unique<PlayedStream>();
            stream = s.get();
            return s;
        };
        profile = js.Prefs().CreateProfile(u"p");
        profile->setUsername(u"alice");
        profile->setServer(u"kelvo.test");
        profile->setResource(u"desk");
        profile->setPassword(u"secret");
        js.ActivateProfile(0);
        js.Prefs().setString("client_caps_uri", u"http://kelvo.test/caps");
        js.GetExtList() = {u"voice"};
        MainSession = &js;
        js.Connect();
        // The connection is played only as far as the server's stream header. No features and no
        // authentication follow, and the queries of the tests are answered from this state.
        stream->Event("connected");
        stream->Say(u"<stream:stream from='kelvo.test' id='abc' version='1.0'/>");
        InitResponders();
        g_AppName = u"kelvo";
        g_AppVersion = u"2.0.6";
        // A fixed value, so that the idle time answer can be compared exactly: it comes back as
        // seconds='42'.
        g_IdleTime = 42;
    }
    ~RespondersTest() override
    {
        // The responders go while the session still exists, since members are destroyed after this
        // body. The hooks and MainSession outlive the fixture, so they are reset here, or the next
        // test would start with this one's rules.
        CleanupResponders();
        SessionParts().MaySeePresence = nullptr;
        SessionParts().PresenceHiddenFrom = nullptr;
        MainSession = nullptr;
    }
    // Plays the query; the answer sent back, or none.
    std::unique_ptr<TXMLTag> Query(const WideString& inner, const WideString& from = u"bob@kelvo.test/pc")
    {
        // Drops what the handshake or an earlier query sent, so that sent holds only the reaction
        // to this one.
        stream->sent.clear();
        stream->Say(u"<iq type='get' id='q1' from='" + from + u"' to='alice@kelvo.test/desk'>" + inner + u"</iq>");
        // Silence becomes a null pointer, which the callers can tell from a refusal, since a
        // refusal is a stanza too.
        if (stream->sent.empty())
            return nullptr;
        // Exactly one stanza for each query: a responder's answer followed by the core's own
        // refusal would show here as two.
        EXPECT_EQ(stream->sent.size(), 1u);
        return CreateTagFromXML(stream->sent.back());
    }

    // The declaration order matters: the loop is built on the clock, and the session, declared
    // after both, is destroyed before them.
    ManualClock clock;
    MessageLoop loop{clock};
    TJabberSession js;
    TJabberProfile* profile = nullptr;
    // Owned by the session; null until the factory runs inside Connect.
    PlayedStream* stream = nullptr;
};

} // namespace

TEST_F(RespondersTest, DiscoInfoByCapabilityNode)
{
    // Taken from the responder's own list and not written as a number, so the table below still
    // holds when a feature is added.
    const std::size_t all = DiscoInfoFeatures().size();
    // One request and what its answer must contain. A null node leaves the attribute out, which is
    // a different request from one with a node.
    struct Case {
        const char16_t* node; // none: no attribute
        bool found;
        std::size_t features;
        bool identity;
    };
    // Without a node the answer has the features and the identity; the version node gives the same
    // features without an identity. An extension node is found whatever its case, and lists
    // nothing. An unknown extension, another client's address, or our address without a "#" part
    // is not found.
    const Case cases[] = {
        {nullptr, true, all, true},
        {u"http://kelvo.test/caps#2.0.6", true, all, false},
        {u"http://kelvo.test/caps#voice", true, 0, false},
        {u"http://kelvo.test/caps#VOICE", true, 0, false},
        {u"http://kelvo.test/caps#nosuch", false, 0, false},
        {u"http://other.test/caps#2.0.6", false, 0, false},
        {u"http://kelvo.test/caps", false, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.node ? WideToUtf8(c.node) : "no node");
        const WideString node = c.node ? u" node='" + WideString(c.node) + u"'" : WideString();
        auto answer = Query(u"<query xmlns='http://jabber.org/protocol/disco#info'" + node + u"/>");
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->GetAttribute(u"id"), u"q1");
        EXPECT_EQ(answer->GetAttribute(u"to"), u"bob@kelvo.test/pc");
        EXPECT_EQ(answer->GetAttribute(u"type"), c.found ? u"result" : u"error");
        // The query element is expected in refusals too, so the checks that follow run for found
        // and unfound nodes alike.
        const TXMLTag* query = answer->GetFirstTag(u"query");
        ASSERT_TRUE(query);
        // The node is echoed as it was asked: "#VOICE" comes back in capitals although it matched
        // "voice". A missing attribute reads as an empty string, which covers the first case.
        EXPECT_EQ(query->GetAttribute(u"node"), c.node ? WideString(c.node) : WideString());
        EXPECT_EQ(static_cast<std::size_t>(query->QueryTags(u"feature").Count()), c.features);
        EXPECT_EQ(query->TagExists(u"identity"), c.identity);
        if (!c.found) {
            EXPECT_EQ(answer->QueryXPData(u"/iq/error@code"), u"404");
            EXPECT_TRUE(answer->QueryXPTag(u"/iq/error/item-not-found"));
        }
    }
    // The identity follows the features and carries the client's name.
    auto full = Query(u"<query xmlns='http://jabber.org/protocol/disco#info'/>");
    // The children are taken in document order, so the last one, at Count() - 1, must be the
    // identity.
    const TXMLTagList children = full->GetFirstTag(u"query")->ChildTags();
    EXPECT_EQ(children.GetTag(children.Count() - 1)->Name(), u"identity");
    EXPECT_EQ(full->QueryXPData(u"/iq/query/identity@name"), u"kelvo");
    // Only what the client serves.
    for (const WideString& f : DiscoInfoFeatures())
        EXPECT_NE(f, u"jabber:iq:search");
    // A request without its "query" child is not one: the core refuses it.
    auto other = Query(u"<time xmlns='http://jabber.org/protocol/disco#info'/>");
    ASSERT_TRUE(other);
    EXPECT_TRUE(other->QueryXPTag(u"/iq/error/service-unavailable"));
}

TEST_F(RespondersTest, AvatarBrowseVersionTimeAndItems)
{
    // The profile has no avatar yet, which is answered with a 404 and not with an empty result.
    auto avatar = Query(u"<query xmlns='jabber:iq:avatar'/>");
    ASSERT_TRUE(avatar);
    EXPECT_EQ(avatar->GetAttribute(u"type"), u"error");
    EXPECT_EQ(avatar->QueryXPData(u"/iq/error@code"), u"404");
    // Set after the responders were installed, and still found by the next query: the avatar is
    // read from the profile when the question comes.
    profile->Avatar = u"iVBORw0KGgo=";
    profile->AvatarMime = u"image/png";
    avatar = Query(u"<query xmlns='jabber:iq:avatar'/>");
    ASSERT_TRUE(avatar);
    EXPECT_EQ(avatar->GetAttribute(u"type"), u"result");
    EXPECT_EQ(avatar->QueryXPData(u"/iq/query/data"), u"iVBORw0KGgo=");
    EXPECT_EQ(avatar->QueryXPData(u"/iq/query/data@mimetype"), u"image/png");

    auto browse = Query(u"<query xmlns='jabber:iq:browse'/>");
    ASSERT_TRUE(browse);
    // The browse answer carries a user element directly under the iq, where the other answers have
    // a query element.
    EXPECT_EQ(browse->QueryXPData(u"/iq/user@type"), u"client");
    EXPECT_EQ(static_cast<std::size_t>(browse->GetFirstTag(u"user")->QueryTags(u"ns").Count()),
              BrowseNamespaces().size());

    auto version = Query(u"<query xmlns='jabber:iq:version'/>");
    ASSERT_TRUE(version);
    EXPECT_EQ(version->QueryXPData(u"/iq/query/name"), u"kelvo");
    EXPECT_EQ(version->QueryXPData(u"/iq/query/version"), u"2.0.6");
    // The text depends on the machine the test runs on, so it is compared with what the function
    // itself returns here.
    EXPECT_EQ(version->QueryXPData(u"/iq/query/os"), SystemVersion());

    auto time = Query(u"<query xmlns='jabber:iq:time'/>");
    ASSERT_TRUE(time);
    const WideString utc = time->QueryXPData(u"/iq/query/utc");
    // Only the shape can be checked, as the time itself changes. The form is yyyymmddThh:mm:ss:
    // eight digits, the T at index 8, the hour at 9 and 10, the first colon at 11, 17 characters
    // in all.
    ASSERT_EQ(utc.size(), 17u);
    EXPECT_EQ(utc[8], u'T');
    EXPECT_EQ(utc[11], u':');
    EXPECT_TRUE(time->QueryXPTag(u"/iq/query/tz"));
    EXPECT_FALSE(time->QueryXPData(u"/iq/query/display").empty());

    auto items = Query(u"<query xmlns='http://jabber.org/protocol/disco#items'/>");
    ASSERT_TRUE(items);
    EXPECT_EQ(items->GetAttribute(u"type"), u"result");
    // Having no items is a result with an empty query, not an error.
    EXPECT_FALSE(items->QueryXPTag(u"/iq/query/item"));
}

TEST_F(RespondersTest, WhoGetsAnAnswer)
{
    // Idle time: refused unless the asker may see our presence.
    auto last = Query(u"<query xmlns='jabber:iq:last'/>");
    // No MaySeePresence hook is set at this point, and a missing hook counts as a no.
    ASSERT_TRUE(last);
    EXPECT_EQ(last->GetAttribute(u"type"), u"error");
    EXPECT_TRUE(last->QueryXPTag(u"/iq/error/forbidden"));
    SessionParts().MaySeePresence = [](const WideString& jid) { return jid == u"bob@kelvo.test/pc"; };
    last = Query(u"<query xmlns='jabber:iq:last'/>");
    ASSERT_TRUE(last);
    EXPECT_EQ(last->GetAttribute(u"type"), u"result");
    EXPECT_EQ(last->QueryXPData(u"/iq/query@seconds"), u"42");

    // Hidden from that address: to any query, the answer for a resource
    // that is not there, echoing the query.
    SessionParts().PresenceHiddenFrom = [](const WideString& jid) { return jid == u"eve@kelvo.test/x"; };
    // Tells the feigned absence from other refusals: the condition, the fixed text and the echoed
    // query with its namespace must all be there. A null answer fails, so silence does not pass.
    const auto absent = [](const std::unique_ptr<TXMLTag>& answer, const WideString& ns) {
        return answer && answer->QueryXPTag(u"/iq/error/service-unavailable") &&
               answer->QueryXPData(u"/iq/error/text") == u"User session not found" &&
               answer->QueryXPData(u"/iq/query@xmlns") == ns;
    };
    // Gives "none" for silence, so that a comparison fails with a readable value and no null
    // pointer is followed.
    const auto type = [](const std::unique_ptr<TXMLTag>& answer) {
        return answer ? answer->GetAttribute(u"type") : WideString(u"none");
    };
    // The idle time query is among these on purpose. The MaySeePresence hook says no to eve as
    // well, which alone would give "forbidden", so the hidden check has to come first.
    for (const char16_t* ns : {u"jabber:iq:version", u"jabber:iq:last", u"jabber:iq:time", u"jabber:iq:browse",
                               u"jabber:iq:avatar", u"http://jabber.org/protocol/disco#info",
                               u"http://jabber.org/protocol/disco#items"}) {
        SCOPED_TRACE(WideToUtf8(ns));
        EXPECT_TRUE(absent(Query(u"<query xmlns='" + WideString(ns) + u"'/>", u"eve@kelvo.test/x"), ns));
    }
    // The hook hides us from one address only; bob still gets his answer.
    EXPECT_EQ(type(Query(u"<query xmlns='jabber:iq:version'/>")), u"result");

    // Without the contacts family: the core's invisibility, except for the
    // addresses that had our directed presence.
    SessionParts().PresenceHiddenFrom = nullptr;
    js.SetInvisible(true);
    js.addAvailJid(u"room@conference.kelvo.test");
    EXPECT_TRUE(absent(Query(u"<query xmlns='jabber:iq:version'/>"), u"jabber:iq:version"));
    EXPECT_EQ(type(Query(u"<query xmlns='jabber:iq:version'/>", u"room@conference.kelvo.test/nick")), u"result");
    // Visible again, so that the refusal below can come only from the blocked list.
    js.SetInvisible(false);

    // A blocked sender: the same.
    js.Prefs().setStringlist("blockers", {u"mallory@kelvo.test"});
    EXPECT_TRUE(absent(Query(u"<query xmlns='jabber:iq:version'/>", u"Mallory@kelvo.test/r"), u"jabber:iq:version"));
    EXPECT_EQ(type(Query(u"<query xmlns='jabber:iq:version'/>")), u"result");

    // After clean-up nobody answers: the core refuses the request itself.
    CleanupResponders();
    auto refused = Query(u"<query xmlns='jabber:iq:version'/>");
    ASSERT_TRUE(refused);
    EXPECT_TRUE(refused->QueryXPTag(u"/iq/error/service-unavailable"));
}
