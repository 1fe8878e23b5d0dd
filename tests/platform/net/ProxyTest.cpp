/*
 * Tests how TcpClient opens a tunnel through SOCKS 4, 4a and 5 and HTTP proxies, against fakes
 * that each serve one loopback connection on a thread. A fake reads the client's handshake, can
 * hand the raw bytes to the test through a promise, and sends a scripted reply; after granting a
 * request it can echo, so that the tunnel itself is tried too. Success tests compare the recorded
 * bytes, and refusal tests compare the text of the error that Connect throws. The promise is
 * declared before the fake that fills it, because the fake's thread holds a reference to it until
 * joined.
 */
#include "platform/net/HttpProxyConnect.h"
#include "platform/net/NetError.h"
#include "platform/net/NetTestSupport.h"
#include "platform/net/TcpClient.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <future>

using namespace vx;
using namespace vxtest;

namespace {

// Builds a string from byte values, zeros included, which a plain string literal would end at.
std::string Bytes(std::initializer_list<int> bytes)
{
    std::string out;
    for (int b : bytes)
        out.push_back(static_cast<char>(b));
    return out;
}

// The terminator is spelled as a one-character string, since "\0" would convert to an empty one.
// The zero byte stays in the result.
std::string ReadZeroTerminated(int fd) { return ReadUntil(fd, std::string(1, '\0')); }

// What a fake proxy was asked; after granting it echoes, standing in for the server.
struct SocksRequest {
    std::string greeting;
    std::string credentials;
    std::string request;
};

// SOCKS 4 and 4a: request, user id, optional name; `code` answers it.
FakeServer::Script Socks4Proxy(std::promise<SocksRequest>& seen, int code = 90)
{
    return [&seen, code](int fd) {
        SocksRequest r;
        r.request = ReadExact(fd, 8);
        r.request += ReadZeroTerminated(fd);
        // An address of three zero bytes and a nonzero fourth marks a 4a request, where the host
        // name follows the user id. With 0, 0, 0, 1 a second string is read; with 10, 1, 2, 3 it
        // is not.
        if (r.request.substr(4, 3) == std::string(3, '\0') && r.request[7] != 0)
            r.request += ReadZeroTerminated(fd);
        // Set before the reply goes out, so the request is available to the test once Connect has
        // returned.
        seen.set_value(r);
        WriteAll(fd, Bytes({0, code, 0, 0, 0, 0, 0, 0}));
        // Only 90 grants the request. After any other code the script ends and the connection
        // closes.
        if (code == 90)
            Echo(fd);
    };
}

// SOCKS 5 with user name and password (method 2) when the client offers it.
FakeServer::Script Socks5Proxy(std::promise<SocksRequest>& seen, int reply = 0, bool authOk = true)
{
    return [&seen, reply, authOk](int fd) {
        SocksRequest r;
        r.greeting = ReadExact(fd, 2);
        // The second greeting byte counts the methods that follow, so 5, 2, 0, 2 takes two more
        // bytes.
        r.greeting += ReadExact(fd, static_cast<unsigned char>(r.greeting[1]));
        // The search starts at index 2, past the version and the count; otherwise a count of 2
        // would pass for method 2.
        const bool offersAuth = r.greeting.find('\x02', 2) != std::string::npos;
        WriteAll(fd, Bytes({5, offersAuth ? 2 : 0}));
        if (offersAuth) {
            r.credentials = ReadExact(fd, 2);
            // Credentials are a version byte, then user name and password, each behind its own
            // length byte. The length bytes are kept, so the test compares the exact layout.
            r.credentials += ReadExact(fd, static_cast<unsigned char>(r.credentials[1]));
            const std::string plen = ReadExact(fd, 1);
            r.credentials += plen + ReadExact(fd, static_cast<unsigned char>(plen[0]));
            WriteAll(fd, Bytes({1, authOk ? 0 : 1}));
            if (!authOk) {
                // The promise has to be filled on this early exit too, or a test waiting on it
                // would get a broken promise.
                seen.set_value(r);
                return;
            }
        }
        r.request = ReadExact(fd, 4);
        const int type = r.request[3];
        // Type 1 is a 4-byte address and type 4 a 16-byte one; otherwise the next byte on the wire
        // gives the length of a name.
        const std::size_t length = type == 1 ? 4 : type == 4 ? 16 : static_cast<unsigned char>(ReadExact(fd, 1)[0]);
        // The length byte was taken off the wire above, so it is put back into the record.
        if (type == 3)
            r.request.push_back(static_cast<char>(length));
        // The 2 extra bytes are the port. For "xmpp.example" this reads 12 + 2 = 14 bytes.
        r.request += ReadExact(fd, length + 2);
        seen.set_value(r);
        // A bound address given as a name, to exercise the variable reply.
        WriteAll(fd, Bytes({5, reply, 0, 3, 4}) + "host" + Bytes({0x12, 0x34}));
        if (reply == 0)
            Echo(fd);
    };
}

// The user name and password are filled in even when auth is false, so the tests show that the
// flag alone decides whether they are sent.
ProxySettings Proxy(ProxySettings::Kind kind, std::uint16_t port, bool auth = false)
{
    ProxySettings p;
    p.kind = kind;
    p.host = "127.0.0.1";
    p.port = port;
    p.authentication = auth;
    p.username = "alice";
    p.password = "s3cret";
    return p;
}

void ExpectEcho(TcpClient& client)
{
    client.Write("<stream>");
    std::string got;
    char buffer[64];
    // TCP may deliver the 8 bytes in pieces, so it reads until all have come.
    while (got.size() < 8) {
        const std::size_t n = client.Read(buffer, sizeof buffer);
        // A fatal assertion leaves only this helper, not the test that called it.
        ASSERT_GT(n, 0u);
        got.append(buffer, n);
    }
    EXPECT_EQ(got, "<stream>");
}

// Returns the error text, or "connected" when no error came, so an unexpected success shows up as
// a plain mismatch. Exceptions other than ENetError pass through to the test.
std::string ProxyConnectError(TcpClient& client)
{
    try {
        client.Connect();
    } catch (const ENetError& e) {
        return e.what();
    }
    return "connected";
}

} // namespace

