// The local SOCKS5 stream host over 127.0.0.1, byte by byte, and the checks of
// what peers offer: stream-host entries and file names.
#include "REZAVoz/transfer/PeerInput.h"
#include "REZAVoz/transfer/VxXMPPByteStream.h"
#include "REZAVoz/transfer/VxXMPPTcpServer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

using namespace vx;
using namespace std::chrono_literals;

namespace {

// A plain TCP client of the stream host.
class RawClient {
public:
    // From `from`, any address of the loopback net.
    explicit RawClient(int port, const char* from = "127.0.0.1")
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in source{};
        source.sin_family = AF_INET;
        ::inet_pton(AF_INET, from, &source.sin_addr);
        // Port 0 in the zeroed source lets the kernel pick the local port, so the bind fixes only
        // the address. That address is what the host's per-address limit counts, which lets one
        // test play several sources.
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&source), sizeof source), 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    }
    ~RawClient() { ::close(fd_); }
    // MSG_NOSIGNAL turns a write to a closed peer into a failed check instead of a SIGPIPE that
    // would end the whole test program.
    void Write(const std::string& bytes) { ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size())); }
    // Reads `count` bytes, or what comes before the peer closes or 5 s pass.
    std::string Read(std::size_t count)
    {
        std::string out;
        while (out.size() < count) {
            pollfd p{fd_, POLLIN, 0};
            // A time-out leaves the loop with closed_ still false. That is how ClosedWithoutReply
            // tells a peer that is merely silent from one that has closed. The five seconds start
            // afresh for each wait.
            if (::poll(&p, 1, 5000) <= 0)
                break;
            char buffer[256];
            // The read is capped at what is still missing, so bytes past the count stay in the
            // socket for the next Read. The exchange test relies on this when it reads the reply
            // and then the stream data.
            const ssize_t n = ::recv(fd_, buffer, std::min(sizeof buffer, count - out.size()), 0);
            // Zero is an orderly close and a negative value an error such as a reset; both count
            // as closed.
            if (n <= 0) {
                closed_ = true;
                break;
            }
            out.append(buffer, static_cast<std::size_t>(n));
        }
        return out;
    }
    // True when the peer closes within 5 s without sending anything more.
    bool ClosedWithoutReply()
    {
        // One byte is enough to expose an unwanted reply. An empty result alone could also be a
        // time-out, hence the second condition.
        const std::string rest = Read(1);
        return rest.empty() && closed_;
    }

private:
    int fd_ = -1;
    bool closed_ = false;
};

// A sending stream as the stream host sees it.
class Waiter : public TStreamHostWaiter {
public:
    explicit Waiter(std::string hash) : hash_(std::move(hash)) {}
    // Read without the lock, because the hash is set in the constructor and never changes.
    const std::string& WaitingHash() const override { return hash_; }
    void TakeConnection(std::unique_ptr<TStreamConnection> connection) override
    {
        // Pointer and count change under one lock, so a reader on another thread cannot see one of
        // them half updated.
        std::lock_guard lock(mutex_);
        connection_ = std::move(connection);
        ++taken_;
    }
    int Taken()
    {
        std::lock_guard lock(mutex_);
        return taken_;
    }
    // The waiter keeps ownership. The raw pointer lasts until the waiter goes or another
    // connection replaces this one.
    TStreamConnection* Connection()
    {
        std::lock_guard lock(mutex_);
        return connection_.get();
    }

private:
    std::string hash_;
    std::mutex mutex_;
    std::unique_ptr<TStreamConnection> connection_;
    int taken_ = 0;
};

// Builds the string byte by byte, since a plain C string literal would end at the first zero, and
// zeros are part of nearly every SOCKS5 message here.
std::string Bytes(std::initializer_list<int> values)
{
    std::string out;
    for (int v : values)
        out.push_back(static_cast<char>(v));
    return out;
}

// Version 5, one method offered, method 0 (no authentication). The host's answer below is version
// 5 and the method it chose.
const std::string kGreeting = Bytes({5, 1, 0});
const std::string kMethodOk = Bytes({5, 0});

std::string ConnectDomain(const std::string& name)
{
    // Version, CONNECT, reserved byte, address type 3 (domain name), a length byte, the name and a
    // two-byte port of zero. A 40-digit hash makes 5 + 40 + 2 = 47 bytes. The length is a single
    // byte, so a name must not exceed 255.
    return Bytes({5, 1, 0, 3, static_cast<int>(name.size())}) + name + Bytes({0, 0});
}

