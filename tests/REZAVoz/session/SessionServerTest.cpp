// The session object through its COM interfaces against the harness's
// ejabberd (and small scripted servers on loopback for what ejabberd does not
// do): logins under each TLS choice, the host events of a login and of its
// failures, certificate trust, SendIQ and the password change.
#include "REZAVoz/oxel/stream/StreamCutter.h"
#include "REZAVoz/session/CorePeer.h"
#include "REZAVoz/session/XmppHost.h"
#include "kelvo/workgroup/ServiceComponent.h"
#include "VxInterface/Events/VxXMPPEvent.h"
#include "platform/net/SrvLookup.h"
#include "support/XmppServer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <poll.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

using namespace vx;
using namespace vxtest;

namespace {

constexpr const char16_t* kBeginConnect = EVENT_XMPP_CORE_BEGINCONNECT;
constexpr const char16_t* kConnectResult = EVENT_XMPP_CORE_CONNECTRESULT;
constexpr const char16_t* kDisconnect = EVENT_XMPP_CORE_DISCONNECT;
constexpr const char16_t* kSendXML = EVENT_XMPP_SENDXML;
constexpr const char16_t* kReceiveXML = EVENT_XMPP_RECEIVEXML;

// The server's certificate is trusted the way the system store trusts an
// organisation's authority.
void TrustHarnessAuthority()
{
    // The last argument replaces a value that is already set. One test removes the variable, and
    // SetUp brings it back before the next test of the fixture.
    setenv("SSL_CERT_FILE", XmppServer::Get().CaFile().c_str(), 1);
}

// The host events other than the XML console's, in the order they fired.
std::vector<std::u16string> Outcomes(const XmppHost& host)
{
    std::vector<std::u16string> out;
    // How many XML events fire depends on the stanzas exchanged, so they are left out to let the
    // tests compare the whole list exactly.
    for (const TFired& f : host.journal)
        if (f.path != kSendXML && f.path != kReceiveXML)
            out.push_back(f.path);
    return out;
}

// Gives -1 when no disconnect fired, so that a missing event cannot pass for the 0 of a clean end.
// The error codes have their top bit set and come back negative, hence the casts where they are
// compared.
std::int32_t LastDisconnectCode(const XmppHost& host)
{
    const auto fired = host.Fired(kDisconnect);
    return fired.empty() ? -1 : fired.back().wParam.ToInt32();
}

// Joins the payloads of all events of that path with nothing between them, so one search covers
// the whole console and also finds a text that was split over two events.
WideString AllText(const XmppHost& host, std::u16string_view path)
{
    WideString out;
    for (const TFired& f : host.Fired(path))
        out += f.wParam.ToString();
    return out;
}

// A server on loopback that answers one client with a script: each step
// waits for a text from the client, then writes its reply ("{id}" stands for
// the id of the last request read). After the last step it closes.
class ScriptedServer {
public:
    // The text is looked for only behind the match of the step before, and the reply is written
    // once.
    struct Step {
        std::string until;
        std::string reply;
    };
    // The port is left at 0, so the system picks a free one, and getsockname reads it back. The
    // socket listens before the thread starts, so a client may connect as soon as the constructor
    // returns: the backlog holds it until Serve accepts.
    explicit ScriptedServer(std::vector<Step> steps) : steps_(std::move(steps))
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(fd_, 1);
        socklen_t len = sizeof addr;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { Serve(); });
    }
    // Shutting the listening socket down wakes a Serve that still waits in accept, so the join
    // ends even if no client came. With a client connected, the join lasts until the script is
    // over or the connection ends; the tests therefore declare the server before the host, which
    // is then destroyed first. The descriptor is closed last, so the thread never works on a
    // closed one.
    ~ScriptedServer()
    {
        ::shutdown(fd_, SHUT_RDWR);
        // Seen() may have joined the thread already.
        if (thread_.joinable())
            thread_.join();
        ::close(fd_);
    }
    std::uint16_t Port() const { return port_; }
    // Everything the client wrote; asked once the client is gone, it waits
    // for the server to read the end (the server's thread writes it up to then).
    const std::string& Seen()
    {
        // The join is the wait and the synchronisation in one: after it no other thread touches
        // seen_, so the reference can be read without a lock. A second call finds nothing to join
        // and returns at once.
        if (thread_.joinable())
            thread_.join();
        return seen_;
    }

private:
    // Runs on the server's own thread and accepts a single client. A step whose text never comes
    // ends the script: the later replies are not written and the connection is closed.
    void Serve()
    {
        const int client = ::accept(fd_, nullptr, nullptr);
        if (client < 0)
            return;
        // Where the last match ended. Two steps that both wait for "</iq>" thus need two requests,
        // since the end tag of the first cannot serve the second.
        std::size_t from = 0;
        char buffer[4096];
        for (const Step& step : steps_) {
            std::size_t at;
            // The search comes before the read because one read may bring the texts of several
            // steps; reading first could wait for bytes that the client has no reason to send.
            // Searching the whole buffer also finds a text that was cut by a read.
            while ((at = seen_.find(step.until, from)) == std::string::npos) {
                const ssize_t n = ::read(client, buffer, sizeof buffer);
                // The client closed or the read failed. The position is still npos here, and the
                // check after this loop uses that to end the script.
                if (n <= 0)
                    break;
                seen_.append(buffer, static_cast<std::size_t>(n));
            }
            if (at == std::string::npos)
                break;
            from = at + step.until.size();
            std::string reply = step.reply;
            // Replaces the first slot only; 4 is the length of "{id}".
            if (const std::size_t slot = reply.find("{id}"); slot != std::string::npos)
                reply.replace(slot, 4, LastId(from));
            (void)!::write(client, reply.data(), reply.size());
        }
        ::shutdown(client, SHUT_RDWR);
        ::close(client);
    }
    // Finds the last "<iq" that starts at or before the given position, then the first id after
    // it. In <iq id="vx7" type="get"> the value starts 4 characters into the match and runs to the
    // next quote, which gives vx7. Only an id in double quotes is found; without one the result is
    // empty.
    std::string LastId(std::size_t before) const
    {
        const std::size_t iq = seen_.rfind("<iq", before);
        const std::size_t id = seen_.find("id=\"", iq == std::string::npos ? 0 : iq);
        if (id == std::string::npos)
            return {};
        return seen_.substr(id + 4, seen_.find('"', id + 4) - id - 4);
    }

    std::vector<Step> steps_;
    std::string seen_;
    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::thread thread_;
};