struct Socks4Case {
    // Becomes part of the test's name, so it must be unique in the suite and hold only letters,
    // digits and underscores.
    const char* name;
    ProxySettings::Kind kind;
    bool auth;
    const char* host;
    std::string expected; // request bytes after the port
};

class Socks4 : public testing::TestWithParam<Socks4Case> {};

TEST_P(Socks4, SendsTheRequestAndTunnels)
{
    const auto& c = GetParam();
    std::promise<SocksRequest> seen;
    FakeServer proxy(Socks4Proxy(seen));
    // The target host is never contacted: the client connects to the fake proxy, which then echoes
    // in its place.
    TcpClient client(c.host, 5222);
    client.SetProxy(Proxy(c.kind, proxy.Port(), c.auth));
    client.Connect();
    const SocksRequest r = seen.get_future().get();
    // The port is sent high byte first: 0x14 * 256 + 0x66 = 20 * 256 + 102 = 5222.
    EXPECT_EQ(r.request.substr(0, 4), Bytes({4, 1, 0x14, 0x66})) << "version, connect, port 5222";
    EXPECT_EQ(r.request.substr(4), c.expected);
    ExpectEcho(client);
}

// Plain SOCKS 4 carries only addresses, so "localhost" must arrive already resolved, while 4a
// sends the marker address and leaves the name to the proxy. Without authentication the user id is
// empty but its terminating zero is still sent.
INSTANTIATE_TEST_SUITE_P(
    Proxy, Socks4,
    testing::Values(
        Socks4Case{"Socks4AddressNoAuth", ProxySettings::Kind::Socks4, false, "10.1.2.3", Bytes({10, 1, 2, 3, 0})},
        Socks4Case{"Socks4UserId", ProxySettings::Kind::Socks4, true, "10.1.2.3", Bytes({10, 1, 2, 3}) + "alice" + Bytes({0})},
        Socks4Case{"Socks4ResolvesNamesLocally", ProxySettings::Kind::Socks4, false, "localhost",
                   Bytes({127, 0, 0, 1, 0})},
        Socks4Case{"Socks4aPassesTheName", ProxySettings::Kind::Socks4a, false, "xmpp.example",
                   Bytes({0, 0, 0, 1, 0}) + "xmpp.example" + Bytes({0})},
        Socks4Case{"Socks4aWithUserId", ProxySettings::Kind::Socks4a, true, "xmpp.example",
                   Bytes({0, 0, 0, 1}) + "alice" + Bytes({0}) + "xmpp.example" + Bytes({0})}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(Socks4Refusal, RejectedRequestEndsTheAttempt)
{
    std::promise<SocksRequest> seen;
    FakeServer proxy(Socks4Proxy(seen, 91));
    TcpClient client("10.1.2.3", 5222);
    client.SetProxy(Proxy(ProxySettings::Kind::Socks4, proxy.Port()));
    EXPECT_EQ(ProxyConnectError(client), "SOCKS proxy refused the connection: request rejected or failed");
}

struct Socks5Case {
    const char* name;
    bool auth;
    const char* host;
    // Version, number of methods, methods: 5, 1, 0 offers only "no authentication", and 5, 2, 0, 2
    // adds user name and password.
    std::string greeting;
    std::string credentials;
    std::string address; // request bytes after "05 01 00"
};

class Socks5 : public testing::TestWithParam<Socks5Case> {};

TEST_P(Socks5, NegotiatesAndTunnels)
{
    const auto& c = GetParam();
    std::promise<SocksRequest> seen;
    FakeServer proxy(Socks5Proxy(seen));
    TcpClient client(c.host, 5222);
    client.SetProxy(Proxy(ProxySettings::Kind::Socks5, proxy.Port(), c.auth));
    client.Connect();
    const SocksRequest r = seen.get_future().get();
    EXPECT_EQ(r.greeting, c.greeting);
    // Without auth the proxy never picks method 2, so nothing is recorded and the expected string
    // is empty.
    EXPECT_EQ(r.credentials, c.credentials);
    EXPECT_EQ(r.request, Bytes({5, 1, 0}) + c.address + Bytes({0x14, 0x66}));
    ExpectEcho(client);
}

// Literal addresses must go out in binary, as type 1 or 4, and names as type 3 with a length byte:
// 12 for "xmpp.example".
INSTANTIATE_TEST_SUITE_P(
    Proxy, Socks5,
    testing::Values(
        Socks5Case{"NameWithoutAuth", false, "xmpp.example", Bytes({5, 1, 0}), "",
                   Bytes({3, 12}) + "xmpp.example"},
        Socks5Case{"NameWithAuth", true, "xmpp.example", Bytes({5, 2, 0, 2}),
                   Bytes({1, 5}) + "alice" + Bytes({6}) + "s3cret", Bytes({3, 12}) + "xmpp.example"},
        Socks5Case{"IPv4Address", false, "192.0.2.7", Bytes({5, 1, 0}), "", Bytes({1, 192, 0, 2, 7})},
        Socks5Case{"IPv6Address", false, "::1", Bytes({5, 1, 0}), "",
                   Bytes({4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1})}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(Socks5Refusal, FailuresNameTheirCause)
{
    {
        std::promise<SocksRequest> seen;
        FakeServer proxy(Socks5Proxy(seen, 5));
        TcpClient client("xmpp.example", 5222);
        client.SetProxy(Proxy(ProxySettings::Kind::Socks5, proxy.Port()));
        EXPECT_EQ(ProxyConnectError(client), "SOCKS proxy refused the connection: connection refused");
    }
    {
        std::promise<SocksRequest> seen;
        // Reply 0 would grant the request, but the fake stops after rejecting the credentials, so
        // the error can only come from that step.
        FakeServer proxy(Socks5Proxy(seen, 0, false));
        TcpClient client("xmpp.example", 5222);
        client.SetProxy(Proxy(ProxySettings::Kind::Socks5, proxy.Port(), true));
        EXPECT_EQ(ProxyConnectError(client), "SOCKS proxy refused the user name or password");
    }
    {
        // The proxy insists on a password the profile does not have.
        FakeServer proxy([](int fd) {
            // Without auth the greeting is exactly 3 bytes: version, count and one method.
            ReadExact(fd, 3);
            // 0xFF in place of a method says that none of the offered ones will do.
            WriteAll(fd, Bytes({5, 0xFF}));
        });
        TcpClient client("xmpp.example", 5222);
        client.SetProxy(Proxy(ProxySettings::Kind::Socks5, proxy.Port()));
        EXPECT_EQ(ProxyConnectError(client), "SOCKS proxy accepts none of the offered authentication methods");
    }
    {
        FakeServer proxy([](int fd) {
            ReadExact(fd, 3);
            // One byte of a two-byte answer, then the close: the client must report the lost
            // connection instead of acting on half a reply.
            WriteAll(fd, Bytes({5}));
        });
        TcpClient client("xmpp.example", 5222);
        client.SetProxy(Proxy(ProxySettings::Kind::Socks5, proxy.Port()));
        EXPECT_EQ(ProxyConnectError(client), "SOCKS proxy closed the connection");
    }
}

// HTTP CONNECT: the fake records the request header and answers `reply`.
// With `tunnel` it echoes afterwards, else it closes.
FakeServer::Script HttpProxy(std::promise<std::string>& seen, std::string reply, bool tunnel = false)
{
    return [&seen, reply = std::move(reply), tunnel](int fd) {
        // Reading stops at the empty line, so tunnelled bytes sent after it are left for Echo.
        seen.set_value(ReadUntil(fd, "\r\n\r\n"));
        WriteAll(fd, reply);
        if (tunnel)
            Echo(fd);
    };
}

TEST(HttpProxy, ConnectWithAuthenticationCarriesOneBasicLineAndEndsWithAnEmptyLine)
{
    std::promise<std::string> seen;
    FakeServer proxy(HttpProxy(seen, "HTTP/1.1 200 Connection established\r\nProxy-Agent: fake\r\n\r\n", true));
    TcpClient client("xmpp.example", 5222);
    client.SetProxy(Proxy(ProxySettings::Kind::Http, proxy.Port(), true));
    client.Connect();
    // The whole header is compared, so a second authorization line or a missing empty line at the
    // end would fail here.
    EXPECT_EQ(seen.get_future().get(),
              "CONNECT xmpp.example:5222 HTTP/1.1\r\nHost: xmpp.example:5222\r\n"
              "Proxy-Authorization: Basic YWxpY2U6czNjcmV0\r\n\r\n");
    ExpectEcho(client);
}

TEST(HttpProxy, WithoutAuthenticationSendsNoCredentials)
{
    // Checks the request text alone, without a connection. The proxy's own port, 8080, must not
    // appear in it; the target's port, 1, does.
    const std::string request = HttpProxyRequest("h", 1, Proxy(ProxySettings::Kind::Http, 8080, false));
    EXPECT_EQ(request, "CONNECT h:1 HTTP/1.1\r\nHost: h:1\r\n\r\n");
}

TEST(HttpProxy, BareLineFeedsEndTheReplyHeaderAndNothingPastItIsConsumed)
{
    std::promise<std::string> seen;
    FakeServer proxy([&](int fd) {
        seen.set_value(ReadUntil(fd, "\r\n\r\n"));
        // The server's first bytes follow the header in the same segment.
        WriteAll(fd, "HTTP/1.0 200 OK\nVia: fake\n\n<stream>");
    });
    TcpClient client("xmpp.example", 5222);
    client.SetProxy(Proxy(ProxySettings::Kind::Http, proxy.Port()));
    client.Connect();
    std::string got;
    char buffer[64];
    // If Connect had read past the empty line, some of these 8 bytes would be missing and the loop
    // could not fill up.
    while (got.size() < 8) {
        const std::size_t n = client.Read(buffer, sizeof buffer);
        ASSERT_GT(n, 0u);
        got.append(buffer, n);
    }
    EXPECT_EQ(got, "<stream>");
}

TEST(HttpProxy, RefusalsNameTheStatus)
{
    struct Case {
        const char* reply;
        const char* error;
    };
    // The error quotes the first line of the reply. The third reply does not start like an HTTP
    // status line, and the last breaks off before the empty line, so the client meets the close
    // while still reading the header.
    const Case cases[] = {
        {"HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic\r\n\r\n",
         "HTTP proxy refused the connection: HTTP/1.1 407 Proxy Authentication Required"},
        {"HTTP/1.1 403 Forbidden\n\n", "HTTP proxy refused the connection: HTTP/1.1 403 Forbidden"},
        {"SSH-2.0-OpenSSH\r\n\r\n", "HTTP proxy sent no status line: SSH-2.0-OpenSSH"},
        {"HTTP/1.1 200 OK\r\n", "HTTP proxy recv error"},
    };
    for (const auto& c : cases) {
        // A promise can be set only once, so each case gets a new one along with a new fake.
        std::promise<std::string> seen;
        FakeServer proxy(HttpProxy(seen, c.reply));
        TcpClient client("xmpp.example", 5222);
        client.SetProxy(Proxy(ProxySettings::Kind::Http, proxy.Port()));
        EXPECT_EQ(ProxyConnectError(client), c.error) << c.reply;
    }
}

TEST(HttpProxy, EndlessReplyHeaderIsRefused)
{
    std::promise<std::string> seen;
    // 17 bytes of status line and 20000 more without a line end. The fake closes afterwards, so a
    // client without a length limit would report a receive error instead of this message.
    FakeServer proxy(HttpProxy(seen, "HTTP/1.1 200 OK\r\n" + std::string(20000, 'x')));
    TcpClient client("xmpp.example", 5222);
    client.SetProxy(Proxy(ProxySettings::Kind::Http, proxy.Port()));
    EXPECT_EQ(ProxyConnectError(client), "HTTP proxy reply header too long");
}
