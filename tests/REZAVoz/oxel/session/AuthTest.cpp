/*
 * Checks the login and registration code of a Jabber session by playing the server's side of the
 * exchange. A test sets the profile, stream features and TLS state on a fake session object,
 * starts an agent, and feeds server stanzas in through Receive; the fake records sent stanzas,
 * events, login results and disconnects for the assertions. State has to be set before the agent
 * starts, because its first stanza already depends on it. Many table tests build a new fake for
 * each row, since ids and recorded counts are expected to start afresh. Base64, digest, agent
 * lookup and redaction are checked by direct calls, without a conversation.
 */
#include "REZAVoz/oxel/session/JabberAuth.h"
#include "REZAVoz/oxel/session/SASLAuth.h"
#include "REZAVoz/oxel/session/SaslDigest.h"
#include "REZAVoz/oxel/session/SecretRedaction.h"
#include "REZAVoz/oxel/session/StandardAuth.h"
#include "REZAVoz/oxel/xml/Base64.h"
#include "REZAVoz/oxel/xml/SecHash.h"

#include "REZAVoz/oxel/session/FakeSessionServices.h"

#include "platform/loop/MessageLoop.h"
#include "platform/sys/ManualClock.h"

#include <gtest/gtest.h>

using namespace vx;

namespace {

// A failed decode is recorded as a test failure but does not stop the test, so the caller goes on
// with whatever the decoder left in the string. The result holds raw bytes, not text: the PLAIN
// payload contains NUL bytes.
std::string Decode(const WideString& text)
{
    std::string out;
    EXPECT_TRUE(Base64Decode(WideToUtf8(text), out));
    return out;
}

// The text of the first element of the sent text.
WideString TextOf(const WideString& xml) { return CreateTagFromXML(xml)->Data(); }

// Builds a server stanza with the payload already encoded, so callers write plain text. With no
// payload the element is still written, with empty content.
WideString Sasl(const WideString& name, const std::string& payload = {})
{
    return u"<" + name + u" xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>" + Utf8ToWide(Base64Encode(payload)) + u"</" +
           name + u">";
}

class AuthTest : public ::testing::Test {
protected:
    // Takes mechanism names separated by single spaces. For "PLAIN DIGEST-MD5" the first name is
    // taken from 0 to 5 and the second from 6 to 16; the position then becomes 17, past the size
    // of 16, and the loop ends.
    void Offer(const WideString& mechanisms)
    {
        WideString xml = u"<stream:features><mechanisms xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>";
        for (size_t pos = 0; pos < mechanisms.size();) {
            size_t end = mechanisms.find(u' ', pos);
            // The last name has no space after it. Without this clamp, end + 1 would wrap round
            // from npos to 0 and the loop would start over for ever.
            if (end == WideString::npos)
                end = mechanisms.size();
            xml += u"<mechanism>" + mechanisms.substr(pos, end - pos) + u"</mechanism>";
            pos = end + 1;
        }
        js.SetFeatures(xml + u"</mechanisms></stream:features>");
    }
    const WideString& LastSent() const { return js.Sent().back(); }

    // The clock has to be declared before the loop: members are built in declaration order, and
    // the loop is constructed from the clock. Time moves when a test advances it, so no test waits
    // for real seconds.
    ManualClock clock;
    MessageLoop loop{clock};
    vxtest::FakeSessionServices js;
};

} // namespace

TEST(Base64, EncodesAndDecodesStrictly)
{
    // Three bytes become four characters, and a shorter last group is padded: one byte gives two
    // characters and "==", two bytes give three and "=".
    EXPECT_EQ(Base64Encode(""), "");
    EXPECT_EQ(Base64Encode("f"), "Zg==");
    EXPECT_EQ(Base64Encode("fo"), "Zm8=");
    EXPECT_EQ(Base64Encode("foobar"), "Zm9vYmFy");
    std::string out;
    // Line breaks inside the text are skipped. The remaining eight characters, one of them
    // padding, give five bytes.
    EXPECT_TRUE(Base64Decode("Zm9v\r\nYmE=", out));
    EXPECT_EQ(out, "fooba");
    // In turn: a length that is not a multiple of four, data after padding, a single character
    // that carries 6 bits and so cannot fill a byte, a character outside the alphabet, and padding
    // at the front.
    for (const char* bad : {"Zm9", "Zm=v", "Z===", "Zm9v!mFy", "=Zm9"})
        EXPECT_FALSE(Base64Decode(bad, out)) << bad;
}