// The client's stream header has been read in full.
const std::string kClientHeader = "version=\"1.0\" >";
// A stanza this long ends the stream: no server forwards one.
constexpr std::size_t kOverHardBound = TStreamCutter::kDefaultHardMaxStanza + 1;
// The stream is only opened here. Each script appends what is to follow, or nothing at all.
const std::string kServerHeader =
    "<?xml version='1.0'?><stream:stream xmlns='jabber:client' xmlns:stream='http://etherx.jabber.org/streams' "
    "id='s1' from='kelvo.test' version='1.0'>";

// The message loop is a member, so it exists before the body of a test builds its host and is
// still there when the host and the peers, locals of that body, are destroyed.
class SessionServerTest : public testing::Test {
protected:
    void SetUp() override { TrustHarnessAuthority(); }

    const XmppServer& server = XmppServer::Get();
    MessageLoop loop;
};

} // namespace

TEST_F(SessionServerTest, ALoginFiresItsEventsInOrderAndALogoutReportsNoError)
{
    XmppHost host;
    host.HookSessionEvents();
    ASSERT_TRUE(host.Login(XmppHost::Profile("lib1", server.StartTlsPort())));
    WordBool ssl = VARIANT_FALSE;
    ASSERT_EQ(host.Session()->Get_IsSSL(&ssl), S_OK);
    EXPECT_EQ(ssl, VARIANT_TRUE);
    ASSERT_TRUE(host.WaitFor(kConnectResult));
    EXPECT_TRUE(host.Fired(kConnectResult)[0].wParam.ToBool());
    // A second Connect on a live session is refused with a code of its own. The exact list of
    // events further down also shows that it fired no second BeginConnect.
    EXPECT_EQ(host.Session()->Connect(XmppHost::Profile("lib1", server.StartTlsPort())),
              MakeHResult(0x80049D0E));

    host.Logout();
    ASSERT_TRUE(host.WaitFor(kDisconnect));
    EXPECT_EQ(Outcomes(host), (std::vector<std::u16string>{kBeginConnect, kConnectResult, kDisconnect}));
    EXPECT_EQ(LastDisconnectCode(host), 0);

    // The XML console saw the login, but never the password.
    const WideString sent = AllText(host, kSendXML);
    // Finding the stream header proves that the console recorded the login; without that, the
    // search for the password would succeed on an empty text.
    EXPECT_NE(sent.find(u"<stream:stream"), WideString::npos);
    EXPECT_NE(AllText(host, kReceiveXML).find(u"success"), WideString::npos);
    EXPECT_EQ(sent.find(Utf8ToWide(server.User("lib1").password)), WideString::npos);
    for (const TFired& f : host.Fired(kSendXML))
        EXPECT_EQ(f.lParam.ToInt32(), 0);
}

TEST_F(SessionServerTest, EachTlsChoiceLogsInOrEndsWithTheTlsError)
{
    struct Case {
        const char* name;
        std::uint16_t port;
        TVxXMPPSSLType ssl;
        bool allowPlain;
        bool connected;
        bool tls;
    };
    // The offer decides first: a server that offers TLS gets it, even with XMPPstNever. Where none
    // is offered, the login goes on only when plain text is allowed and the choice is not
    // XMPPstAlways. So on the plain port XMPPstAuto fails with allowPlain false and logs in
    // without TLS with allowPlain true.
    const Case cases[] = {
        {"auto takes the offered TLS", server.StartTlsPort(), XMPPstAuto, false, true, true},
        {"always where TLS is required", server.StartTlsRequiredPort(), XMPPstAlways, false, true, true},
        {"always without TLS on offer", server.PlainPort(), XMPPstAlways, true, false, false},
        {"auto without TLS on offer sends no login", server.PlainPort(), XMPPstAuto, false, false, false},
        {"auto, plain text allowed", server.PlainPort(), XMPPstAuto, true, true, false},
        {"never still takes the offered TLS", server.StartTlsPort(), XMPPstNever, false, true, true},
        {"never, plain text allowed", server.PlainPort(), XMPPstNever, true, true, false},
    };
    XmppHost host;
    host.HookSessionEvents();
    ComPtr<IVxXMPPCertificateTrust> trust = ComPtr<IVxXMPPSession>(host.Session()).As<IVxXMPPCertificateTrust>();
    ASSERT_TRUE(trust);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One host runs all the cases. Without this, the wait for the disconnect would be met by
        // the event of the case before.
        host.journal.clear();
        // Set in each round, as the case before may have left the other value on the same session.
        ASSERT_EQ(trust->Set_AllowPlainText(c.allowPlain ? VARIANT_TRUE : VARIANT_FALSE), S_OK);
        EXPECT_EQ(host.Login(XmppHost::Profile("lib1", c.port, c.ssl)), c.connected);
        WordBool ssl = VARIANT_FALSE;
        ASSERT_EQ(host.Session()->Get_IsSSL(&ssl), S_OK);
        EXPECT_EQ(ssl != VARIANT_FALSE, c.tls);
        // Called after a failed login as well. The last code must still be the TLS error then, so
        // the logout may not add a clean end of its own.
        host.Logout();
        ASSERT_TRUE(host.WaitFor(kDisconnect));
        EXPECT_EQ(LastDisconnectCode(host), c.connected ? 0 : static_cast<std::int32_t>(0x80049D0A));
    }
}

TEST_F(SessionServerTest, ARefusedCertificateCarriesItsFingerprintAndOnceAcceptedLogsIn)
{
    // Without the variable the client does not know the harness's authority, which is what makes
    // the certificate fail. This undoes what SetUp did and so has to come before the login.
    unsetenv("SSL_CERT_FILE");
    XmppHost host;
    host.HookSessionEvents();
    EXPECT_FALSE(host.Login(XmppHost::Profile("lib1", server.StartTlsPort())));
    ASSERT_TRUE(host.WaitFor(kDisconnect));
    const TFired refused = host.Fired(kDisconnect).back();
    EXPECT_EQ(refused.wParam.ToInt32(), static_cast<std::int32_t>(0x80049D0A));
    const WideString fingerprint = refused.lParam.ToString();
    ASSERT_FALSE(fingerprint.empty());
    // The certificate is judged before the login proper: no <auth> went out to a server that was
    // not accepted.
    EXPECT_EQ(AllText(host, kSendXML).find(u"<auth"), WideString::npos);

    ComPtr<IVxXMPPCertificateTrust> trust = ComPtr<IVxXMPPSession>(host.Session()).As<IVxXMPPCertificateTrust>();
    // What was refused, for the question to the user.
    WideString asked;
    ASSERT_EQ(trust->Get_RefusedFingerprint(&asked), S_OK);
    EXPECT_EQ(asked, fingerprint);
    ASSERT_EQ(trust->Get_RefusedServer(&asked), S_OK);
    EXPECT_EQ(asked, Utf8ToWide(server.Domain()));
    ASSERT_EQ(trust->Get_RefusedReason(&asked), S_OK);
    EXPECT_FALSE(asked.empty());
    // Another server's acceptance does not cover this one.
    ASSERT_EQ(trust->AcceptCertificate(u"other.test", fingerprint), S_OK);
    EXPECT_FALSE(host.Login(XmppHost::Profile("lib1", server.StartTlsPort())));
    // An acceptance holds for a pair of server and fingerprint. The server is named by its XMPP
    // domain, as Get_RefusedServer reports it, and not by the address that was connected to.
    ASSERT_EQ(trust->AcceptCertificate(Utf8ToWide(server.Domain()), fingerprint), S_OK);
    EXPECT_TRUE(host.Login(XmppHost::Profile("lib1", server.StartTlsPort())));
    ASSERT_EQ(trust->Get_RefusedFingerprint(&asked), S_OK);
    EXPECT_TRUE(asked.empty()); // this connection refused nothing
    // An acceptance has to name its server; an empty name is an invalid argument, not a wildcard.
    EXPECT_EQ(trust->AcceptCertificate(u"", fingerprint), E_INVALIDARG);
}

