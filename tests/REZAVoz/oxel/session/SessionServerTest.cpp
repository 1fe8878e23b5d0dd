// The core session against the harness's ejabberd: logins by every method
// and port, refusals, registration, roster, subscriptions and messages.
#include "REZAVoz/oxel/session/JabberMessage.h"
#include "REZAVoz/oxel/session/JabberSession.h"
#include "REZAVoz/oxel/session/SubController.h"
#include "REZAVoz/oxel/stream/XMLStream.h"
#include "support/TempDir.h"
#include "support/XmppServer.h"

#include "platform/loop/MessageLoop.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

using namespace vx;
using namespace std::chrono_literals;

namespace {

constexpr auto kWait = 20s;

// One account's session, recording what it hears.
class Client {
public:
    // The profile is filled in before ActivateProfile, and the listeners are registered before any
    // test can call Connect, so the records hold the login from its first event. An empty password
    // stands for the account's own; a test that passes another one gets a login with wrong
    // credentials.
    Client(const vxtest::XmppServer::Account& account, std::uint16_t port, int ssl = ssl_tls,
           const std::string& password = {})
    {
        const auto& server = vxtest::XmppServer::Get();
        TJabberProfile* p = js.Prefs().CreateProfile(u"test");
        p->setUsername(Utf8ToWide(account.name));
        p->setServer(Utf8ToWide(server.Domain()));
        p->setResource(u"kelvo");
        p->setPassword(Utf8ToWide(password.empty() ? account.password : password));
        // The connection goes to the harness's host and the port under test, while Server keeps
        // the XMPP domain that forms part of the address.
        p->ResolvedIP = Utf8ToWide(server.Host());
        p->ResolvedPort = port;
        p->ssl = ssl;
        js.ActivateProfile(0);
        js.Prefs().setString("ssl_ca_file", Utf8ToWide(server.CaFile().string()));
        // Registering on "/session" also hears the deeper paths, such as "/session/error/ssl", so
        // one callback records the whole course of a login. The fingerprint is taken from the
        // refusal's tag for a later AcceptCertificate.
        js.RegisterCallback("/session", {[this](const std::string& ev, TXMLTag* tag) {
                                events.push_back(ev);
                                if (ev == "/session/error/ssl" && tag)
                                    fingerprint = tag->GetAttribute(u"fingerprint");
                            }});
        // Any event other than "/data/send" counts as received. The pieces are joined without a
        // separator, so a search also finds text that was split between two events.
        js.RegisterDataCallback({[this](const std::string& ev, TXMLTag*, const WideString& text) {
            (ev == "/data/send" ? sent : received) += text;
        }});
        js.RegisterCallback("/packet/message", {[this](const std::string&, TXMLTag* tag) {
                                messages.push_back(std::make_unique<TJabberMessage>(*tag));
                            }});
    }
    // Closing a stream takes several turns of the loop, so the destructor pumps until the session
    // is inactive. Without the wait, the next Client for the same account could log in while this
    // one is still connected.
    ~Client()
    {
        if (js.GetActive()) {
            js.Disconnect();
            Wait([this] { return !js.GetActive(); });
        }
    }

