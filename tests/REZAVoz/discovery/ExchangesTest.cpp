// The waiting exchanges of the discovery family on a core session whose
// stream the test plays: an entity's clock by either time protocol, and the
// registration of a new account with the server's refusals.
#include "REZAVoz/discovery/VxXMPPClientInfo.h"
#include "REZAVoz/discovery/VxXMPPService.h"
#include "REZAVoz/discovery/VxXMPPTime.h"
#include "REZAVoz/discovery/VxXMPPTransaction.h"
#include "REZAVoz/ScriptedStream.h"
#include "REZAVoz/oxel/session/JabberSession.h"
#include "REZAVoz/oxel/stream/XMLStream.h"
#include "REZAVoz/oxel/xml/XMLDateTime.h"
#include "REZAVoz/oxel/xml/XMLTag.h"
#include "platform/loop/MessageLoop.h"
#include "platform/loop/MessageTarget.h"
#include "platform/sys/ManualClock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>

using namespace vx;
using namespace vxtest;

namespace {

class ExchangesTest : public ScriptedSession {
protected:
    ExchangesTest()
    {
        saved_ = std::getenv("TZ") ? std::optional<std::string>(std::getenv("TZ")) : std::nullopt;
        setenv("TZ", "CST-8", 1);
        tzset();
    }
    ~ExchangesTest() override
    {
        for (auto& s : services)
            s->Detach(); // as the cache does at the logout: the feature objects go
        if (saved_)
            setenv("TZ", saved_->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    ComPtr<IVxXMPPTime> Clock(std::initializer_list<const char16_t*> features)
    {
        ComPtr<TVxXMPPService> service = MakeCom<TVxXMPPService>(u"kelvo.test", u"");
        for (const char16_t* f : features)
            service->Features().AddString(f);
        services.push_back(service);
        return service.As<IVxXMPPTime>();
    }
    static TDateTime At(int y, int mo, int d, int h, int mi, int s)
    {
        TDateTime t = 0;
        EXPECT_TRUE(TryEncodeDateTime(y, mo, d, h, mi, s, 0, t));
        return t;
    }

    std::vector<ComPtr<TVxXMPPService>> services;

private:
    std::optional<std::string> saved_;
};

} // namespace

TEST_F(ExchangesTest, AnEntityClockByEitherTimeProtocol)
{
    // Entity time first when listed anywhere; the answer is UTC with an offset.
    WideString asked;
    stream->script = [&](const TXMLTag& r) {
        asked = r.ChildTags().GetTag(0)->GetAttribute(u"xmlns");
        return Reply(r, u"result",
                     asked == u"urn:xmpp:time"
                         ? u"<time xmlns='urn:xmpp:time'><tzo>-05:00</tzo><utc>2024-01-31T23:59:59Z</utc></time>"
                         : u"<query xmlns='jabber:iq:time'><utc>20240131T23:59:59</utc></query>");
    };
    const TDateTime local = At(2024, 2, 1, 7, 59, 59); // in a zone 8 hours ahead
    const TDateTime utc = At(2024, 1, 31, 23, 59, 59);
    double value = 0;
    ComPtr<IVxXMPPTime> both = Clock({u"jabber:iq:time", u"urn:xmpp:time"});
    ASSERT_TRUE(both);
    ASSERT_EQ(both->QueryTime(XMPPttLocal, &value), S_OK);
    EXPECT_EQ(asked, u"urn:xmpp:time");
    EXPECT_NEAR(value, local, 1e-6);
    ASSERT_EQ(both->QueryTime(XMPPttUTC, &value), S_OK);
    EXPECT_NEAR(value, utc, 1e-6);

    ComPtr<IVxXMPPTime> legacy = Clock({u"jabber:iq:time"});
    ASSERT_EQ(legacy->QueryTime(XMPPttRemote, &value), S_OK);
    EXPECT_EQ(asked, u"jabber:iq:time");
    EXPECT_NEAR(value, local, 1e-6);

    // Refusals and unreadable stamps fail; an answer without the time is now.
    struct Case {
        WideString type, inner;
        HRESULT expected;
        bool now;
    };
    const Case cases[] = {
        {u"error", u"<error code='503' type='cancel'/>", MakeHResult(0x80049C40 + 503), false},
        {u"result", u"<query xmlns='jabber:iq:time'><utc>2024-01-31T23:59:59</utc></query>", E_UNEXPECTED, false},
        {u"result", u"<query xmlns='jabber:iq:time'><utc>20241301T00:00:00</utc></query>", S_OK, true},
        {u"result", u"", S_OK, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(WideToUtf8(c.inner));
        stream->script = [&](const TXMLTag& r) { return Reply(r, c.type, c.inner); };
        value = 0;
        const HRESULT hr = legacy->QueryTime(XMPPttLocal, &value);
        if (c.expected == S_OK) {
            EXPECT_EQ(hr, S_OK);
        } else if (c.expected == E_UNEXPECTED) {
            EXPECT_LT(hr, 0); // a conversion error
        } else {
            EXPECT_EQ(hr, c.expected);
        }
        if (c.now) {
            EXPECT_NEAR(value, NowLocal(), 5.0 / 86400);
        }
    }
}

TEST_F(ExchangesTest, RegistrationSubmitsThePlainFieldsAndReadsRefusals)
{
    ComPtr<TVxXMPPRegistration> registration = MakeCom<TVxXMPPRegistration>();
    // No password over an unencrypted stream unless the user allows it.
    EXPECT_EQ(registration->Start(u"newbie", u"pw", u"n@kelvo.test"), XMPP_E_PLAIN_PASSWORD);
    EXPECT_TRUE(stream->sent.empty() || stream->sent.back().find(u"jabber:iq:register") == WideString::npos);
    js.Prefs().setBool("allow_plain_password", true);

    struct Case {
        WideString type, inner;
        HRESULT expected;
    };
    const Case cases[] = {
        {u"result", u"", S_OK},
        {u"error", u"<error code='409' type='cancel'><conflict xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error>",
         XMPP_E_REG_CONFLICT},
        {u"error", u"<error code='406' type='modify'/>", XMPP_E_NOT_ACCEPTABLE},
        {u"error", u"<error type='cancel'><not-allowed xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error>", E_FAIL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(WideToUtf8(c.inner));
        stream->script = [&](const TXMLTag& r) { return Reply(r, c.type, c.inner); };
        EXPECT_EQ(registration->Start(u"newbie", u"pw", u"n@kelvo.test"), c.expected);
    }
    const auto request = CreateTagFromXML(stream->sent.back());
    ASSERT_TRUE(request);
    EXPECT_EQ(request->GetAttribute(u"type"), u"set");
    const TXMLTagList fields = request->GetFirstTag(u"query")->ChildTags();
    ASSERT_EQ(fields.Count(), 3);
    EXPECT_EQ(fields.GetTag(0)->Name(), u"username");
    EXPECT_EQ(fields.GetTag(1)->Name(), u"password");
    EXPECT_EQ(fields.GetTag(2)->Data(), u"n@kelvo.test");
}

TEST_F(ExchangesTest, ClientInformationCountsOnlyTheAnswersOfTheCurrentFetch)
{
    std::vector<std::unique_ptr<TXMLTag>> asked;
    stream->script = [&](const TXMLTag& r) {
        asked.push_back(std::make_unique<TXMLTag>(r));
        return WideString();
    };
    ComPtr<TVxXMPPClientInfo> info = MakeCom<TVxXMPPClientInfo>(u"bob@kelvo.test/pc", false);
    ASSERT_EQ(info->Fetch(), S_OK);
    ASSERT_EQ(asked.size(), 3u); // last, entity time, version
    std::vector<std::unique_ptr<TXMLTag>> first = std::move(asked);
    asked.clear();
    ASSERT_EQ(info->Fetch(), S_OK);
    ASSERT_EQ(asked.size(), 3u);
    std::vector<std::unique_ptr<TXMLTag>> second = std::move(asked);
    asked.clear();

    const auto version = [](const TXMLTag& r, const WideString& name) {
        return Reply(r, u"result",
                     u"<query xmlns='jabber:iq:version'><name>" + name + u"</name><version>1</version></query>");
    };
    // The first fetch's answers arrive late: not counted.
    stream->Say(version(*first[2], u"Late"));
    WideString name;
    ASSERT_EQ(info->Get_Name(&name), S_OK);
    EXPECT_EQ(name, u"");
    // The current fetch's answers are; a last-activity answer that is not a number is 0.
    stream->Say(version(*second[2], u"Current"));
    stream->Say(Reply(*second[0], u"result", u"<query xmlns='jabber:iq:last' seconds='abc'/>"));
    ASSERT_EQ(info->Get_Name(&name), S_OK);
    EXPECT_EQ(name, u"Current");
    std::int32_t idle = -1;
    ASSERT_EQ(info->Get_IdleTime(&idle), S_OK);
    EXPECT_EQ(idle, 0);

    // Entity time refused: the older protocol is asked instead, and its display kept.
    EXPECT_EQ(second[1]->QueryXPData(u"/iq/time@xmlns"), u"urn:xmpp:time");
    stream->Say(Reply(*second[1], u"error", u"<error code='501' type='cancel'/>"));
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0]->QueryXPData(u"/iq/query@xmlns"), u"jabber:iq:time");
    stream->Say(Reply(*asked[0], u"result",
                      u"<query xmlns='jabber:iq:time'><utc>20240131T23:59:59</utc><display>then</display></query>"));
    WideString local;
    ASSERT_EQ(info->Get_LocalTime(&local), S_OK);
    EXPECT_EQ(local, u"then");

    // Unanswered queries end with the time-out; the object lets go of itself.
    stream->script = nullptr;
    ASSERT_EQ(info->Fetch(), S_OK);
    for (int tick = 0; tick < 16; ++tick) {
        clock.Advance(std::chrono::seconds(1));
        loop.ProcessMessages();
    }
    EXPECT_EQ(info->RefCount(), 1);
}

TEST_F(ExchangesTest, ACancelledFormCanStillBeCommitted)
{
    ComPtr<TVxXMPPTransaction> t = MakeCom<TVxXMPPTransaction>();
    t->JID = u"vjud.kelvo.test";
    t->NameSpace = u"jabber:iq:search";
    std::vector<WideString> forms; // the type of each form sent
    stream->script = [&](const TXMLTag& r) {
        const TXMLTag* x = r.QueryXPTag(u"/iq/query/x");
        forms.push_back(x ? x->GetAttribute(u"type") : WideString());
        // The entity answers the cancel notice with an error: it changes nothing.
        if (x && x->GetAttribute(u"type") == u"cancel")
            return Reply(r, u"error", u"<error type='modify'><bad-request "
                                      u"xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error>");
        return Reply(r, u"result",
                     u"<query xmlns='jabber:iq:search'><x xmlns='jabber:x:data' type='form'>"
                     u"<field var='nick' type='text-single'/></x></query>");
    };
    const auto state = [&] {
        TVxXMPPTransactionState s = XMPPrsWaiting;
        EXPECT_EQ(t->Get_State(&s), S_OK);
        return s;
    };
    t->StartRequest(u"get", nullptr);
    loop.ProcessMessages();
    ASSERT_EQ(state(), XMPPrsComplete);

    // Cancel leaves the state as it was, and a commit right after submits.
    ASSERT_EQ(t->Cancel(), S_OK);
    EXPECT_EQ(state(), XMPPrsComplete);
    EXPECT_EQ(t->Commit(), S_OK);
    EXPECT_EQ(forms, (std::vector<WideString>{u"", u"cancel", u"submit"}));
    // The refused notice does not fail the commit; its answer completes it.
    loop.ProcessMessages();
    loop.ProcessMessages();
    EXPECT_EQ(state(), XMPPrsComplete);

    // Cancelled after a while, then committed: the same.
    ASSERT_EQ(t->Cancel(), S_OK);
    loop.ProcessMessages();
    EXPECT_EQ(state(), XMPPrsComplete);
    EXPECT_EQ(t->Commit(), S_OK);
    loop.ProcessMessages();
    EXPECT_EQ(state(), XMPPrsComplete);
    EXPECT_EQ(forms.back(), u"submit");
}

namespace {

// The login's service cache over a scripted stream.
class DiscoveryFlood : public ScriptedSession {
protected:
    DiscoveryFlood() { ServiceCatch = std::make_unique<TVxXMPPServiceCatch>(); }
    ~DiscoveryFlood() override { ServiceCatch.reset(); }
    // The disco#info requests sent from the index on, oldest first.
    std::vector<std::unique_ptr<TXMLTag>> InfoRequests(std::size_t from = 0) const
    {
        std::vector<std::unique_ptr<TXMLTag>> out;
        for (std::size_t i = from; i < stream->sent.size(); ++i)
            if (stream->sent[i].find(u"disco#info") != WideString::npos)
                out.push_back(CreateTagFromXML(stream->sent[i]));
        return out;
    }
};

} // namespace

// A disco#items answer listing thousands of items at addresses it chose:
// the items taken are bounded, and the cache asks about them a few at a
// time, each next one only once an earlier one was answered.
TEST_F(DiscoveryFlood, AnAnswerOfThousandsOfItemsIsBoundedAndAskedAboutInTurn)
{
    WideString items;
    for (int i = 0; i < 3000; ++i)
        items += u"<item jid='svc" + Utf8ToWide(std::to_string(i)) + u".elsewhere.example'/>";
    stream->script = [&](const TXMLTag& r) {
        if (r.ChildTags().GetTag(0)->GetAttribute(u"xmlns") == u"http://jabber.org/protocol/disco#items")
            return Reply(r, u"result", u"<query xmlns='http://jabber.org/protocol/disco#items'>" + items + u"</query>");
        return WideString(); // disco#info: answered below, by hand
    };
    ComPtr<TVxXMPPService> root = ServiceCatch->QueryService(u"kelvo.test", u"");
    const std::size_t rootInfo = InfoRequests().size();
    ASSERT_EQ(root->BrowseItem(VARIANT_FALSE), S_OK);
    loop.ProcessMessages();
    EXPECT_EQ(root->ServiceSet().List().size(), 1000u);
    EXPECT_LE(ServiceCatch->Count(), 1001u);

    // Answer the waiting requests one at a time: never more than four wait.
    std::size_t answered = 0;
    std::size_t most = 0;
    for (;;) {
        const auto asked = InfoRequests(0);
        const std::size_t waiting = asked.size() - rootInfo - answered;
        most = std::max(most, waiting);
        if (waiting == 0)
            break;
        const TXMLTag& next = *asked[rootInfo + answered];
        stream->Say(Reply(next, u"result", u"<query xmlns='http://jabber.org/protocol/disco#info'/>"));
        ++answered;
        loop.ProcessMessages();
    }
    EXPECT_LE(most, 4u);
    EXPECT_EQ(answered, 1000u);
    root->Detach();
}