TEST(SaslDigest, ComputesTheResponseAndTheServersProofOfRfc2831)
{
    // The fields are user, realm, password, nonce, client nonce, digest URI and nonce count. The
    // count of 1 is written as eight digits, nc=00000001. The password enters the hashes and does
    // not appear in the response text.
    TDigestInput in{"chris", "elwood.innosoft.com", "secret", "OA6MG9tEQGm2hh", "OA6MHXh6VqTrRk",
                    "imap/elwood.innosoft.com", 1};
    EXPECT_EQ(DigestResponseValue(in), "d388dad90d4bbd760a152321f2143af7");
    EXPECT_EQ(DigestRspAuthValue(in), "ea40f60335c427b5527b84dbabcdfffd");
    EXPECT_EQ(DigestResponseText(in),
              "username=\"chris\",realm=\"elwood.innosoft.com\",nonce=\"OA6MG9tEQGm2hh\",cnonce=\"OA6MHXh6VqTrRk\","
              "nc=00000001,qop=auth,digest-uri=\"imap/elwood.innosoft.com\",charset=utf-8,"
              "response=d388dad90d4bbd760a152321f2143af7");

    // The parser has to keep a comma that stands inside quotes, accept single quotes as well as
    // double, take unquoted values, and ignore blanks before a separator. Directive names are
    // looked up without regard to case, and a missing one reads as empty text, not as an error.
    const auto d = ParseDigestChallenge("realm=\"a,b\",nonce='n1',qop=\"auth,auth-int\" , algorithm=md5-sess");
    EXPECT_EQ(DigestDirective(d, "realm"), "a,b");
    EXPECT_EQ(DigestDirective(d, "NONCE"), "n1");
    EXPECT_EQ(DigestDirective(d, "algorithm"), "md5-sess");
    EXPECT_EQ(DigestDirective(d, "charset"), "");
}

TEST_F(AuthTest, ChoosesTheFirstUsableMechanismInItsOwnOrder)
{
    struct Case {
        const char* name;
        const char16_t* offered;
        bool tls;
        bool cert;
        const char* disabled;
        const char* expected;
    };
    // The server's order has no influence: PLAIN listed first still loses to DIGEST-MD5, and to
    // EXTERNAL when TLS and a certificate are both present. If either of those is absent, EXTERNAL
    // is passed over and the next usable name is taken. PLAIN needs TLS, while DIGEST-MD5 is also
    // accepted without it.
    const Case cases[] = {
        {"digest before plain", u"PLAIN DIGEST-MD5", true, false, "", "DIGEST-MD5"},
        {"external needs a certificate", u"EXTERNAL PLAIN", true, false, "", "PLAIN"},
        {"external with certificate under TLS", u"PLAIN EXTERNAL", true, true, "", "EXTERNAL"},
        {"external needs TLS", u"EXTERNAL DIGEST-MD5", false, true, "", "DIGEST-MD5"},
        {"names in any case", u"digest-md5", false, false, "", "DIGEST-MD5"},
        {"plain never on a plain stream", u"PLAIN SCRAM-SHA-1", false, false, "", ""},
        {"switched off by the user", u"DIGEST-MD5 PLAIN", true, false, "DIGEST-MD5", "PLAIN"},
        {"nothing known", u"SCRAM-SHA-1 X-OAUTH2", true, false, "", ""},
    };
    for (const Case& c : cases) {
        // The rows share the fixture's session object, so each one sets features, TLS, certificate
        // and the disabled list again. A value left out here would carry over from the row before.
        Offer(c.offered);
        js.tls = c.tls;
        js.profile->SSL_Cert = c.cert ? "/tmp/client.pem" : "";
        // A row that disables nothing writes an empty list, which clears the DIGEST-MD5 entry set
        // by the row above it.
        js.prefs.setStringlist("sasl_disabled_mechanisms",
                               *c.disabled ? std::vector<WideString>{Utf8ToWide(c.disabled)} : std::vector<WideString>{});
        TSASLAuth sasl(js);
        // The return value and the chosen name must agree: true goes with a name, false with an
        // empty one.
        EXPECT_EQ(sasl.checkSASLFeatures(js.xmppFeatures()), *c.expected != 0) << c.name;
        EXPECT_EQ(sasl.BestMechanism(), c.expected) << c.name;
    }
}