    TJabberProfile& Profile() { return *js.Profile(); }
    // What happened, for a failure message.
    std::string Trace() const
    {
        std::string out = "events:";
        for (const auto& e : events)
            out += " " + e;
        // Stream() can be null, so the stream's last error is added only when there is one.
        return out + "\nsent: " + WideToUtf8(sent) + "\nreceived: " + WideToUtf8(received) +
               (js.Stream() ? "\nstream: " + js.Stream()->LastError() : std::string());
    }
    // Matches the full event name against everything recorded so far. A test that uses one client
    // for a second phase has to clear events first, or an old event will satisfy the check.
    bool Heard(const std::string& event) const
    {
        return std::find(events.begin(), events.end(), event) != events.end();
    }
    // Pumps the thread's one loop, which drives every client of the test, so a condition may look
    // at two clients at once. It needs the fixture's MessageLoop to exist. The result says whether
    // the condition was met before the timeout.
    static bool Wait(const std::function<bool()>& done, std::chrono::milliseconds timeout = kWait)
    {
        return MessageLoop::Current()->PumpUntil(done, timeout);
    }
    // Connects and waits until the login ends one way or the other.
    bool Login()
    {
        // Connect only starts the login; the rest happens while Wait pumps. The check for an
        // inactive session covers endings whose event is not in the list, such as a refused
        // certificate.
        js.Connect();
        Wait([this] { return Heard("/session/authenticated") || Heard("/session/error/auth") || !js.GetActive() ||
                             Heard("/session/error/tls") || Heard("/session/error/reg"); });
        // Both the state and the event are required, so a session that authenticated and then
        // dropped does not pass.
        return js.Authenticated() && Heard("/session/authenticated");
    }
    // Logs in, fetches the roster and announces itself.
    bool Online()
    {
        if (!Login())
            return false;
        bool done = false;
        // Registered before Fetch so that the end of the roster cannot be missed. The callback
        // holds a reference to the local done, so it must be unregistered before this method
        // returns, also after a timeout.
        const int id = js.RegisterRosterCallback("/roster/end", {[&](const std::string&, TXMLTag*, TJabberRosterItem*) {
            done = true;
        }});
        js.Roster().Fetch();
        Wait([&] { return done; });
        js.UnRegisterCallback(id);
        // Presence goes out after the roster has been asked for. An XMPP server forwards contacts'
        // presence and subscription requests only to a resource that has announced itself, so the
        // tests between two accounts depend on this.
        js.setPresence(u"", u"here", 1);
        return done;
    }

    // Being the first member, the session is destroyed last, after the records its callbacks write
    // to. That is why the destructor must have closed it before the members go.
    TJabberSession js;
    std::vector<std::string> events;
    std::vector<std::unique_ptr<TJabberMessage>> messages;
    WideString sent;
    WideString received;
    WideString fingerprint;
};

// The loop belongs to the fixture and so outlives the Clients local to a test body, whose
// destructors still pump it. The server and its accounts are shared between tests, so a roster
// changed by one test can be met by another.
class SessionServerTest : public ::testing::Test {
protected:
    const vxtest::XmppServer& server = vxtest::XmppServer::Get();
    MessageLoop loop;
};

} // namespace

TEST_F(SessionServerTest, LogsInByEachMethodOnEachPort)
{
    struct Case {
        const char* name;
        std::uint16_t port;
        int ssl;
        // Mechanisms switched off for the row, which steers the choice: with none disabled
        // DIGEST-MD5 is expected, without it PLAIN, and without both the older jabber:iq:auth
        // request.
        std::vector<WideString> disabled;
        const char16_t* mark; // what the login sent
        // Used twice: as the expected SSLEnabled() and, negated, as the permission to send a
        // password over an unencrypted connection.
        bool tls;
        bool compressed = true;
    };
    const Case cases[] = {
        {"DIGEST-MD5 after STARTTLS", server.StartTlsPort(), ssl_tls, {}, u"mechanism=\"DIGEST-MD5\"", true},
        {"PLAIN over direct TLS", server.TlsPort(), ssl_port, {u"DIGEST-MD5"}, u"mechanism=\"PLAIN\"", true},
        {"PLAIN where TLS is required", server.StartTlsRequiredPort(), ssl_only_tls, {u"DIGEST-MD5"},
         u"mechanism=\"PLAIN\"", true},
        {"DIGEST-MD5 on the plain port", server.PlainPort(), ssl_tls, {}, u"mechanism=\"DIGEST-MD5\"", false},
        {"legacy authentication", server.StartTlsPort(), ssl_tls, {u"DIGEST-MD5", u"PLAIN"}, u"jabber:iq:auth", true, false},
    };
    for (const Case& c : cases) {
        // A new client for each row keeps sent limited to that row's login, so the mark cannot
        // come from an earlier one. It is disconnected at the end of the pass, before the next row
        // logs in with the same account and resource.
        Client alice(server.User("alice"), c.port, c.ssl);
        alice.js.Prefs().setStringlist("sasl_disabled_mechanisms", c.disabled);
        // The plain port only where the user allowed it.
        alice.js.Prefs().setBool("allow_plain_password", !c.tls);
        ASSERT_TRUE(alice.Login()) << c.name << "\n" << alice.Trace();
        EXPECT_NE(alice.sent.find(c.mark), WideString::npos) << c.name;
        EXPECT_EQ(alice.js.SSLEnabled(), c.tls) << c.name;
        // ejabberd offers zlib after the login on every listener: the stream
        // is compressed (legacy authentication opens no new stream to offer it).
        EXPECT_EQ(alice.js.CompressionEnabled(), c.compressed) << c.name;
        // The password and its PLAIN form never reach the data listeners.
        EXPECT_EQ(alice.sent.find(Utf8ToWide(server.User("alice").password)), WideString::npos) << c.name;
        // Resource binding: the server's address for us.
        EXPECT_EQ(alice.js.GetFullJid(), Utf8ToWide(server.User("alice").jid) + u"/kelvo") << c.name;
    }
}