TEST_F(SessionServerTest, FailuresEndTheLoginWithTheirCodes)
{
    {
        XmppHost host;
        host.HookSessionEvents();
        TVxXMPPProfile wrong = XmppHost::Profile("lib1", server.StartTlsPort());
        wrong.Password = u"not-the-password";
        EXPECT_FALSE(host.Login(wrong));
        ASSERT_TRUE(host.WaitFor(kDisconnect));
        EXPECT_EQ(LastDisconnectCode(host), static_cast<std::int32_t>(0x80049DD1));
        // There is no ConnectResult with a failure in it: a login that fails is told by the
        // disconnect event alone.
        EXPECT_EQ(Outcomes(host), (std::vector<std::u16string>{kBeginConnect, kDisconnect}));
    }
    {
        // The same resource logged in elsewhere: the server ends our stream.
        XmppHost host;
        host.HookSessionEvents();
        ASSERT_TRUE(host.Login(XmppHost::Profile("lib1", server.StartTlsPort())));
        // "kelvo" is the resource the host itself logs in with, so two sessions now claim the same
        // full address. The peer sends no presence, as the login alone is enough for the conflict.
        CorePeer other("lib1", "kelvo", false);
        ASSERT_TRUE(host.WaitFor(kDisconnect));
        EXPECT_EQ(LastDisconnectCode(host), static_cast<std::int32_t>(0x80049DD9));
        EXPECT_EQ(Outcomes(host), (std::vector<std::u16string>{kBeginConnect, kConnectResult, kDisconnect}));
    }
    // A server that goes away: with its reason, and without a word. A stream
    // we ended ourselves on the server's text is a lost connection too (no
    // code, so the host logs in again), whatever condition we sent.
    const struct {
        const char* name;
        // The whole reply to the client's stream header. In the case of our policy-violation the
        // body is one character past the hard bound and has no end tag: with a bound of 10 it
        // would be 11 characters, so the client has to give up in the middle of the stanza.
        std::string script;
        std::int32_t code;
    } gone[] = {
        {"host-gone", kServerHeader + "<stream:error><host-gone xmlns='urn:ietf:params:xml:ns:xmpp-streams'/>"
                                      "</stream:error></stream:stream>",
         static_cast<std::int32_t>(0x80049E05)},
        {"policy-violation from the server",
         kServerHeader + "<stream:error><policy-violation xmlns='urn:ietf:params:xml:ns:xmpp-streams'/>"
                         "</stream:error></stream:stream>",
         static_cast<std::int32_t>(0x80049E0E)},
        {"closed", kServerHeader, 0},
        {"our policy-violation", kServerHeader + "<message><body>" + std::string(kOverHardBound, 'x'), 0},
        {"our not-well-formed", kServerHeader + "<message><body>\x01</body></message>", 0},
    };
    for (const auto& c : gone) {
        SCOPED_TRACE(c.name);
        // A new server for each case, since it serves one client only. Its script has one step,
        // after which it closes the connection; for "closed" that means a stream header and then
        // the end.
        ScriptedServer fake({{kClientHeader, c.script}});
        XmppHost host;
        host.HookSessionEvents();
        TVxXMPPProfile profile = XmppHost::Profile("lib1", fake.Port());
        EXPECT_FALSE(host.Login(profile));
        ASSERT_TRUE(host.WaitFor(kDisconnect));
        EXPECT_EQ(LastDisconnectCode(host), c.code);
        EXPECT_EQ(Outcomes(host), (std::vector<std::u16string>{kBeginConnect, kDisconnect}));
    }
}

// A contact cannot knock the user off: what a server forwards past our bounds
// (here from a component, which it lets send anything: 5 MB and 500 levels
// deep) is dropped alone, a request among it refused as against the policy,
// and the session goes on.
TEST_F(SessionServerTest, StanzasPastOurBoundsFromAContactAreDroppedAndTheSessionGoesOn)
{
    XmppHost host;
    host.HookSessionEvents();
    host.Hook(kReceiveXML);
    ASSERT_TRUE(host.Login(XmppHost::Profile("lib1", server.StartTlsPort())));
    ServiceComponent apps("apps." + server.Domain(), [](const TXMLTag&, ServiceComponent&) {});
    // The full address, with the resource, makes the server hand the requests to this session. A
    // request to the bare address would be answered by the server on the account's behalf.
    const std::string head = "from='" + apps.Host() + "' to='" + server.User("lib1").jid + "/kelvo'";
    std::string deep;
    for (int i = 0; i < 500; ++i)
        deep += "<a>";
    for (int i = 0; i < 500; ++i)
        deep += "</a>";
    // That is 5,242,880 characters.
    const std::string large(5 * 1024 * 1024, 'x');
    apps.Send("<message " + head + " id='large'><body>" + large + "</body></message>");
    apps.Send("<message " + head + " id='deep'><body>deep</body>" + deep + "</message>");
    apps.Send("<iq type='get' " + head + " id='q-large'><query xmlns='urn:example:none'>" + large + "</query></iq>");
    apps.Send("<iq type='set' " + head + " id='q-deep'><query xmlns='urn:example:none'>" + deep + "</query></iq>");
    // Stanzas from one sender to one receiver keep their order, so once this one shows up the four
    // before it have been dealt with.
    apps.Send("<message " + head + " id='after'><body>still here</body></message>");

    ASSERT_TRUE(XmppHost::Pump([&] { return AllText(host, kReceiveXML).find(u"still here") != WideString::npos; }));
    // The answer to a request, once it came.
    const auto answer = [&](const std::string& id) {
        // Accepts either kind of quote, so the search does not depend on how the server writes
        // attributes. An empty result means that no answer has come yet.
        for (const std::string& stanza : apps.Received())
            if (stanza.find("id=\"" + id + "\"") != std::string::npos || stanza.find("id='" + id + "'") != std::string::npos)
                return stanza;
        return std::string();
    };
    ASSERT_TRUE(XmppHost::Pump([&] { return !answer("q-large").empty() && !answer("q-deep").empty(); }));
    for (const char* id : {"q-large", "q-deep"}) {
        const std::string stanza = answer(id);
        // This is an error inside a stanza, not a stream error: it answers one request and leaves
        // the stream open.
        EXPECT_NE(stanza.find("error"), std::string::npos) << stanza;
        EXPECT_NE(stanza.find("modify"), std::string::npos) << stanza;
        EXPECT_NE(stanza.find("<policy-violation"), std::string::npos) << stanza;
    }
    // Nothing of the dropped stanzas reached the host.
    const WideString received = AllText(host, kReceiveXML);
    // Eight characters are enough to recognise any piece of the large body, and only the deep
    // stanzas hold <a>. As the marker has arrived by now, their absence is not a matter of waiting
    // longer.
    EXPECT_EQ(received.find(u"xxxxxxxx"), WideString::npos);
    EXPECT_EQ(received.find(u"<a>"), WideString::npos);
    EXPECT_EQ(host.State(), XMPPssConnected);
    EXPECT_TRUE(host.Fired(kDisconnect).empty());
}