TEST_F(AuthTest, DigestMd5AnswersTheChallengeAndChecksTheServersProof)
{
    Offer(u"PLAIN DIGEST-MD5");
    TStandardAuth agent(js);
    agent.StartAuthentication();
    ASSERT_EQ(js.Sent().size(), 1u);
    EXPECT_EQ(LastSent(), u"<auth mechanism=\"DIGEST-MD5\" xmlns=\"urn:ietf:params:xml:ns:xmpp-sasl\"/>");

    js.Receive(Sasl(u"challenge", "realm=\"kelvo.test\",nonce=\"abc\",qop=\"auth\",charset=utf-8,algorithm=md5-sess"));
    ASSERT_EQ(js.Sent().size(), 2u);
    const auto response = ParseDigestChallenge(Decode(TextOf(LastSent())));
    // The client picks the cnonce itself, so the test cannot know it beforehand. It is read back
    // from the response and put into the expected input, from which the whole response text and
    // later the server's proof are calculated.
    TDigestInput expected{"alice", "kelvo.test", "secret", "abc", DigestDirective(response, "cnonce"),
                          "xmpp/kelvo.test", 1};
    EXPECT_EQ(DigestDirective(response, "cnonce").size(), 32u);
    // Compares the complete text, so the order and quoting of the directives are fixed as well as
    // the hash.
    EXPECT_EQ(Decode(TextOf(LastSent())), DigestResponseText(expected));

    // The server's proof is checked, then a further challenge gets the empty response.
    js.Receive(Sasl(u"challenge", "rspauth=" + DigestRspAuthValue(expected)));
    EXPECT_EQ(LastSent(), u"<response xmlns=\"urn:ietf:params:xml:ns:xmpp-sasl\"/>");
    js.Receive(Sasl(u"challenge", "whatever"));
    // The four stanzas are the auth, the digest response and two empty responses. Once the proof
    // has been accepted, the content of a later challenge no longer matters, which is why
    // "whatever" gets the same reply.
    EXPECT_EQ(js.Sent().size(), 4u);
    EXPECT_EQ(LastSent(), u"<response xmlns=\"urn:ietf:params:xml:ns:xmpp-sasl\"/>");
    js.Receive(u"<success xmlns='urn:ietf:params:xml:ns:xmpp-sasl'/>");
    ASSERT_EQ(js.auth.size(), 1u);
    EXPECT_TRUE(js.auth[0].ok);
    // A SASL success asks the session to open a new stream, unlike the legacy login, which reports
    // the same flag as false.
    EXPECT_TRUE(js.auth[0].reset);
    // The listeners are gone.
    js.Receive(u"<success xmlns='urn:ietf:params:xml:ns:xmpp-sasl'/>");
    EXPECT_EQ(js.auth.size(), 1u);
}