TEST_F(SessionServerTest, NoLoginCrossesThePlainPortUnlessAllowed)
{
    // Neither a login nor a registration is tried: the TLS error ends it.
    Client alice(server.User("alice"), server.PlainPort());
    EXPECT_FALSE(alice.Login());
    EXPECT_TRUE(alice.Heard("/session/error/tls")) << alice.Trace();
    EXPECT_FALSE(alice.js.GetActive());
    // The two searches cover both ways of logging in: the SASL element and the older query.
    EXPECT_EQ(alice.sent.find(u"<auth"), WideString::npos);
    EXPECT_EQ(alice.sent.find(u"jabber:iq:auth"), WideString::npos);

    Client spare(server.User("spare4"), server.PlainPort());
    spare.Profile().NewAccount = true;
    // The callback would go on with the registration if the session offered it, so the missing
    // jabber:iq:register below shows that the session stopped before that point.
    spare.js.RegisterCallback("/session/gui/inband-reg",
                              {[&](const std::string&, TXMLTag*) { spare.js.CreateAccount(); }});
    spare.js.Connect();
    // Waiting for either event makes a wrongly offered registration fail at the next check at once
    // instead of after the full timeout.
    ASSERT_TRUE(Client::Wait([&] { return spare.Heard("/session/error/tls") || spare.Heard("/session/gui/inband-reg"); }));
    EXPECT_TRUE(spare.Heard("/session/error/tls"));
    EXPECT_EQ(spare.sent.find(u"jabber:iq:register"), WideString::npos);

}

TEST_F(SessionServerTest, AWrongPasswordIsRefused)
{
    // The first pass is refused through DIGEST-MD5, the second, with that disabled, through PLAIN.
    for (const auto& disabled : {std::vector<WideString>{}, std::vector<WideString>{u"DIGEST-MD5"}}) {
        Client alice(server.User("alice"), server.StartTlsPort(), ssl_tls, "not-the-password");
        alice.js.Prefs().setStringlist("sasl_disabled_mechanisms", disabled);
        EXPECT_FALSE(alice.Login());
        EXPECT_TRUE(alice.Heard("/session/error/auth"));
        EXPECT_FALSE(alice.Heard("/session/authenticated"));
    }
}

TEST_F(SessionServerTest, RegistersANewAccountInBand)
{
    // The process id keeps the name new on a server that still holds accounts from earlier runs;
    // process 4321 registers "new4321".
    const std::string name = "new" + std::to_string(::getpid());
    const vxtest::XmppServer::Account account{name, "new-pw-1", name + "@" + server.Domain()};
    {
        // The inner scope ends the registering session before the second login starts.
        Client fresh(account, server.StartTlsPort());
        // With NewAccount set the session raises "/session/gui/inband-reg" and leaves it to the
        // listener to call CreateAccount, as a registration dialog would.
        fresh.Profile().NewAccount = true;
        fresh.js.RegisterCallback("/session/gui/inband-reg",
                                  {[&](const std::string&, TXMLTag*) { fresh.js.CreateAccount(); }});
        fresh.js.Connect();
        ASSERT_TRUE(Client::Wait([&] { return fresh.Heard("/session/regok") || fresh.Heard("/session/error/reg"); }));
        EXPECT_TRUE(fresh.Heard("/session/regok"));
        // The payload was hidden from the data listeners.
        EXPECT_NE(fresh.sent.find(u"<password>[redacted]</password>"), WideString::npos);
    }
    Client again(account, server.StartTlsPort());
    // A separate session with the same password shows that the server stored the account, not just
    // that it answered the request.
    EXPECT_TRUE(again.Login());
}

