// The waiting exchanges of the discovery family on a core session whose
// stream the test plays: an entity's clock by either time protocol, and the
// registration of a new account with the server's refusals.
#include "REZAVoz/discovery/VxXMPPClientInfo.h"
#include "REZAVoz/discovery/VxXMPPService.h"
#include "REZAVoz/discovery/VxXMPPTime.h"
#include "REZAVoz/discovery/VxXMPPTransaction.h"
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

namespace {

// Answers each request it is sent with what the test's script says, a
// moment later on the main thread (as a server would).
class ScriptedStream final : public TXMLStream {
public:
    ScriptedStream() : TXMLStream(u"stream:stream")
    {
        target_.SetProcedure([this](UINT, WPARAM, LPARAM) {
            if (!replies_.empty()) {
                const WideString xml = replies_.front();
                replies_.pop_front();
                DoCallbacks("xml", CreateTagFromXML(xml));
            }
            return LRESULT(0);
        });
    }
    void Connect(const TConnectionSettings&) override { _active = true; }
    void Send(const WideString& xml) override
    {
        sent.push_back(xml);
        const auto tag = CreateTagFromXML(xml);
        if (!tag || tag->Name() != u"iq" || !script)
            return;
        WideString reply = script(*tag);
        if (reply.empty())
            return;
        replies_.push_back(std::move(reply));
        MessageLoop::Current()->Post(target_.Handle(), WM_USER, 0, 0);
    }
    void Disconnect() override { _active = false; }
    bool isSSLCapable() override { return false; }
    void EnableSSL() override {}
    void EnableCompression() override {}
    void Say(const WideString& xml) { DoCallbacks("xml", CreateTagFromXML(xml)); }
    void Event(const std::string& event) { DoCallbacks(event, nullptr); }

    std::function<WideString(const TXMLTag& request)> script;
    std::vector<WideString> sent;

private:
    MessageTarget target_;
    std::deque<WideString> replies_;
};

// The answer frame to a request, from the address it was sent to.
WideString Reply(const TXMLTag& request, const WideString& type, const WideString& inner)
{
    const WideString to = request.GetAttribute(u"to");
    return u"<iq type='" + type + u"' id='" + request.GetAttribute(u"id") + u"'" +
           (to.empty() ? WideString() : u" from='" + to + u"'") + u">" + inner + u"</iq>";
}

class ExchangesTest : public testing::Test {
protected:
    ExchangesTest()
    {
        saved_ = std::getenv("TZ") ? std::optional<std::string>(std::getenv("TZ")) : std::nullopt;
        setenv("TZ", "CST-8", 1);
        tzset();
        js.streamFactory = [this](int) {
            auto s = std::make_unique<ScriptedStream>();
            stream = s.get();
            return s;
        };
        TJabberProfile* p = js.Prefs().CreateProfile(u"p");
        p->setUsername(u"alice");
        p->setServer(u"kelvo.test");
        p->setResource(u"desk");
        p->setPassword(u"secret");
        js.ActivateProfile(0);
        MainSession = &js;
        js.Connect();
        stream->Event("connected");
        stream->Say(u"<stream:stream from='kelvo.test' id='abc' version='1.0'/>");
    }
    ~ExchangesTest() override
    {
        for (auto& s : services)
            s->Detach(); // as the cache does at the logout: the feature objects go
        MainSession = nullptr;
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

    ManualClock clock;
    MessageLoop loop{clock};
    TJabberSession js;
    ScriptedStream* stream = nullptr;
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