// The same hook and the same profile are used twice, and only the verdict changes between the
// runs.
TEST_F(SessionServerTest, BeginConnectHooksChangeTheProfileOrVetoTheConnect)
{
    XmppHost host;
    host.HookSessionEvents();
    // The hook reads this by reference, so the test can change it between the two attempts.
    // Whatever is not 0 stops the connect and becomes its result: -1 is 0xFFFFFFFF as an HRESULT.
    std::int32_t verdict = -1;
    host.Hook(kBeginConnect, [&](const Variant& w, Variant* result) {
        const ComPtr<IDispatch> profile = w.ToDispatch();
        // The hook sends the session to the right port.
        Variant port(std::int32_t{server.StartTlsPort()});
        // Writes to the profile object that the event carries, by the name of its property, as a
        // script host would do it.
        DispatchInvokeByName(profile.Get(), u"Port", {&port, 1}, DISPATCH_PROPERTYPUT);
        *result = Variant(verdict);
    });
    // The port is wrong on purpose and the profile is const, so the login at the end can succeed
    // only through the port that the hook wrote.
    const TVxXMPPProfile elsewhere = XmppHost::Profile("lib1", 1);
    EXPECT_EQ(host.Session()->Connect(elsewhere), MakeHResult(0xFFFFFFFF));
    EXPECT_EQ(host.State(), XMPPssDisconnect);
    verdict = 0;
    EXPECT_TRUE(host.Login(elsewhere));
}

TEST_F(SessionServerTest, SendIQWaitsForTheAnswerOrItsTimeOut)
{
    XmppHost host;
    ASSERT_TRUE(host.Login(XmppHost::Profile("lib1", server.StartTlsPort())));
    WideString answer;
    // An empty id: the request draws a fresh one.
    ASSERT_EQ(host.Session()->SendIQ(Utf8ToWide(server.Domain()), u"", XMPPiqGet,
                                     u"<query xmlns='jabber:iq:version'/>", VARIANT_TRUE, &answer),
              S_OK);
    EXPECT_NE(answer.find(u"type=\"result\""), WideString::npos) << WideToUtf8(answer);
    // The ids drawn by the session start with "vx", which tells them from an id given by the
    // caller, such as "mine-1" below.
    EXPECT_NE(answer.find(u"id=\"vx"), WideString::npos);
    // Not waited for: the answer reaches the host as received XML.
    answer = u"stale";
    ASSERT_EQ(host.Session()->SendIQ(Utf8ToWide(server.Domain()), u"mine-1", XMPPiqGet,
                                     u"<query xmlns='jabber:iq:version'/>", VARIANT_FALSE, &answer),
              S_OK);
    EXPECT_TRUE(answer.empty());
    host.Hook(kReceiveXML);
    ASSERT_TRUE(XmppHost::Pump([&] { return AllText(host, kReceiveXML).find(u"mine-1") != WideString::npos; }));
    // A type outside the known ones, and then a payload that is not XML, are refused as arguments
    // although waiting was asked for.
    EXPECT_EQ(host.Session()->SendIQ(u"", u"", static_cast<TVxXMPPIQType>(7), u"<query/>", VARIANT_TRUE, &answer),
              E_INVALIDARG);
    EXPECT_EQ(host.Session()->SendIQ(u"", u"", XMPPiqGet, u"no xml", VARIANT_TRUE, &answer), E_INVALIDARG);

    // A second client that never answers: the wait ends after five seconds.
    CorePeer silent("lib2", "silent");
    // From now on it swallows every request addressed to it.
    silent.js.RegisterCallback("/filter/iq", {[](const std::string&, TXMLTag*) {}});
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(host.Session()->SendIQ(Utf8ToWide(server.User("lib2").jid) + u"/silent", u"", XMPPiqGet,
                                     u"<query xmlns='jabber:iq:version'/>", VARIANT_TRUE, &answer),
              MakeHResult(0x80049D0C));
    // One second below the wait, which leaves room for the timer, while an error that comes at
    // once still fails the check.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
}