TEST_F(SessionServerTest, AnUnknownCertificateIsRefusedUntilAccepted)
{
    // With direct TLS the certificate is judged before the first XMPP byte, which is why both data
    // records must still be empty after the refusal.
    Client alice(server.User("alice"), server.TlsPort(), ssl_port);
    alice.js.Prefs().setString("ssl_ca_file", u"");
    EXPECT_FALSE(alice.Login());
    EXPECT_TRUE(alice.Heard("/session/error/ssl"));
    EXPECT_FALSE(alice.fingerprint.empty());
    EXPECT_TRUE(alice.received.empty()); // nothing of the stream was read or sent
    EXPECT_TRUE(alice.sent.empty());

    // Login and Heard look at the whole history, so the first refusal has to be cleared or the
    // last check would find it.
    alice.events.clear();
    // The acceptance names the domain together with the fingerprint the refusal reported, and the
    // same session then connects again.
    alice.js.AcceptCertificate(Utf8ToWide(server.Domain()), alice.fingerprint);
    EXPECT_TRUE(alice.Login());
    EXPECT_FALSE(alice.Heard("/session/error/ssl"));
}

// The certificate authority a preference names decides whom the login
// trusts: a file others may write is not read, the login does not start,
// and the refusal names it.
TEST_F(SessionServerTest, ACertificateAuthorityOthersCanChangeIsNotTrusted)
{
    const vxtest::TempDir dir;
    // The canonical path has no symbolic links, so the name expected in the error text matches
    // even where the temporary directory is reached through one.
    const std::filesystem::path ca = std::filesystem::canonical(dir.Path()) / "ca.pem";
    std::filesystem::copy_file(server.CaFile(), ca);
    std::filesystem::permissions(ca, std::filesystem::perms::others_write, std::filesystem::perm_options::add);
    Client alice(server.User("alice"), server.TlsPort(), ssl_port);
    alice.js.Prefs().setString("ssl_ca_file", Utf8ToWide(ca.string()));
    // The refusal is an exception thrown by Connect itself, not an event, so no pumping is needed.
    // FAIL returns from the test without throwing, so the catch below does not swallow it.
    try {
        alice.js.Connect();
        FAIL() << "the login started";
    } catch (const std::exception& e) {
        EXPECT_NE(std::string(e.what()).find(ca.string() + " can be changed by other users of this computer"),
                  std::string::npos)
            << e.what();
    }
    EXPECT_TRUE(alice.sent.empty());
    // The preference is not set again: the file is checked when connecting, so correcting its
    // permissions is enough for the same session to log in.
    std::filesystem::permissions(ca, std::filesystem::perms::others_write, std::filesystem::perm_options::remove);
    EXPECT_TRUE(alice.Login()) << alice.Trace();
}

