// The harness's server holds the promised accounts and offers the configured
// services: rooms, bytestream proxy, pub-sub, user directory, STUN/TURN.
#include "harness/RawConnection.h"
#include "harness/StreamOpening.h"
#include "harness/TlsClient.h"
#include "support/XmppServer.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <utility>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace vxtest {
namespace {

// Encodes the binary PLAIN credentials for Authenticate. The view carries its length, so NUL bytes
// in the data are encoded like the rest.
std::string Base64(std::string_view data)
{
    // Four characters for each started group of three bytes, plus one for the NUL that
    // EVP_EncodeBlock writes at the end. Nine bytes need 12 + 1 = 13; without the extra one the
    // NUL would land past the buffer.
    std::string out(4 * ((data.size() + 2) / 3) + 1, '\0');
    const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
        reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
    // The returned length leaves out the closing NUL, so the resize drops it and the result can be
    // joined into XML. Empty input gives length 0 and an empty string.
    out.resize(static_cast<size_t>(length));
    return out;
}

// A client stream over direct TLS, driven by hand.
class Stream {
public:
    // Opens the connection, then runs TLS over its descriptor, then the first stream header. The
    // server is held by reference and must outlive the stream.
    explicit Stream(const XmppServer& server)
        : server_(server), connection_(server.Host(), server.TlsPort()),
          tls_(connection_.Fd(), server.Domain(), server.CaFile())
    {
        // Throwing here means that no test gets a Stream without a working TLS session.
        if (!tls_.Handshake())
            throw std::runtime_error("TLS handshake failed: " + tls_.Error());
        // Takes the first features off the connection; otherwise the wait for "/>" in Authenticate
        // could end on one of their elements.
        Restart();
    }

    // Sends a fresh stream header; returns the features that answer it.
    StreamOpening Restart()
    {
        // XMPP wants a new header on the same connection once SASL succeeds, so callers use this
        // again after Authenticate and before they bind a resource.
        tls_.Send(ClientStreamHeader(server_.Domain()));
        return StreamOpening::Parse(tls_.ReadUntil(kFeaturesEnd));
    }

    // Authenticates with PLAIN; returns the server's answer.
    std::string Authenticate(const std::string& user, const std::string& password)
    {
        // PLAIN is an empty authorization identity, NUL, user, NUL, password. The first NUL is
        // built by count, as a "\0" literal would convert to an empty string. User alice with
        // password pw makes 9 bytes, sent as 12 characters.
        tls_.Send("<auth xmlns='urn:ietf:params:xml:ns:xmpp-sasl' mechanism='PLAIN'>" +
            Base64(std::string(1, '\0') + user + '\0' + password) + "</auth>");
        // Success is one empty element, and a refusal holds its reason as an empty element, so
        // "/>" ends the wait in both cases. A refusal may be returned without its closing tag.
        return tls_.ReadUntil("/>");
    }

    // Sends an IQ and returns everything read up to the whole answer with the same id.
    std::string Query(const std::string& iq)
    {
        // The IQ must carry its id in single quotes after a space; without one, substr throws
        // std::out_of_range.
        const auto at = iq.find(" id='");
        // Keeps the attribute whole, space and both quotes included: for id='info' that is 10
        // characters. Matching the closing quote as well keeps a longer id such as info2 from
        // passing for this one.
        const std::string id = iq.substr(at, iq.find('\'', at + 5) + 1 - at);
        tls_.Send(iq);
        return tls_.ReadUntil([&id](std::string_view received) {
            const auto start = received.find(id);
            // Looks for the end of the tag that carries the id. While the id has not arrived, npos
            // is handed on and the predicate asks for more data.
            const auto end = start == std::string_view::npos ? start : received.find('>', start);
            if (end == std::string_view::npos)
                return false;
            // A slash before the bracket means an empty IQ that is already whole. Otherwise the
            // answer has content, and reading goes on until a closing iq tag follows that opening
            // tag.
            return received[end - 1] == '/' || received.find("</iq>", end) != std::string_view::npos;
        });
    }

private:
    const XmppServer& server_;
    // Must stay declared before tls_, whose initializer takes this connection's descriptor.
    // Members are destroyed in reverse order, so the TLS client goes before the connection.
    RawConnection connection_;
    TlsClient tls_;
};

// Left open after the namespace, so the match doesn't depend on how the element is closed.
constexpr std::string_view kSuccess = "<success xmlns='urn:ietf:params:xml:ns:xmpp-sasl'";

TEST(HarnessAccountsTest, EveryAccountLogsInWithItsPassword)
{
    const XmppServer& server = XmppServer::Get();
    // The login loop below would pass without a single login if the list were empty.
    ASSERT_GE(server.Accounts().size(), 3u);
    for (const char* name : {"alice", "bob", "carol"})
        EXPECT_NO_THROW(server.User(name));
    for (const auto& account : server.Accounts()) {
        SCOPED_TRACE(account.name);
        Stream stream(server);
        const std::string answer = stream.Authenticate(account.name, account.password);
        EXPECT_NE(answer.find(kSuccess), std::string::npos) << answer;
    }
}

// Every local user can read every process's command line: no password of the
// server's accounts is on one.
TEST(HarnessAccountsTest, NoPasswordIsOnACommandLine)
{
    const XmppServer& server = XmppServer::Get();
    // Counts the command lines that were searched, so that a run which could read none does not
    // pass.
    int read = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        // Processes appear in /proc as directories with all-digit names; entries such as self or
        // cpuinfo are passed over.
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::string line;
        try {
            std::ifstream file(entry.path() / "cmdline", std::ios::binary);
            line.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
        } catch (const std::exception&) {
            continue; // the process ended while it was read ("No such process")
        }
        // Kernel threads have an empty command line, and a file that could not be opened also
        // leaves the string empty.
        if (line.empty())
            continue;
        ++read;
        // Arguments in cmdline are separated by NUL bytes. std::string keeps them, so find
        // searches all the arguments and not just the first.
        for (const auto& account : server.Accounts())
            EXPECT_EQ(line.find(account.password), std::string::npos)
                << "process " << name << " shows " << account.name << "'s password";
    }
    // The test's own process accounts for one, so more than one shows that other processes were
    // read too.
    EXPECT_GT(read, 1);
}