// Three runs: a server that takes plain fields, one that wants a form filled in, and one that
// offers no registration, followed by a port without a server. In each run the register event is
// the only one the host may see.
TEST_F(SessionServerTest, RegistrationRunsReportThroughTheRegisterEventOnly)
{
    constexpr const char16_t* kRegister = EVENT_XMPP_CORE_REGISTER;
    // These features offer registration but no TLS, which is why the run that uses them allows
    // plain text first.
    const std::string features = kServerHeader + "<stream:features><register "
                                                 "xmlns='http://jabber.org/features/iq-register'/></stream:features>";
    // The tag and the process id keep the names apart between the runs of this test and between
    // test programs on the same server: tag "a" in process 4711 gives "libnewa4711". The name must
    // be new, or there would be nothing to register.
    const auto fresh = [&](const char* tag) {
        TVxXMPPProfile profile = XmppHost::Profile("lib1", server.StartTlsPort());
        profile.JID = Utf8ToWide(std::string("libnew") + tag + std::to_string(::getpid()) + "@" + server.Domain());
        profile.Password = u"new-pw-1";
        return profile;
    };
    {
        // ejabberd takes plain fields: the account is made from the profile.
        XmppHost host;
        host.HookSessionEvents();
        const TVxXMPPProfile profile = fresh("a");
        ASSERT_EQ(host.Session()->Register(profile), S_OK);
        ASSERT_TRUE(host.WaitFor(kRegister));
        EXPECT_EQ(host.Fired(kRegister)[0].wParam.ToInt32(), 0);
        ASSERT_TRUE(XmppHost::Pump([&] { return host.State() == XMPPssDisconnect; }));
        // A condition that never holds makes Pump run for the full 300 ms, so a late event would
        // still reach the journal before the exact comparison.
        XmppHost::Pump([] { return false; }, std::chrono::milliseconds(300));
        EXPECT_EQ(Outcomes(host), (std::vector<std::u16string>{kRegister}));
        EXPECT_EQ(AllText(host, kSendXML).find(u"new-pw-1"), WideString::npos);
        // Logging in with the same profile proves that the account exists and has the password
        // that was registered.
        EXPECT_TRUE(host.Login(profile));
    }
    {
        // A server that wants a form: the host fills it and commits it.
        ScriptedServer fake({
            {kClientHeader, features},
            {"</iq>", "<iq type='result' id='{id}'><query xmlns='jabber:iq:register'>"
                      "<x xmlns='jabber:x:data' type='form'><title>Join</title>"
                      "<field var='username' type='text-single' label='Name'><required/></field>"
                      "<field var='password' type='text-private'/>"
                      "<field var='color' type='list-single' label='Colour'><option label='Red'><value>r</value>"
                      "</option><value>r</value></field></x></query></iq>"},
            {"</iq>", "<iq type='result' id='{id}'/>"},
            {"</stream:stream>", "</stream:stream>"},
        });
        // Declared after the server and therefore destroyed before it, which ends the connection
        // that the server's thread may be reading from.
        XmppHost host;
        host.HookSessionEvents();
        ComPtr<IVxXMPPCertificateTrust> trust =
            ComPtr<IVxXMPPSession>(host.Session()).As<IVxXMPPCertificateTrust>();
        ASSERT_EQ(trust->Set_AllowPlainText(VARIANT_TRUE), S_OK);
        TVxXMPPProfile profile = fresh("b");
        profile.Port = fake.Port();
        ASSERT_EQ(host.Session()->Register(profile), S_OK);
        ASSERT_TRUE(host.WaitFor(kRegister));
        // The reply to the client's first request carries the form. It surfaces as a register
        // event with a code that is not 0, and the transaction to fill and commit comes along in
        // lParam.
        const TFired asked = host.Fired(kRegister)[0];
        EXPECT_EQ(asked.wParam.ToInt32(), static_cast<std::int32_t>(0x80049E9D));
        const ComPtr<IVxXMPPTransaction> transaction = asked.lParam.ToInterface<IVxXMPPTransaction>();
        ASSERT_TRUE(transaction);
        ComPtr<IVxXMPPDataForm> form;
        ASSERT_EQ(transaction->Get_DataForm(form.ReleaseAndGetAddressOf()), S_OK);
        WideString title;
        ASSERT_EQ(form->Get_Title(&title), S_OK);
        EXPECT_EQ(title, u"Join");
        // Clears before adding, because a field can come with a value and Add puts another one
        // behind it. The field found is part of the form, so what is written here is what the
        // commit sends.
        const auto fill = [&](const char16_t* var, const char16_t* value) {
            ComPtr<IVxXMPPDataFormField> field;
            OleCheck(form->FieldByVar(var, field.ReleaseAndGetAddressOf()));
            ASSERT_TRUE(field);
            ComPtr<IVxWideStringList> values;
            OleCheck(field->Get_Value(values.ReleaseAndGetAddressOf()));
            OleCheck(values->Clear());
            OleCheck(values->Add(value));
        };
        fill(u"username", u"newbie");
        fill(u"password", u"secret-9");
        ComPtr<IVxXMPPDataFormField> color;
        ASSERT_EQ(form->FieldByVar(u"color", color.ReleaseAndGetAddressOf()), S_OK);
        ComPtr<IVxWideStringList> options;
        ASSERT_EQ(color->Get_Options(options.ReleaseAndGetAddressOf()), S_OK);
        WideString option;
        ASSERT_EQ(options->Get_Strings(0, &option), S_OK);
        // Label and value are joined by '=': the option labelled Red with the value r reads
        // "Red=r".
        EXPECT_EQ(option, u"Red=r");
        ComPtr<IVxXMPPDataFormField> missing;
        // Field names are compared with their case. A name that is not there still gives S_OK with
        // an empty pointer, so a caller has to test the pointer and not the result code.
        ASSERT_EQ(form->FieldByVar(u"Username", missing.ReleaseAndGetAddressOf()), S_OK);
        EXPECT_FALSE(missing);

        ASSERT_EQ(transaction->Commit(), S_OK);
        EXPECT_EQ(transaction->Commit(), MakeHResult(0x8004A029)); // one request at a time
        TVxXMPPTransactionState state = XMPPrsWaiting;
        // Starts out as waiting, so a failed Get_State cannot be taken for a result; the pump ends
        // only on a successful call that reports another state.
        ASSERT_TRUE(XmppHost::Pump([&] { return Succeeded(transaction->Get_State(&state)) && state != XMPPrsWaiting; }));
        EXPECT_EQ(state, XMPPrsComplete);
        // The last step of the script waits for the client's closing tag. The session has to end
        // before Seen() is asked, since that joins the server's thread.
        host.Logout();
        XmppHost::Pump([] { return false; }, std::chrono::milliseconds(300));
        EXPECT_EQ(Outcomes(host), (std::vector<std::u16string>{kRegister}));
        // The submitted form: the values, no labels, options or title; the
        // console never saw the password.
        const std::string& seen = fake.Seen();
        // Everything the client wrote before the submission is cut off, so the checks below speak
        // of the submitted form alone.
        const std::size_t submit = seen.find("type=\"submit\"");
        ASSERT_NE(submit, std::string::npos) << seen;
        const std::string sent = seen.substr(submit);
        EXPECT_NE(sent.find("<value>newbie</value>"), std::string::npos);
        EXPECT_NE(sent.find("<value>secret-9</value>"), std::string::npos);
        EXPECT_NE(sent.find("<required/>"), std::string::npos);
        EXPECT_EQ(sent.find("label="), std::string::npos);
        EXPECT_EQ(sent.find("<option"), std::string::npos);
        EXPECT_EQ(sent.find("<title>"), std::string::npos);
        EXPECT_EQ(AllText(host, kSendXML).find(u"secret-9"), WideString::npos);
    }
    {
        // No in-band registration on offer, and no server at all.
        ScriptedServer fake({{kClientHeader, kServerHeader + "<stream:features/>"}});
        XmppHost host;
        host.HookSessionEvents();
        ASSERT_EQ(ComPtr<IVxXMPPSession>(host.Session()).As<IVxXMPPCertificateTrust>()->Set_AllowPlainText(VARIANT_TRUE),
                  S_OK);
        TVxXMPPProfile profile = fresh("c");
        profile.Port = fake.Port();
        ASSERT_EQ(host.Session()->Register(profile), S_OK);
        ASSERT_TRUE(host.WaitFor(kRegister));
        // Stream features without the register element end the run with this code; no request for
        // fields is needed to find out.
        EXPECT_EQ(host.Fired(kRegister)[0].wParam.ToInt32(), static_cast<std::int32_t>(0x80049D11));
        profile.Port = 1;
        // The event alone does not say that the session is idle again, so the next run starts only
        // once the state does.
        ASSERT_TRUE(XmppHost::Pump([&] { return host.State() == XMPPssDisconnect; }));
        ASSERT_EQ(host.Session()->Register(profile), S_OK);
        // Waits for two events, since the one of the first run is still in the journal and would
        // end a wait for a single one at once.
        ASSERT_TRUE(host.WaitFor(kRegister, 2));
        EXPECT_EQ(host.Fired(kRegister)[1].wParam.ToInt32(), static_cast<std::int32_t>(0x80049E37));
        EXPECT_EQ(Outcomes(host), (std::vector<std::u16string>{kRegister, kRegister}));
    }
}