TEST_F(AuthTest, DigestMd5RefusesAServerThatCannotProveItKnowsThePassword)
{
    struct Case {
        const char* name;
        // Plays the server's last step. It is handed the correct rspauth, so a row can send it,
        // replace it or leave it out.
        std::function<void(vxtest::FakeSessionServices&, const std::string& rspauth)> server;
        bool ok;
        const char16_t* sends; // what the client sends after, or none
        bool closes;
    };
    // A wrong proof in a challenge is answered with an abort before the connection ends. A bare
    // success ends the connection without an abort. The proof may also arrive inside the success
    // stanza, and that counts as valid. A failure sent by the server is reported, but the agent
    // does not disconnect.
    const Case cases[] = {
        {"wrong rspauth", [](auto& js, const std::string&) { js.Receive(Sasl(u"challenge", "rspauth=00")); }, false,
         u"<abort xmlns=\"urn:ietf:params:xml:ns:xmpp-sasl\"/>", true},
        {"success without proof",
         [](auto& js, const std::string&) { js.Receive(u"<success xmlns='urn:ietf:params:xml:ns:xmpp-sasl'/>"); },
         false, nullptr, true},
        {"proof in the success",
         [](auto& js, const std::string& good) { js.Receive(Sasl(u"success", "rspauth=" + good)); }, true, nullptr,
         false},
        {"failure", [](auto& js, const std::string&) { js.Receive(u"<failure xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>"
                                                                 u"<not-authorized/></failure>"); },
         false, nullptr, false},
    };
    for (const Case& c : cases) {
        vxtest::FakeSessionServices s;
        s.SetFeatures(u"<stream:features><mechanisms xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>"
                      u"<mechanism>DIGEST-MD5</mechanism></mechanisms></stream:features>");
        TStandardAuth agent(s);
        agent.StartAuthentication();
        // No realm: the response names an empty one.
        s.Receive(Sasl(u"challenge", "nonce=\"n\""));
        const auto response = ParseDigestChallenge(Decode(TextOf(s.Sent().back())));
        EXPECT_NE(Decode(TextOf(s.Sent().back())).find("realm=\"\","), std::string::npos) << c.name;
        // The challenge named no realm, so the empty realm has to go into the hash too; otherwise
        // the calculated proof would not match the one the agent expects.
        const TDigestInput in{"alice", "", "secret", "n", DigestDirective(response, "cnonce"), "xmpp/kelvo.test", 1};
        // Taken before the server's last step, so the check below counts just what that step
        // caused: one stanza for the abort row, none for the others.
        const size_t sent = s.Sent().size();
        c.server(s, DigestRspAuthValue(in));
        ASSERT_EQ(s.Sent().size(), sent + (c.sends ? 1 : 0)) << c.name;
        if (c.sends) {
            EXPECT_EQ(s.Sent().back(), c.sends) << c.name;
        }
        // The agent itself ends the connection: every host is safe.
        EXPECT_EQ(s.disconnects, c.closes ? 1 : 0) << c.name;
        ASSERT_EQ(s.auth.size(), 1u) << c.name;
        EXPECT_EQ(s.auth[0].ok, c.ok) << c.name;
        if (!c.ok) {
            EXPECT_EQ(s.Events(), std::vector<std::string>{"/session/error/auth"}) << c.name;
        }
        // Nothing more is heard.
        c.server(s, DigestRspAuthValue(in));
        // Repeating the server's step must not produce a second result, whether the first one was
        // a success or a failure.
        EXPECT_EQ(s.auth.size(), 1u) << c.name;
    }
}

TEST_F(AuthTest, AChallengeThatIsNotBase64EndsTheAttempt)
{
    Offer(u"DIGEST-MD5");
    TStandardAuth agent(js);
    agent.StartAuthentication();
    // The character @ is outside the Base64 alphabet, so decoding fails before there is any digest
    // to look at. The attempt ends with one failed result, and the auth stanza remains the only
    // one sent: neither a response nor an abort follows.
    js.Receive(u"<challenge xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>@@@</challenge>");
    ASSERT_EQ(js.auth.size(), 1u);
    EXPECT_FALSE(js.auth[0].ok);
    EXPECT_EQ(js.Sent().size(), 1u);
}

TEST_F(AuthTest, PlainSendsAuthorisationIdUserAndPasswordOnlyUnderTls)
{
    Offer(u"PLAIN");
    js.tls = true;
    // The non-ASCII letter shows that the password is sent as UTF-8, where it takes two bytes.
    js.profile->setPassword(u"p\u00e4ss");
    TStandardAuth agent(js);
    agent.StartAuthentication();
    ASSERT_EQ(js.Sent().size(), 1u);
    EXPECT_EQ(CreateTagFromXML(LastSent())->GetAttribute(u"mechanism"), u"PLAIN");
    // The length must be given, because a string built from the literal alone would stop at the
    // first NUL. It adds up as 16 for the full address, 1, 5 for the user, 1, and 5 for the
    // password, which makes 28.
    EXPECT_EQ(Decode(TextOf(LastSent())), std::string("alice@kelvo.test\0alice\0p\xc3\xa4ss", 28));
    js.Receive(u"<success xmlns='urn:ietf:params:xml:ns:xmpp-sasl'/>");
    ASSERT_EQ(js.auth.size(), 1u);
    EXPECT_TRUE(js.auth[0].ok);
}