TEST(HarnessAccountsTest, WrongPasswordIsRefused)
{
    const XmppServer& server = XmppServer::Get();
    const auto& alice = server.User("alice");
    Stream stream(server);
    // The account exists and the password is off by one added character, so the refusal comes from
    // the password and not from an unknown user.
    const std::string answer = stream.Authenticate(alice.name, alice.password + "x");
    EXPECT_NE(answer.find("<not-authorized/>"), std::string::npos) << answer;
}

// Registration is open to loopback with no pause between two registrations.
TEST(HarnessAccountsTest, RegistersNewAccountsInBandOneAfterAnother)
{
    const XmppServer& server = XmppServer::Get();
    for (int round = 1; round <= 2; ++round) {
        // The process id keeps names apart between runs and the round keeps them apart within one:
        // process 4242 registers probe-4242-1 and probe-4242-2. A name already taken would be
        // refused.
        const std::string name = "probe-" + std::to_string(getpid()) + "-" + std::to_string(round);
        const std::string password = "probe-pw-" + std::to_string(round);
        SCOPED_TRACE(name);
        {
            // Registration is sent before any login. The block ends this stream, so the login
            // below runs on a new connection.
            Stream stream(server);
            const std::string answer = stream.Query("<iq type='set' id='reg'><query xmlns='jabber:iq:register'><username>" +
                name + "</username><password>" + password + "</password></query></iq>");
            EXPECT_NE(answer.find("type='result'"), std::string::npos) << answer;
        }
        // Logging in shows that the account really exists, beyond the result the server reported.
        Stream stream(server);
        EXPECT_NE(stream.Authenticate(name, password).find(kSuccess), std::string::npos);
    }
}

// Gives each test its own logged-in stream with a bound resource, since a server need not handle
// queries to other entities before binding.
class HarnessServicesTest : public testing::Test {
protected:
    void SetUp() override
    {
        const auto& alice = server_.User("alice");
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no query runs on a
        // stream that isn't logged in.
        ASSERT_NE(stream_.Authenticate(alice.name, alice.password).find(kSuccess), std::string::npos);
        ASSERT_TRUE(stream_.Restart().Offers("<bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'"));
        const std::string bound = stream_.Query("<iq type='set' id='bind'><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'>"
                                                "<resource>harness</resource></bind></iq>");
        // The answer must name the full address with the requested resource, which shows that the
        // server did not choose another one.
        ASSERT_NE(bound.find("<jid>" + alice.jid + "/harness</jid>"), std::string::npos) << bound;
    }

    // Declared before stream_, which is constructed from it.
    const XmppServer& server_ = XmppServer::Get();
    Stream stream_{server_};
};

std::string DiscoInfo(Stream& stream, const std::string& to)
{
    return stream.Query("<iq type='get' id='info' to='" + to + "'><query xmlns='http://jabber.org/protocol/disco#info'/></iq>");
}

TEST_F(HarnessServicesTest, ListsItsComponentsEachWithItsService)
{
    const std::string items = stream_.Query("<iq type='get' id='items' to='" + server_.Domain() +
        "'><query xmlns='http://jabber.org/protocol/disco#items'/></iq>");
    const std::pair<std::string, const char*> components[] = {
        {server_.MucHost(), "http://jabber.org/protocol/muc"},
        {server_.Proxy65Host(), "http://jabber.org/protocol/bytestreams"},
        {server_.PubSubHost(), "http://jabber.org/protocol/pubsub"},
        {server_.VjudHost(), "jabber:iq:search"},
    };
    for (const auto& [host, feature] : components) {
        SCOPED_TRACE(host);
        // Both quotes are part of the match, so a longer host name that merely contains this one
        // does not count.
        EXPECT_NE(items.find("jid='" + host + "'"), std::string::npos) << items;
        const std::string info = DiscoInfo(stream_, host);
        EXPECT_NE(info.find(std::string("<feature var='") + feature + "'/>"), std::string::npos) << info;
    }
}