// Follows one account from its registration over a new password to its removal, and checks each
// change by logging in again.
TEST_F(SessionServerTest, ChangePassAndUnRegisterWaitForTheServer)
{
    XmppHost host;
    // A fresh account of our own.
    TVxXMPPProfile profile = XmppHost::Profile("lib1", server.StartTlsPort());
    // An account of its own, because lib1 is used by the other tests and would be lost to them
    // once its password changed or it was removed.
    profile.JID = Utf8ToWide("libpw" + std::to_string(::getpid()) + "@" + server.Domain());
    profile.Password = u"first-pw";
    host.HookSessionEvents();
    ASSERT_EQ(host.Session()->Register(profile), S_OK);
    ASSERT_TRUE(host.WaitFor(u"/event/xmpp/core/register"));
    ASSERT_TRUE(XmppHost::Pump([&] { return host.State() == XMPPssDisconnect; }));

    ASSERT_TRUE(host.Login(profile));
    EXPECT_EQ(host.Session()->ChangePass(u"first-pw", u"second-pw"), S_OK);
    EXPECT_EQ(AllText(host, kSendXML).find(u"second-pw"), WideString::npos);
    host.Logout();
    // The old password must fail now: the change took effect at the server and not just in the
    // session.
    EXPECT_FALSE(host.Login(profile));
    profile.Password = u"second-pw";
    ASSERT_TRUE(host.Login(profile));

    // The logins and logouts so far have left their own disconnect events, so the wait below is
    // for one more than these.
    std::size_t ends = host.Fired(kDisconnect).size();
    EXPECT_EQ(host.Session()->UnRegister(), S_OK);
    // ejabberd ends the stream of a removed account; the host asked for that end.
    ASSERT_TRUE(host.WaitFor(kDisconnect, ends + 1));
    EXPECT_EQ(LastDisconnectCode(host), 0);
    // The account is gone: its login is refused.
    ends = host.Fired(kDisconnect).size();
    EXPECT_FALSE(host.Login(profile));
    ASSERT_TRUE(host.WaitFor(kDisconnect, ends + 1));
    // The same code as for a wrong password: the host cannot tell a missing account from a
    // mistyped password by it.
    EXPECT_EQ(LastDisconnectCode(host), static_cast<std::int32_t>(0x80049DD1));

}

// Sends a bad offer and then a good one that differs in id and size only. The host must see just
// the good one, and the sender must get an error for just the bad one.
TEST_F(SessionServerTest, AnOfferOfANegativeSizeIsRefusedAsABadRequest)
{
    XmppHost host;
    host.HookSessionEvents();
    ASSERT_TRUE(host.Login(XmppHost::Profile("lib1", server.StartTlsPort())));
    CorePeer stranger("lib2", "desk");
    std::vector<std::unique_ptr<TXMLTag>> errors;
    stranger.js.RegisterCallback("/packet/iq[@type=\"error\"]", {[&](const std::string&, TXMLTag* tag) {
                                     errors.push_back(std::make_unique<TXMLTag>(*tag));
                                 }});
    const WideString me = Utf8ToWide(server.User("lib1").jid) + u"/kelvo";
    // The stream id is derived from the packet id: "good" becomes "s-good". That tells the two
    // offers apart in the host's event, which does not show the packet id here.
    const auto offer = [&](const WideString& id, const WideString& size) {
        stranger.Send(u"<iq type='set' id='" + id + u"' to='" + me + u"'><si xmlns='http://jabber.org/protocol/si' "
                      u"id='s-" + id + u"' profile='http://jabber.org/protocol/si/profile/file-transfer'>"
                      u"<file xmlns='http://jabber.org/protocol/si/profile/file-transfer' name='a.txt' size='" +
                      size + u"'/></si></iq>");
    };
    // The order matters: when the good offer has reached the host, the bad one before it has been
    // handled, so a count of one proves that it was not shown.
    offer(u"bad", u"-5");
    offer(u"good", u"5");
    ASSERT_TRUE(host.WaitFor(u"/event/xmpp/filetransfer/receive"));
    ASSERT_TRUE(XmppHost::Pump([&] { return !errors.empty(); }));
    EXPECT_EQ(host.Fired(u"/event/xmpp/filetransfer/receive").size(), 1u);
    const ComPtr<IVxXMPPFileTransferRecv> shown =
        host.Fired(u"/event/xmpp/filetransfer/receive")[0].lParam.ToInterface<IVxXMPPFileTransferRecv>();
    ASSERT_TRUE(shown);
    WideString sid;
    ASSERT_EQ(shown->Get_SessionID(&sid), S_OK);
    EXPECT_EQ(sid, u"s-good");
    // Exactly one error, and it carries the id of the bad offer, so the good one was not refused
    // along with it.
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0]->GetAttribute(u"id"), u"bad");
    EXPECT_NE(errors[0]->QueryXPTag(u"/iq/error/bad-request"), nullptr) << WideToUtf8(errors[0]->XML());
}