TEST_F(SessionServerTest, FetchesTheRosterWithGroupsAndNestedGroups)
{
    Client spare(server.User("spare1"), server.StartTlsPort());
    spare.js.Prefs().setBool("nested_groups", true);
    spare.js.Prefs().setString("group_seperator", u"::");
    spare.js.Prefs().setBool("roster_show_unsub", true);
    ASSERT_TRUE(spare.Online());
    // Two contacts, stored by the server through the roster's own requests.
    spare.js.Roster().AddItem(Utf8ToWide(server.User("bob").jid), u"Bob", false, u"Friends");
    // With "::" as separator this names a group Lab inside Work. The false argument stores the
    // contact without asking for a subscription.
    spare.js.Roster().AddItem(Utf8ToWide(server.User("carol").jid), u"Carol", false, u"Work::Lab");
    // At least two rather than exactly two, as the account may already hold contacts from an
    // earlier run.
    ASSERT_TRUE(Client::Wait([&] { return spare.js.Roster().Count() >= 2; }));
    // Both sessions use the same account and resource, so the first must be gone before the second
    // logs in, or the two would conflict on the server.
    spare.js.Disconnect();
    Client::Wait([&] { return !spare.js.GetActive(); });

    // A new session starts without the first one's roster, so what it finds must have come from
    // the server.
    Client again(server.User("spare1"), server.StartTlsPort());
    again.js.Prefs().setBool("nested_groups", true);
    again.js.Prefs().setString("group_seperator", u"::");
    again.js.Prefs().setBool("roster_show_unsub", true);
    ASSERT_TRUE(again.Online());
    TJabberRoster& roster = again.js.Roster();
    TJabberRosterItem* carol = roster.Find(Utf8ToWide(server.User("carol").jid));
    ASSERT_NE(carol, nullptr);
    EXPECT_EQ(carol->Text, u"Carol");
    EXPECT_EQ(carol->Groups(), std::vector<WideString>{u"Work::Lab"});
    ASSERT_NE(roster.Group(u"Work::Lab"), nullptr);
    // Work exists as a parent although no contact was put directly into it; the nested name alone
    // creates it.
    EXPECT_EQ(roster.Group(u"Work::Lab")->Parent(), roster.Group(u"Work"));
    EXPECT_TRUE(roster.Group(u"Friends")->InGroup(Utf8ToWide(server.User("bob").jid)));
}

TEST_F(SessionServerTest, ARosterPushFromAnotherAccountIsIgnored)
{
    Client alice(server.User("alice"), server.StartTlsPort());
    Client bob(server.User("bob"), server.StartTlsPort());
    ASSERT_TRUE(alice.Online());
    ASSERT_TRUE(bob.Online());
    // The full address makes the server hand the request to alice's client. A request sent to the
    // bare address would be answered by the server on her behalf.
    const WideString aliceFull = alice.js.GetFullJid();
    bob.js.SendTag(CreateTagFromXML(u"<iq type='set' id='evil1' to='" + aliceFull +
                                    u"'><query xmlns='jabber:iq:roster'><item jid='evil@kelvo.test' name='Evil'/>"
                                    u"</query></iq>"));
    // A message sent after it arrives after it.
    bob.js.SendTag(CreateTagFromXML(u"<message to='" + aliceFull + u"' type='chat'><body>after</body></message>"));
    ASSERT_TRUE(Client::Wait([&] { return !alice.messages.empty(); }));
    // Shows that the forged push did arrive, so its absence from the roster means it was ignored
    // and not lost on the way.
    EXPECT_NE(alice.received.find(u"evil@kelvo.test"), WideString::npos);
    EXPECT_EQ(alice.js.Roster().Find(u"evil@kelvo.test"), nullptr);
    // Nothing was sent back to bob for it.
    EXPECT_EQ(alice.sent.find(u"evil1"), WideString::npos);
}

TEST_F(SessionServerTest, ExchangesMessagesBothWays)
{
    Client alice(server.User("alice"), server.StartTlsPort());
    // The two clients use different ports, so the messages cross between a STARTTLS and a direct
    // TLS connection.
    Client bob(server.User("bob"), server.TlsPort(), ssl_port);
    ASSERT_TRUE(alice.Online());
    ASSERT_TRUE(bob.Online());
    TJabberMessage hello;
    hello.SetToJID(bob.js.GetFullJid());
    hello.SetMsgType(u"chat");
    hello.SetBody(u"/me waves \u00e4\u4e2d");
    hello.SetID(alice.js.generateID());
    alice.js.SendTag(hello.GetTag());
    ASSERT_TRUE(Client::Wait([&] { return !bob.messages.empty(); }));
    // A leading "/me " is taken off the body and reported through Action(), so "/me waves" arrives
    // as "waves". The two other characters need two and three bytes in UTF-8, which checks the
    // conversion in both directions.
    EXPECT_EQ(bob.messages[0]->Body(), u"waves \u00e4\u4e2d");
    EXPECT_TRUE(bob.messages[0]->Action());
    EXPECT_EQ(bob.messages[0]->FromJID(), alice.js.GetFullJid());

    TJabberMessage reply;
    reply.SetToJID(bob.messages[0]->FromJID());
    reply.SetBody(u"hi");
    bob.js.SendTag(reply.GetTag());
    ASSERT_TRUE(Client::Wait([&] { return !alice.messages.empty(); }));
    EXPECT_EQ(alice.messages[0]->Body(), u"hi");
    // The reply sets no type, and a message without one reads as "normal".
    EXPECT_EQ(alice.messages[0]->MsgType(), u"normal");
}