TEST_F(AuthTest, LegacyAuthenticationPrefersTheDigestAndNeverSendsThePasswordInClearUnencrypted)
{
    struct Case {
        const char* name;
        const char16_t* offered;
        bool tls;
        bool allowPlain;
        const char16_t* expected; // child of the set, or empty when nothing is sent
    };
    const WideString digest = Sha1Hash(u"s1secret"); // the stream id and the password, trimmed
    // The fields the server lists decide what may be sent. Digest wins when both are offered. A
    // password on its own goes out under TLS or with the user's permission; with neither, the
    // attempt ends after the first query.
    const Case cases[] = {
        {"digest", u"<username/><digest/><password/><resource/>", false, false, u"digest"},
        {"password under TLS", u"<username/><password/><resource/>", true, false, u"password"},
        {"password allowed by the user", u"<username/><password/><resource/>", false, true, u"password"},
        {"password refused", u"<username/><password/><resource/>", false, false, u""},
    };
    for (const Case& c : cases) {
        vxtest::FakeSessionServices s;
        s.xmpp = false;
        s.tls = c.tls;
        // The trailing blank has to be trimmed before use: both the digest and the password sent
        // in clear are compared with values made from "secret" without it.
        s.profile->setPassword(u"secret ");
        s.prefs.setBool("allow_plain_password", c.allowPlain);
        TStandardAuth agent(s);
        agent.StartAuthentication();
        ASSERT_EQ(s.Sent().size(), 1u) << c.name;
        // The login starts by asking which fields the server wants. The id is the first one a new
        // session object hands out, which lets the canned answer below name it in advance.
        EXPECT_EQ(s.Sent()[0], u"<iq id=\"vx42_1\" type=\"get\"><query xmlns=\"jabber:iq:auth\">"
                               u"<username>alice</username></query></iq>")
            << c.name;
        s.Receive(u"<iq type='result' id='vx42_1'><query xmlns='jabber:iq:auth'>" + WideString(c.offered) +
                  u"</query></iq>");
        // A refusal must leave no trace of the password: no second stanza is sent, and a single
        // error event reports the outcome.
        if (!*c.expected) {
            EXPECT_EQ(s.Sent().size(), 1u) << c.name;
            EXPECT_EQ(s.Events(), std::vector<std::string>{"/session/error/auth"}) << c.name;
            continue;
        }
        ASSERT_EQ(s.Sent().size(), 2u) << c.name;
        const auto set = CreateTagFromXML(s.Sent()[1]);
        EXPECT_EQ(set->GetAttribute(u"type"), u"set");
        EXPECT_EQ(set->QueryXPData(u"/iq/query/resource"), u"desk") << c.name;
        const WideString value = set->QueryXPData(u"/iq/query/" + WideString(c.expected));
        EXPECT_EQ(value, WideString(c.expected) == u"digest" ? digest : WideString(u"secret")) << c.name;
        // The id is copied from the stanza that was sent, because the answer has to match that
        // request and not the earlier query.
        s.Receive(u"<iq type='result' id='" + set->GetAttribute(u"id") + u"'/>");
        ASSERT_EQ(s.auth.size(), 1u) << c.name;
        EXPECT_TRUE(s.auth[0].ok);
        EXPECT_FALSE(s.auth[0].reset) << "legacy success starts the session without a new stream";
    }
}