// The same offer again (same sender, packet id and stream id) is not shown
// again, so it is not answered twice; another offer after it is.
TEST_F(SessionServerTest, AReplayedOfferIsNotOfferedAgain)
{
    XmppHost host;
    host.HookSessionEvents();
    ASSERT_TRUE(host.Login(XmppHost::Profile("lib1", server.StartTlsPort())));
    CorePeer peer("lib2", "desk");
    const WideString me = Utf8ToWide(server.User("lib1").jid) + u"/kelvo";
    // Name and size are the same for each offer, which leaves the packet id and the stream id as
    // the only differences.
    const auto offer = [&](const WideString& id, const WideString& sid) {
        peer.Send(u"<iq type='set' id='" + id + u"' to='" + me + u"'><si xmlns='http://jabber.org/protocol/si' id='" +
                  sid + u"' profile='http://jabber.org/protocol/si/profile/file-transfer'>"
                  u"<file xmlns='http://jabber.org/protocol/si/profile/file-transfer' name='replay.txt' size='5'/>"
                  u"</si></iq>");
    };
    offer(u"offer-r3", u"sid-replay-3");
    offer(u"offer-r3", u"sid-replay-3");
    // Differs from the first two in both ids. It shows that later offers still get through, and it
    // marks the point where the repeated one has been handled.
    offer(u"offer-r4", u"sid-replay-4");
    // Two events are expected. The further 300 ms give a repeated offer the time to show up as a
    // third.
    ASSERT_TRUE(XmppHost::Pump([&] { return host.Fired(u"/event/xmpp/filetransfer/receive").size() >= 2; }));
    (void)XmppHost::Pump([] { return false; }, std::chrono::milliseconds(300));
    const std::vector<TFired> shown = host.Fired(u"/event/xmpp/filetransfer/receive");
    ASSERT_EQ(shown.size(), 2u);
    std::vector<WideString> ids;
    for (const TFired& fired : shown) {
        const ComPtr<IVxXMPPFileTransferRecv> receiver = fired.lParam.ToInterface<IVxXMPPFileTransferRecv>();
        ASSERT_TRUE(receiver);
        WideString id;
        ASSERT_EQ(receiver->Get_SessionID(&id), S_OK);
        ids.push_back(id);
    }
    // The order is checked as well: the first copy was shown, then the other offer, with nothing
    // between them.
    EXPECT_EQ(ids, (std::vector<WideString>{u"sid-replay-3", u"sid-replay-4"}));
}