TEST_F(HarnessServicesTest, AdvertisesTheConfiguredModules)
{
    const std::string info = DiscoInfo(stream_, server_.Domain());
    // Each feature is matched as a whole element, and EXPECT lets the loop go on, so one run
    // reports all the missing ones.
    for (const char* feature : {"http://jabber.org/protocol/commands", "http://jabber.org/protocol/offline",
             "http://jabber.org/protocol/pubsub#auto-create", "jabber:iq:last", "jabber:iq:privacy",
             "jabber:iq:register", "jabber:iq:version", "urn:xmpp:blocking", "urn:xmpp:extdisco:2",
             "urn:xmpp:ping", "urn:xmpp:time", "vcard-temp"})
        EXPECT_NE(info.find(std::string("<feature var='") + feature + "'/>"), std::string::npos) << feature;
}

TEST_F(HarnessServicesTest, NamesItsStunAndTurnService)
{
    const std::string services = stream_.Query("<iq type='get' id='ext' to='" + server_.Domain() +
        "'><services xmlns='urn:xmpp:extdisco:2'/></iq>");
    const std::string port = "port='" + std::to_string(server_.StunPort()) + "'";
    for (const char* type : {"type='stun'", "type='turn'"}) {
        const auto at = services.find(type);
        // Has to be fatal: with npos, the backward search below would start from the end of the
        // text and pick an unrelated element.
        ASSERT_NE(at, std::string::npos) << type << " missing from " << services;
        // Attribute order is not fixed, so this steps back from the type to the start of its
        // element and cuts at "/>". Searching the whole answer would let the STUN entry's port
        // satisfy the TURN check.
        const auto begin = services.rfind("<service ", at);
        const std::string service = services.substr(begin, services.find("/>", at) - begin);
        EXPECT_NE(service.find(port), std::string::npos) << service;
        EXPECT_NE(service.find("host='" + server_.Host() + "'"), std::string::npos) << service;
    }
}

// RAII for a UDP socket whose reads give up after a bound.
class UdpSocket {
public:
    UdpSocket()
        : fd_(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0))
    {
        if (fd_ < 0)
            throw std::runtime_error("socket failed");
        // A lost datagram is never reported on UDP. With this limit recv returns -1 after 15
        // seconds instead of blocking the test run.
        timeval limit{};
        limit.tv_sec = 15;
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    }
    ~UdpSocket() { close(fd_); }
    // A copy would close the same descriptor a second time.
    UdpSocket(const UdpSocket&) = delete;
    UdpSocket& operator=(const UdpSocket&) = delete;
    int Fd() const { return fd_; }

private:
    int fd_;
};

TEST(HarnessStunTest, AnswersABindingRequestOnLoopback)
{
    const XmppServer& server = XmppServer::Get();
    // RFC 5389 binding request: type, length 0, magic cookie, transaction id.
    const std::array<unsigned char, 20> request = {0x00, 0x01, 0x00, 0x00, 0x21, 0x12, 0xA4, 0x42,
        'k', 'e', 'l', 'v', 'o', '-', 'h', 'a', 'r', 'n', 'e', 's'};
    UdpSocket udp;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(server.StunPort());
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(sendto(udp.Fd(), request.data(), request.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to),
        static_cast<ssize_t>(request.size()));
    std::array<unsigned char, 1024> answer{};
    const ssize_t got = recv(udp.Fd(), answer.data(), answer.size(), 0);
    // 20 bytes is the length of a STUN header. A timeout gives -1 and stops here, before the
    // header bytes are compared.
    ASSERT_GE(got, 20) << "no STUN answer";
    EXPECT_EQ(answer[0], 0x01); // binding success response
    EXPECT_EQ(answer[1], 0x01);
    // Compares bytes 4 to 19, the cookie and the transaction id. Bytes 2 and 3 are left out
    // because they hold the length, which is above zero once the answer carries attributes.
    EXPECT_EQ(std::memcmp(answer.data() + 4, request.data() + 4, 16), 0) << "cookie or transaction id differs";
}

TEST(HarnessProxy65Test, AcceptsSocks5WithoutAuthentication)
{
    const XmppServer& server = XmppServer::Get();
    RawConnection connection(server.Host(), server.Proxy65Port());
    // SOCKS version 5, one method offered, method 0 for no authentication. The explicit length 3
    // is needed because the last byte is NUL and would otherwise end the string after two bytes.
    connection.Send(std::string("\x05\x01\x00", 3));
    // The server answers with its version and the method it picked; 05 00 accepts, while 05 FF
    // would mean that no offered method suits it.
    const std::string answer = connection.ReadUntil(std::string("\x05\x00", 2));
    EXPECT_EQ(answer, std::string("\x05\x00", 2));
}

} // namespace
} // namespace vxtest