TEST_F(AuthTest, LegacyZeroKnowledgeHashesTheTokenSequenceTimes)
{
    js.xmpp = false;
    TStandardAuth agent(js);
    agent.StartAuthentication();
    js.Receive(u"<iq type='result' id='vx42_1'><query xmlns='jabber:iq:auth'><username/><sequence>3</sequence>"
               u"<token> 3C7A1A6F </token><hash/><resource/></query></iq>");
    ASSERT_EQ(js.Sent().size(), 2u);
    // The start value is the hash of the password's hash followed by the token, with the blanks
    // around the token removed. The sequence of 3 then adds three more rounds, so SHA-1 runs five
    // times in all.
    WideString h = Sha1Hash(Sha1Hash(u"secret") + u"3C7A1A6F");
    for (int i = 0; i < 3; ++i)
        h = Sha1Hash(h);
    EXPECT_EQ(CreateTagFromXML(LastSent())->QueryXPData(u"/iq/query/hash"), h);

    // A sequence without token, or past the bound, is not answered.
    for (const WideString& query : std::vector<WideString>{u"<sequence>3</sequence>",
                                                           u"<sequence>100001</sequence><token>x</token>"}) {
        vxtest::FakeSessionServices s;
        s.xmpp = false;
        TStandardAuth a(s);
        a.StartAuthentication();
        // Neither answer offers a digest or password field, so there is nothing to fall back on
        // and the attempt must fail. The server chooses the sequence, and the bound limits how
        // much hashing one answer can cause.
        s.Receive(u"<iq type='result' id='vx42_1'><query xmlns='jabber:iq:auth'>" + query + u"</query></iq>");
        EXPECT_EQ(s.Sent().size(), 1u);
        EXPECT_EQ(s.Events(), std::vector<std::string>{"/session/error/auth"});
    }
}

TEST_F(AuthTest, LegacyErrorsAndTimeOuts)
{
    struct Case {
        const char16_t* answer; // empty: time-out
        const char* event;
    };
    // Code 401 gets its own event, which tells a missing account apart from other trouble. Another
    // code, here 503, and silence both end in the general login error.
    const Case cases[] = {
        {u"<iq type='error' id='vx42_1'><error code='401' type='auth'/></iq>", "/session/error/noaccount"},
        {u"<iq type='error' id='vx42_1'><error code='503'/></iq>", "/session/error/auth"},
        {u"", "/session/error/auth"},
    };
    for (const Case& c : cases) {
        vxtest::FakeSessionServices s;
        s.xmpp = false;
        TStandardAuth agent(s);
        agent.StartAuthentication();
        if (*c.answer) {
            s.Receive(c.answer);
        } else {
            // Time moves in steps of one second, and the loop runs after each so that due timers
            // can fire. The test does not fix the exact time-out: it passes if the error arrives
            // within 120 seconds and is reported once.
            for (int i = 0; i < 120; ++i) {
                clock.Advance(std::chrono::seconds(1));
                loop.ProcessMessages();
            }
        }
        EXPECT_EQ(s.Events(), std::vector<std::string>{c.event});
    }

    // A cancelled request's answer is ignored.
    js.xmpp = false;
    TStandardAuth agent(js);
    agent.StartAuthentication();
    // Cancelling must itself report nothing, and the 401 that arrives afterwards must not turn
    // into an event either.
    agent.CancelAuthentication();
    js.Receive(u"<iq type='error' id='vx42_1'><error code='401'/></iq>");
    EXPECT_TRUE(js.Events().empty());
}

TEST_F(AuthTest, WindowsLoginWithoutSaslFailsAtOnce)
{
    js.xmpp = false;
    // With a Windows login and no SASL on the stream, the agent must give up before sending even
    // the first legacy query.
    js.profile->WinLogin = true;
    TStandardAuth agent(js);
    agent.StartAuthentication();
    EXPECT_TRUE(js.Sent().empty());
    EXPECT_EQ(js.Events(), std::vector<std::string>{"/session/error/auth"});
}