TEST_F(SessionServerTest, OffersFromStrangersReachTheHostWithTheFullSender)
{
    XmppHost host;
    host.HookSessionEvents();
    ASSERT_TRUE(host.Login(XmppHost::Profile("lib1", server.StartTlsPort())));
    CorePeer stranger("lib2", "desk");
    const WideString me = Utf8ToWide(server.User("lib1").jid) + u"/kelvo";
    // The size is chosen to be above 4,294,967,295, the largest value that 32 bits hold.
    stranger.Send(u"<iq type='set' id='f1' to='" + me + u"'><si xmlns='http://jabber.org/protocol/si' id='s1' "
                  u"mime-type='text/plain' profile='http://jabber.org/protocol/si/profile/file-transfer'>"
                  u"<file xmlns='http://jabber.org/protocol/si/profile/file-transfer' name='big.iso' "
                  u"size='5000000000' date='2026-01-02T03:04:05Z' hash='abc'><desc>disc</desc></file></si></iq>");
    stranger.Send(u"<iq type='set' id='r1' to='" + me + u"'><si xmlns='http://jabber.org/protocol/si' id='s2' "
                  u"profile='http://jabber.org/protocol/si/profile/remote-assistance'>"
                  u"<screen width='800' height='600' bitsperpel='32'/></si></iq>");
    ASSERT_TRUE(host.WaitFor(u"/event/xmpp/filetransfer/receive"));
    ASSERT_TRUE(host.WaitFor(u"/event/xmpp/remoteassistance/client"));

    const TFired file = host.Fired(u"/event/xmpp/filetransfer/receive")[0];
    // The sender comes with its resource, so that an answer can go to the very client that made
    // the offer.
    EXPECT_EQ(file.wParam.ToString(), stranger.FullJid());
    const ComPtr<IVxXMPPFileTransferRecv> offer = file.lParam.ToInterface<IVxXMPPFileTransferRecv>();
    ASSERT_TRUE(offer);
    std::int64_t size = 0;
    ASSERT_EQ(offer->Get_FileSize(&size), S_OK);
    // Cut to 32 bits, it would read 705,032,704.
    EXPECT_EQ(size, 5000000000LL);
    WideString text;
    ASSERT_EQ(offer->Get_FileName(&text), S_OK);
    EXPECT_EQ(text, u"big.iso");
    ASSERT_EQ(offer->Get_SessionID(&text), S_OK);
    EXPECT_EQ(text, u"s1");

    // The same kind of stanza with another profile in it is routed to another event and another
    // interface.
    const TFired assist = host.Fired(u"/event/xmpp/remoteassistance/client")[0];
    EXPECT_EQ(assist.wParam.ToString(), stranger.FullJid());
    const ComPtr<IVxXMPPVNCClient> client = assist.lParam.ToInterface<IVxXMPPVNCClient>();
    ASSERT_TRUE(client);
    std::int32_t width = 0;
    ASSERT_EQ(client->Get_Width(&width), S_OK);
    EXPECT_EQ(width, 800);

    // The objects of the login exist while it lasts.
    ComPtr<IVxXMPPFileTransfer> transfer;
    ComPtr<IVxJingleManager> jingle;
    ComPtr<IVxXMPPVNCService> vnc;
    ASSERT_EQ(host.Session()->Get_FileTransfer(transfer.ReleaseAndGetAddressOf()), S_OK);
    ASSERT_EQ(host.Session()->Get_JingleManager(jingle.ReleaseAndGetAddressOf()), S_OK);
    ASSERT_EQ(host.Session()->Get_VNCService(vnc.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_TRUE(transfer && jingle && vnc);
    host.Logout();
    // After the logout the getter still succeeds but hands out nothing. The pointer held from
    // before is released by the call itself, so the empty one seen next is not a leftover.
    ASSERT_EQ(host.Session()->Get_FileTransfer(transfer.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_FALSE(transfer);
}

// A hidden login's raw sends by hand, as a contact receives them through the
// server: a text with a fault anywhere is refused (E_INVALIDARG) and nothing
// of it arrives, not even its well-formed stanzas; a well-formed text arrives
// as written, stanza by stanza.
TEST_F(SessionServerTest, AHiddenRawSendOfMalformedTextIsRefusedWholeAndWellFormedTextGoesAsWritten)
{
    XmppHost host;
    TVxXMPPProfile profile = XmppHost::Profile("lib1", server.StartTlsPort());
    // This makes the login a hidden one: the session is connected but shown as offline.
    profile.LoginShow = XMPPswOffline;
    ASSERT_TRUE(host.Login(profile));
    const ComPtr<IVxXMPPByHand> hand = ComPtr<IVxXMPPSession>(host.Session()).As<IVxXMPPByHand>();
    ASSERT_TRUE(hand);
    CorePeer spy("lib2", "spy");
    const WideString me = Utf8ToWide(server.User("lib1").jid);
    std::vector<std::unique_ptr<TXMLTag>> got;
    spy.js.RegisterCallback("/packet", {[&](const std::string&, TXMLTag* tag) {
                                // Keeps only what comes from the hidden session. The peer receives
                                // other stanzas too, such as its own presence sent back by the
                                // server, and these would spoil the count.
                                if (tag->GetAttribute(u"from") == me + u"/kelvo")
                                    got.push_back(std::make_unique<TXMLTag>(*tag));
                            }});
    const auto message = [&](const WideString& id, const WideString& body) {
        return u"<message to='" + spy.FullJid() + u"' type='chat' id='" + id + u"'><body>" + body +
               u"</body></message>";
    };
    // Put in front of each fault. A sender that cut and sent piece by piece would let this one out
    // before it met the fault, and the peer would see the id "before".
    const WideString good = message(u"before", u"sent before the fault");
    const struct {
        const char* fault;
        WideString text;
    } cases[] = {
        {"an end tag that does not match", good + u"<message to='" + spy.FullJid() + u"'><body>x</bodyy></message>"},
        {"a stray '<'", good + u" < " + message(u"after", u"after") + u"<presence to='" + spy.FullJid() + u"'/>"},
        {"an unclosed stanza", good + u"<message to='" + spy.FullJid() + u"'><body>x</body>"},
        {"an undeclared entity", good + message(u"bogus", u"&bogus;")},
        {"a reference to NUL", good + message(u"nul", u"a&#0;b")},
    };
    // Sent as the user's own (the host's window acts), so that only the
    // text's faults can stop them.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        host.ByHand([&] { EXPECT_EQ(hand->SendByHand(c.text), E_INVALIDARG); });
    }
    // Well-formed: each stanza arrives with what it says. The last one
    // arrives after anything the refused texts might have sent.
    host.ByHand([&] {
        ASSERT_EQ(hand->SendByHand(message(u"w1", u"a &amp; b &lt;c&gt; &#x263A; 'q'") + u"\n " +
                                   message(u"w2", u"<![CDATA[<raw> & x]]>")),
                  S_OK);
    });
    ASSERT_TRUE(XmppHost::Pump([&] { return !got.empty() && got.back()->GetAttribute(u"id") == u"w2"; }))
        << "the well-formed text did not arrive";
    // Exactly two: any stanza that leaked from the refused texts would stand ahead of w1, and the
    // first one is printed to show it.
    ASSERT_EQ(got.size(), 2u) << WideToUtf8(got.front()->XML());
    EXPECT_EQ(got[0]->GetAttribute(u"id"), u"w1");
    // The receiver's parser has resolved the entities, so &amp; is '&' again and &#x263A; is the
    // one character U+263A.
    EXPECT_EQ(got[0]->GetBasicText(u"body"), u"a & b <c> \u263A 'q'");
    EXPECT_EQ(got[1]->GetBasicText(u"body"), u"<raw> & x");
}

// Connect to a server without a host (its look-up pending), give up, connect
// to another: the first look-up's late answer is not taken for the second
// attempt, which goes where its own answer says.
TEST_F(SessionServerTest, AServerLookUpAnswersOnlyTheAttemptThatAskedForIt)
{
    // A look-up that was asked for and not yet answered: the name it was for, and the handler that
    // delivers the answer.
    struct Pending {
        std::string host;
        SrvResultHandler answer;
    };
    std::vector<Pending> lookups;
    // Stands in for the real look-up and only stores the handler, so the test decides when and in
    // which order the answers come.
    SetSrvLookupStarter([&](const std::string&, const std::string& hostName, SrvResultHandler answer) {
        lookups.push_back({hostName, std::move(answer)});
    });
    // The starter holds a reference to the list above. This guard takes it out again however the
    // test ends, also when a failed ASSERT returns early, and as it is declared after the list it
    // runs while the list still exists.
    struct Restore {
        ~Restore() { SetSrvLookupStarter({}); }
    } restore;
    const auto found = [](const std::string& hostName, std::uint16_t port) {
        SrvLookupResult result;
        result.found = true;
        result.host = hostName;
        result.port = port;
        return result;
    };

    // The old server: a listener that must never see a connection.
    const int oldServer = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(oldServer, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(oldServer, 4), 0);
    socklen_t len = sizeof addr;
    ::getsockname(oldServer, reinterpret_cast<sockaddr*>(&addr), &len);

    XmppHost host;
    host.HookSessionEvents();
    // With the port at 0 and the host cleared, the session has to look the server up by the domain
    // of the JID.
    TVxXMPPProfile first = XmppHost::Profile("lib1", 0);
    first.JID = u"lib1@old.test";
    first.Host.clear();
    ASSERT_EQ(host.Session()->Connect(first), S_OK);
    ASSERT_EQ(lookups.size(), 1u);
    // Given up while the look-up is still open; its handler stays in the list and can be called
    // later.
    ASSERT_EQ(host.Session()->Disconnect(), S_OK);
    TVxXMPPProfile second = XmppHost::Profile("lib1", 0);
    second.Host.clear();
    ASSERT_EQ(host.Session()->Connect(second), S_OK);
    ASSERT_EQ(lookups.size(), 2u);
    EXPECT_EQ(lookups[0].host, "old.test");
    EXPECT_EQ(lookups[1].host, server.Domain());

    // The late answer comes first, when the second attempt is still waiting for its own. A session
    // that took whatever answer arrived would now go to the old server.
    lookups[0].answer(found("127.0.0.1", ntohs(addr.sin_port)));
    lookups[1].answer(found(server.Host(), server.StartTlsPort()));
    ASSERT_TRUE(host.WaitFor(kConnectResult));
    EXPECT_TRUE(host.Fired(kConnectResult).back().wParam.ToBool());
    host.Logout();
    // A listening socket polls readable when a connection waits to be accepted, and nobody accepts
    // on this one. With a time-out of 0 the call returns at once, and the result 0 means that
    // nobody knocked. It is asked after the second login is over, when a wrong connect would have
    // been made already.
    pollfd pending{oldServer, POLLIN, 0};
    EXPECT_EQ(::poll(&pending, 1, 0), 0) << "the old server was reached";
    ::close(oldServer);
}