TEST_F(SessionServerTest, SubscriptionHandshakeThroughTheControllerModes)
{
    // spare2 accepts everyone and adds them; spare3 asks its user.
    Client two(server.User("spare2"), server.StartTlsPort());
    Client three(server.User("spare3"), server.StartTlsPort());
    two.js.Prefs().setInt("s10n_auto_accept", s10n_auto_all);
    two.js.Prefs().setBool("s10n_auto_add", true);
    two.js.Prefs().setString("roster_default", u"Met");
    three.js.Prefs().setInt("s10n_auto_accept", s10n_ask);
    // The controllers are attached before either client goes online, so a request delivered right
    // after the first presence already finds its handler.
    TSubController twoController(two.js);
    TSubController threeController(three.js);
    ASSERT_TRUE(two.Online());
    ASSERT_TRUE(three.Online());
    const WideString twoJid = Utf8ToWide(server.User("spare2").jid);
    const WideString threeJid = Utf8ToWide(server.User("spare3").jid);
    // A run before this one on the same server may have left them subscribed:
    // removing the items cancels every subscription between them.
    for (const auto& pair : {std::pair{&two, threeJid}, std::pair{&three, twoJid}}) {
        auto* const client = pair.first;
        const WideString& other = pair.second;
        if (TJabberRosterItem* item = client->js.Roster().Find(other))
            item->Remove();
        // Holds at once when there was no item; otherwise it waits until the removal shows in the
        // client's own roster.
        ASSERT_TRUE(Client::Wait([&] { return !client->js.Roster().Find(other); }));
    }
    // The condition is never true, so this simply pumps for 300 ms and its result is ignored. Late
    // events from the removals then land before the records are cleared and cannot be taken for
    // part of the handshake.
    Client::Wait([] { return false; }, 300ms); // the cancellations settle
    two.events.clear();
    three.events.clear();

    // spare3 asks spare2; spare2 accepts at once and asks back; spare3's user is asked.
    three.js.Roster().AddItem(twoJid, u"Two", true, u"");
    // The first event is spare2's approval, the second its own request in return. Both are needed
    // before spare3 can answer.
    ASSERT_TRUE(Client::Wait([&] { return three.Heard("/session/gui/subscribed") && three.Heard("/session/gui/subscribe"); }));
    // Plays the part of spare3's user, who says yes; in ask mode the controller sends no answer by
    // itself.
    TSubController::SendSubscribed(twoJid, three.js);

    // The item may be missing while roster changes are still on their way, so a null item counts
    // as not yet subscribed.
    const auto both = [](Client& c, const WideString& jid) {
        const TJabberRosterItem* item = c.js.Roster().Find(jid);
        return item && item->Subscription() == u"both";
    };
    ASSERT_TRUE(Client::Wait([&] { return both(two, threeJid) && both(three, twoJid); }));
    // spare2 never named a group for this contact; it comes from roster_default through the
    // automatic add.
    EXPECT_TRUE(two.js.Roster().Find(threeJid)->IsInGroup(u"Met"));
    // Presence flows both ways now.
    ASSERT_TRUE(Client::Wait([&] { return two.js.PPDB().FindPres(threeJid, u"") && three.js.PPDB().FindPres(twoJid, u""); }));

    // spare3 cancels: spare2 hears it.
    TSubController::SendUnSubscribe(twoJid, three.js);
    EXPECT_TRUE(Client::Wait([&] { return two.Heard("/session/gui/unsubscribed"); }));
}