TEST_F(AuthTest, RegistrationSendsTheAccountOnlyWhereThePasswordMayTravel)
{
    TStandardAuth plain(js);
    // True does not mean that the account was sent. Here nothing goes out and the failure is
    // reported through the event, so callers have to watch the events for the outcome.
    EXPECT_TRUE(plain.StartRegistration());
    EXPECT_TRUE(js.Sent().empty());
    EXPECT_EQ(js.Events(), std::vector<std::string>{"/session/error/reg"});

    struct Case {
        const char16_t* answer;
        bool autoAuth;
        std::vector<std::string> events;
    };
    // The same positive answer leads to two outcomes: without AutoAuth it is reported as regok,
    // with AutoAuth no event is raised and the login starts instead. An error such as 409 gives
    // the registration error.
    const Case cases[] = {
        {u"<iq type='result' id='vx42_1'/>", false, {"/session/regok"}},
        {u"<iq type='error' id='vx42_1'><error code='409'/></iq>", false, {"/session/error/reg"}},
        {u"<iq type='result' id='vx42_1'/>", true, {}},
    };
    for (const Case& c : cases) {
        vxtest::FakeSessionServices s;
        s.tls = true;
        s.email = u"a@example.org";
        Offer(u"PLAIN");
        // Offer fills the fixture's own session object, so the row's object gets a separate copy
        // of the features. PLAIN together with TLS gives the automatic login a mechanism it can
        // use.
        s.features = std::make_unique<TXMLTag>(*js.features);
        TStandardAuth agent(s);
        // Has to be set before the server's answer is delivered, since that answer decides whether
        // a login follows.
        agent.AutoAuth = c.autoAuth;
        EXPECT_TRUE(agent.StartRegistration());
        ASSERT_EQ(s.Sent().size(), 1u);
        EXPECT_EQ(s.Sent()[0], u"<iq id=\"vx42_1\" type=\"set\"><query xmlns=\"jabber:iq:register\">"
                               u"<username>alice</username><password>secret</password><email>a@example.org</email>"
                               u"</query></iq>");
        s.Receive(c.answer);
        EXPECT_EQ(s.Events(), c.events);
        // With AutoAuth the login follows at once.
        EXPECT_EQ(s.Sent().size(), c.autoAuth ? 2u : 1u);
    }
}

TEST(JabberAuthRegistry, KnowsTheStandardAgentUnderXmppAndExternal)
{
    vxtest::FakeSessionServices s;
    // Lookup ignores case, as "XMPP" and "external" show, and both names lead to an agent. An
    // unknown name gives a null pointer, which callers have to check.
    EXPECT_NE(CreateJabberAuth("XMPP", s), nullptr);
    EXPECT_NE(CreateJabberAuth("external", s), nullptr);
    EXPECT_EQ(CreateJabberAuth("GSSAPI", s), nullptr);
    // The name is already taken, so registering it again must be refused with false even though
    // the factory itself is usable.
    EXPECT_FALSE(RegisterJabberAuth("xmpp", [](TJabberSessionServices& x) -> std::unique_ptr<TJabberAuth> {
        return std::make_unique<TStandardAuth>(x);
    }));
}

TEST(SecretRedaction, HidesAuthenticationAndRegistrationPayloads)
{
    struct Case {
        const char16_t* text;
        const char16_t* expected;
    };
    // Whether text is hidden depends on the element and on what surrounds it. A password inside a
    // login query is replaced while the username beside it stays readable; the same element inside
    // a message body is left alone. In a form, the field's var attribute decides, so the value of
    // "password" is hidden and that of "username" is kept. An empty response has nothing to hide
    // and comes back unchanged.
    const Case cases[] = {
        {u"<auth mechanism=\"PLAIN\" xmlns=\"urn:ietf:params:xml:ns:xmpp-sasl\">AGFsaWNl</auth>",
         u"<auth mechanism=\"PLAIN\" xmlns=\"urn:ietf:params:xml:ns:xmpp-sasl\">[redacted]</auth>"},
        {u"<response xmlns=\"urn:ietf:params:xml:ns:xmpp-sasl\">dXNlcm5hbWU9</response>",
         u"<response xmlns=\"urn:ietf:params:xml:ns:xmpp-sasl\">[redacted]</response>"},
        {u"<response xmlns=\"urn:ietf:params:xml:ns:xmpp-sasl\"/>",
         u"<response xmlns=\"urn:ietf:params:xml:ns:xmpp-sasl\"/>"},
        {u"<iq><query xmlns=\"jabber:iq:auth\"><username>a</username><password>pw</password></query></iq>",
         u"<iq><query xmlns=\"jabber:iq:auth\"><username>a</username><password>[redacted]</password></query></iq>"},
        {u"<iq><query xmlns=\"jabber:iq:auth\"><digest>ab</digest><hash>cd</hash></query></iq>",
         u"<iq><query xmlns=\"jabber:iq:auth\"><digest>[redacted]</digest><hash>[redacted]</hash></query></iq>"},
        {u"<iq><query xmlns=\"jabber:iq:register\"><x><field var=\"password\" type=\"text-private\">"
         u"<value>pw</value></field><field var=\"username\"><value>bob</value></field></x></query></iq>",
         u"<iq><query xmlns=\"jabber:iq:register\"><x><field var=\"password\" type=\"text-private\">"
         u"<value>[redacted]</value></field><field var=\"username\"><value>bob</value></field></x></query></iq>"},
        {u"<message><body><password>not a secret here</password></body></message>",
         u"<message><body><password>not a secret here</password></body></message>"},
        {u"<presence id=\"apps1_1\" to=\"m@apps.d\"><apps xmlns=\"http://d/protocol/apps\"><certificate>pw</certificate>"
         u"<apptype>system</apptype></apps></presence>",
         u"<presence id=\"apps1_1\" to=\"m@apps.d\"><apps xmlns=\"http://d/protocol/apps\"><certificate>[redacted]"
         u"</certificate><apptype>system</apptype></apps></presence>"},
        {u"<message><body><certificate>not a secret here</certificate></body></message>",
         u"<message><body><certificate>not a secret here</certificate></body></message>"},
    };
    // The whole text is compared, so attributes, neighbouring elements and stanzas without secrets
    // must come through character for character.
    for (const Case& c : cases)
        EXPECT_EQ(RedactSecrets(c.text), c.expected) << WideToUtf8(c.text);
}