TEST(StreamHostTest, TheHashIsTheSha1OfSidInitiatorAndTarget)
{
    EXPECT_EQ(StreamHash(u"sid-1", u"alice@kelvo.test/desk", u"bob@kelvo.test/pc"),
              "58cae45eb63988db57b14a7e715b7aa978fad238");
}

TEST(StreamHostTest, ExchangesOnTheWire)
{
    const std::string hash = "58cae45eb63988db57b14a7e715b7aa978fad238";
    struct Case {
        const char* rule;
        std::string greeting;
        std::string methodReply; // what the host answers the greeting
        std::string request;     // sent after a 05 00
        bool found;              // the request reaches the waiting stream
    };
    // An empty methodReply means the host closes without answering the greeting; an empty request
    // means it closes right after its method answer. The loop below takes its early exits from
    // these two.
    const Case cases[] = {
        {"only method 2 is refused with 05 FF", Bytes({5, 1, 2}), Bytes({5, 0xFF}), "", false},
        {"a version other than 5 is closed unanswered", Bytes({4, 1, 0}), "", "", false},
        {"any list holding method 0 is accepted", Bytes({5, 3, 2, 1, 0}), kMethodOk, ConnectDomain(hash), true},
        {"the 40-digit hash as a domain", kGreeting, kMethodOk, ConnectDomain(hash), true},
        {"ATYP 1 is read up to its first zero byte", kGreeting, kMethodOk, Bytes({5, 1, 0, 1, 'a', 'b', 'c', 0, 0, 0}),
         true},
        {"ATYP 4 is closed", kGreeting, kMethodOk, Bytes({5, 1, 0, 4}) + std::string(18, '\1'), false},
        {"a command other than CONNECT is closed", kGreeting, kMethodOk, Bytes({5, 2, 0, 3, 3, 'a', 'b', 'c', 0, 0}),
         false},
        {"an unknown hash is closed unanswered", kGreeting, kMethodOk, ConnectDomain(std::string(40, 'f')), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        // Server and waiter are new for every row, so the counts checked below start from one
        // waiting session and nothing taken.
        TVxXMPPTcpServer server;
        // Byte 3 of the request is the address type. The type 1 row carries a, b, c and then a
        // zero, so the name looked up is "abc" and the waiter has to wait under that instead of
        // the hash.
        const bool ipv4Case = c.request.size() > 4 && c.request[3] == 1;
        Waiter waiter(ipv4Case ? "abc" : hash);
        server.AddSession(&waiter);
        RawClient client(server.LocalPort());
        client.Write(c.greeting);
        if (c.methodReply.empty()) {
            EXPECT_TRUE(client.ClosedWithoutReply());
            continue;
        }
        EXPECT_EQ(client.Read(2), c.methodReply);
        if (c.request.empty()) {
            EXPECT_TRUE(client.ClosedWithoutReply());
            continue;
        }
        client.Write(c.request);
        if (!c.found) {
            EXPECT_TRUE(client.ClosedWithoutReply());
            EXPECT_EQ(waiter.Taken(), 0);
            // A failed lookup must leave the waiting stream in the list, where the right receiver
            // can still find it.
            EXPECT_EQ(server.Count(), 1u);
            continue;
        }
        const std::string name = waiter.WaitingHash();
        // The success reply names the stream as a domain (type 3) even when the request used type
        // 1. For "abc" that is 5 0 0 3 3, the three letters and two zeros: ten bytes.
        const std::string reply = Bytes({5, 0, 0, 3, static_cast<int>(name.size())}) + name + Bytes({0, 0});
        EXPECT_EQ(client.Read(reply.size()), reply);
        // Nothing waits between the reply and these checks, so they rely on the hand-over and the
        // removal from the list being done before the client has the whole reply.
        EXPECT_EQ(waiter.Taken(), 1);
        EXPECT_EQ(server.Count(), 0u); // it left the waiting list
        // The connection now carries the stream's bytes.
        ASSERT_NE(waiter.Connection(), nullptr);
        waiter.Connection()->WriteAll("data", 4);
        EXPECT_EQ(client.Read(4), "data");
    }
}

TEST(StreamHostTest, ASecondReceiverWithTheSameHashFindsNothing)
{
    TVxXMPPTcpServer server;
    Waiter waiter("h1");
    server.AddSession(&waiter);
    RawClient first(server.LocalPort());
    first.Write(kGreeting);
    EXPECT_EQ(first.Read(2), kMethodOk);
    first.Write(ConnectDomain("h1"));
    // Nine bytes: five of header, two of name, two of port. Once they are read, the first receiver
    // holds the stream and the hash no longer waits in the list.
    EXPECT_EQ(first.Read(9), Bytes({5, 0, 0, 3, 2, 'h', '1', 0, 0}));

    RawClient second(server.LocalPort());
    second.Write(kGreeting);
    EXPECT_EQ(second.Read(2), kMethodOk);
    second.Write(ConnectDomain("h1"));
    EXPECT_TRUE(second.ClosedWithoutReply());
    EXPECT_EQ(waiter.Taken(), 1);
}

TEST(StreamHostTest, ASilentOrSlowClientIsClosedAtTheGreetingTimeOut)
{
    // Two connections may be pending and two are opened, so the total limit forces neither out.
    // What closes them is the 200 ms limit, far below the five seconds the client waits.
    TVxXMPPTcpServer server(200ms, 2);
    RawClient silent(server.LocalPort());
    RawClient halfway(server.LocalPort());
    halfway.Write(kGreeting);
    EXPECT_EQ(halfway.Read(2), kMethodOk);
    // The method answer does not end the time limit: a client that stops inside its request is
    // closed like one that never spoke.
    halfway.Write(Bytes({5, 1})); // and no more
    EXPECT_TRUE(silent.ClosedWithoutReply());
    EXPECT_TRUE(halfway.ClosedWithoutReply());
}

TEST(StreamHostTest, UnfinishedConnectionsNeverLockOutTheReceiver)
{
    const std::string hash = "58cae45eb63988db57b14a7e715b7aa978fad238";
    const std::string success = Bytes({5, 0, 0, 3, 40}) + hash + Bytes({0, 0});
    // Plays a complete receiver and returns a bool, because an ASSERT cannot be used in a lambda
    // that returns a value. The caller does the expecting.
    const auto served = [&](RawClient& receiver) {
        receiver.Write(kGreeting);
        if (receiver.Read(2) != kMethodOk)
            return false;
        receiver.Write(ConnectDomain(hash));
        return receiver.Read(success.size()) == success;
    };
    struct Case {
        const char* rule;
        std::size_t maxPending, maxPerAddress;
        std::function<void(TVxXMPPTcpServer&, Waiter&)> run;
    } cases[] = {
        {"32 silent connections from the receiver's own address, then the receiver", 32, 8,
         [&](TVxXMPPTcpServer& server, Waiter& waiter) {
             // The clients are held to the end of the case, since their destructor closes the
             // socket and would free the host's slots by itself.
             std::vector<std::unique_ptr<RawClient>> idle;
             // These 32 equal the total limit and share the receiver's address, which is allowed
             // eight. The receiver is therefore the newest connection on an address already over
             // its limit.
             for (int i = 0; i < 32; ++i)
                 idle.push_back(std::make_unique<RawClient>(server.LocalPort()));
             RawClient receiver(server.LocalPort());
             EXPECT_TRUE(served(receiver));
             EXPECT_EQ(waiter.Taken(), 1);
             EXPECT_TRUE(idle.front()->ClosedWithoutReply()) << "the oldest silent one made room";
         }},
        {"a flood from one address closes its own, not another source's unfinished one", 4, 2,
         [&](TVxXMPPTcpServer& server, Waiter& waiter) {
             RawClient receiver(server.LocalPort());
             // The first byte of the greeting; the other two follow only after the flood, to show
             // that this connection survived it.
             receiver.Write(Bytes({5})); // begun, then slow
             std::vector<std::unique_ptr<RawClient>> flood;
             // Six connections where the address may hold two and the host four in all. Together
             // with the receiver's that would be seven.
             for (int i = 0; i < 6; ++i)
                 flood.push_back(std::make_unique<RawClient>(server.LocalPort(), "127.0.0.2"));
             // Waiting for this close makes sure the limit has been applied before the receiver
             // goes on.
             EXPECT_TRUE(flood.front()->ClosedWithoutReply());
             receiver.Write(Bytes({1, 0}));
             EXPECT_EQ(receiver.Read(2), kMethodOk);
             receiver.Write(ConnectDomain(hash));
             EXPECT_EQ(receiver.Read(success.size()), success);
             EXPECT_EQ(waiter.Taken(), 1);
         }},
        {"a full host closes the oldest connection that sent nothing before an older one that did", 2, 2,
         [&](TVxXMPPTcpServer& server, Waiter& waiter) {
             RawClient talking(server.LocalPort(), "127.0.0.3");
             talking.Write(kGreeting);
             // Reading the answer proves that the host has seen bytes from this client before the
             // next one connects.
             EXPECT_EQ(talking.Read(2), kMethodOk);
             RawClient silent(server.LocalPort(), "127.0.0.4");
             // The third connection on a host that holds two. Each source has its own address, so
             // the per-address limit of two plays no part, and the younger silent client must go
             // instead of the older talking one.
             RawClient receiver(server.LocalPort(), "127.0.0.5");
             EXPECT_TRUE(silent.ClosedWithoutReply());
             EXPECT_TRUE(served(receiver));
             talking.Write(ConnectDomain("unknown"));
             EXPECT_TRUE(talking.ClosedWithoutReply()) << "heard to its end: no such stream";
             EXPECT_EQ(waiter.Taken(), 1);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rule);
        // Ten seconds is longer than one wait of Read, so a close the client sees within its wait
        // comes from the limits and not from the greeting time-out.
        TVxXMPPTcpServer server(10s, c.maxPending, c.maxPerAddress);
        Waiter waiter(hash);
        server.AddSession(&waiter);
        c.run(server, waiter);
    }
}

TEST(StreamHostTest, OfferedStreamHostsAreCheckedBeforeTheyAreTried)
{
    struct Case {
        const char* host;
        const char* port;
        const char* priority;
        bool usable;
        int delay;
    };
    const Case cases[] = {
        {"127.0.0.1", "7777", "0", true, 0},
        {"192.0.2.10", "65535", "100", true, 100},
        {"proxy.kelvo.test", "7777", "1000", true, 1000},
        {"::1", "1", "x", true, 0},
        {"127.0.0.1", "7777", "1000000000", true, 1000},
        {"127.0.0.1", "7777", "-5", true, 0},
        {"0.0.0.0", "7777", "0", false, 0},
        {"224.0.0.1", "7777", "0", false, 0},
        {"255.255.255.255", "7777", "0", false, 0},
        {"::", "7777", "0", false, 0},
        {"ff02::1", "7777", "0", false, 0},
        {"999.1.1.1", "7777", "0", false, 0},
        {"evil host", "7777", "0", false, 0},
        {"", "7777", "0", false, 0},
        {"127.0.0.1", "0", "0", false, 0},
        {"127.0.0.1", "65536", "0", false, 0},
        {"127.0.0.1", "port", "0", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.host) + ":" + c.port + " priority " + c.priority);
        TOfferedStreamHost host;
        EXPECT_EQ(ReadOfferedStreamHost("j", c.host, c.port, c.priority, host), c.usable);
        if (c.usable) {
            EXPECT_EQ(host.DelayMs, c.delay);
        }
    }
}

TEST(StreamHostTest, OfferedFileNamesBecomePlainBaseNames)
{
    struct Case {
        const char16_t* offered;
        const char16_t* name;
    };
    // Both slash and backslash separate directories. Control characters are dropped, not replaced,
    // and a name with nothing usable left becomes "file". The literal is split after \x7F because
    // the following d would otherwise be read as another hex digit.
    const Case cases[] = {
        {u"report.pdf", u"report.pdf"},
        {u"../x", u"x"},
        {u"/abs/x", u"x"},
        {u"a\\b", u"b"},
        {u"..", u"file"},
        {u".", u"file"},
        {u"", u"file"},
        {u"dir/", u"file"},
        {u"a\nb\tc\x7F" u"d", u"abcd"},
        {u"\u62a5\u544a.doc", u"\u62a5\u544a.doc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(WideToUtf8(c.offered));
        EXPECT_EQ(PlainFileName(c.offered), c.name);
    }
    // At most 255 bytes of UTF-8, never half a character.
    const WideString longName(200, u'\u62a5');
    // The character takes three bytes in UTF-8, so 200 of them make 600. The limit of 255 holds
    // exactly 85 whole ones.
    const std::string cut = WideToUtf8(PlainFileName(longName));
    EXPECT_EQ(cut.size(), 255u);
    EXPECT_EQ(Utf8ToWide(cut), WideString(85, u'\u62a5'));
}

} // namespace