TEST(SecretRedaction, HidesRoomPasswords)
{
    struct Case {
        const char* name;
        const char16_t* text;
        const char16_t* expected;
    };
    // Room passwords occur in several places: joining, inviting, stored bookmarks and the owner's
    // configuration form. In the form, the field name has to match exactly: passwordprotectedroom
    // contains the word password but holds only a switch, so its value 1 stays visible, while the
    // value of roomsecret is hidden.
    const Case cases[] = {
        {"join", u"<presence to=\"r@c.d/me\"><x xmlns=\"http://jabber.org/protocol/muc\"><password>pw</password>"
                 u"<history maxstanzas=\"5\"/></x></presence>",
         u"<presence to=\"r@c.d/me\"><x xmlns=\"http://jabber.org/protocol/muc\"><password>[redacted]</password>"
         u"<history maxstanzas=\"5\"/></x></presence>"},
        {"invitation", u"<message to=\"r@c.d\"><x xmlns=\"http://jabber.org/protocol/muc#user\"><invite to=\"b@d\"/>"
                       u"<password>pw</password></x></message>",
         u"<message to=\"r@c.d\"><x xmlns=\"http://jabber.org/protocol/muc#user\"><invite to=\"b@d\"/>"
         u"<password>[redacted]</password></x></message>"},
        {"bookmark", u"<iq type=\"set\"><query xmlns=\"jabber:iq:private\"><storage xmlns=\"storage:bookmarks\">"
                     u"<conference jid=\"r@c.d\"><nick>me</nick><password>pw</password></conference></storage></query></iq>",
         u"<iq type=\"set\"><query xmlns=\"jabber:iq:private\"><storage xmlns=\"storage:bookmarks\">"
         u"<conference jid=\"r@c.d\"><nick>me</nick><password>[redacted]</password></conference></storage></query></iq>"},
        {"room secret", u"<iq type=\"set\"><query xmlns=\"http://jabber.org/protocol/muc#owner\"><x type=\"submit\">"
                        u"<field var=\"muc#roomconfig_passwordprotectedroom\"><value>1</value></field>"
                        u"<field var=\"muc#roomconfig_roomsecret\"><value>pw</value></field></x></query></iq>",
         u"<iq type=\"set\"><query xmlns=\"http://jabber.org/protocol/muc#owner\"><x type=\"submit\">"
         u"<field var=\"muc#roomconfig_passwordprotectedroom\"><value>1</value></field>"
         u"<field var=\"muc#roomconfig_roomsecret\"><value>[redacted]</value></field></x></query></iq>"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RedactSecrets(c.text), c.expected) << c.name;
}
