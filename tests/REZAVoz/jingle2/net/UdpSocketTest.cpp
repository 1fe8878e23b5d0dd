// The session's UDP socket on loopback: the free-port walk, set ports, replies,
// reopening and the hand-over of its descriptor.
#include "REZAVoz/jingle2/net/SocketHelpers.h"
#include "REZAVoz/jingle2/net/UdpSocket.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace vx {
namespace {

// A plain datagram socket on 127.0.0.1, on the given port or one of the system's.
struct Peer {
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    std::uint16_t port = 0;
    explicit Peer(std::uint16_t wanted = 0)
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(wanted);
        bound = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        socklen_t l = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &l);
        port = ntohs(a.sin_port);
        timeval tv{2, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    ~Peer() { ::close(fd); }
    bool bound = false;
    std::string Receive(sockaddr_in* from = nullptr)
    {
        char buf[512];
        socklen_t l = sizeof(sockaddr_in);
        sockaddr_in src{};
        const ssize_t n = ::recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&src), &l);
        if (from)
            *from = src;
        return n < 0 ? std::string() : std::string(buf, std::size_t(n));
    }
    void SendTo(std::uint16_t to, const std::string& text)
    {
        const sockaddr_in a = GetSocketAddr("127.0.0.1", to);
        ::sendto(fd, text.data(), text.size(), 0, reinterpret_cast<const sockaddr*>(&a), sizeof a);
    }
};

// Two consecutive ports that are free on loopback right now.
std::uint16_t FreePair()
{
    for (int tries = 0; tries < 200; ++tries) {
        Peer probe;
        const std::uint16_t p = probe.port;
        if (p >= 65535)
            continue;
        Peer next(static_cast<std::uint16_t>(p + 1));
        if (next.bound)
            return p;
    }
    return 0;
}

ComPtr<TDRtpUdpSocket> LoopbackSocket()
{
    auto s = MakeCom<TDRtpUdpSocket>();
    s->SetLocalIP("127.0.0.1");
    return s;
}

TEST(UdpSocket, FreePortWalkStartsLowAndStaysInRange)
{
    auto s = LoopbackSocket();
    s->SetActive(true);
    EXPECT_TRUE(s->GetActive());
    EXPECT_GE(s->GetLocalPort(), 10000);
    EXPECT_LE(s->GetLocalPort(), 20000);
    EXPECT_GE(s->GetHandle(), 0);
}

TEST(UdpSocket, TakenPortsAreSkippedAndAllTakenFailsTheOpen)
{
    const std::uint16_t p = FreePair();
    ASSERT_NE(p, 0);
    Peer first(p);
    ASSERT_TRUE(first.bound);
    {
        auto s = LoopbackSocket();
        s->SetPortRange(p, p + 1);
        s->SetActive(true);
        EXPECT_EQ(s->GetLocalPort(), p + 1);
    }
    Peer second(static_cast<std::uint16_t>(p + 1));
    ASSERT_TRUE(second.bound);
    auto s = LoopbackSocket();
    s->SetPortRange(p, p + 1);
    try {
        s->SetActive(true);
        FAIL() << "open succeeded with every port taken";
    } catch (const EOSError& e) {
        EXPECT_EQ(e.ErrorCode(), EADDRINUSE);
    }
    EXPECT_FALSE(s->GetActive());
    EXPECT_EQ(s->GetHandle(), -1);
    EXPECT_EQ(s->GetLocalPort(), 0);
}

TEST(UdpSocket, SetPortInUseRaisesAndLeavesTheSocketClosed)
{
    Peer taken;
    auto s = LoopbackSocket();
    s->SetLocalPort(taken.port);
    EXPECT_THROW(s->SetActive(true), EOSError);
    EXPECT_FALSE(s->GetActive());
    EXPECT_EQ(s->GetHandle(), -1);
}

TEST(UdpSocket, RepliesGoToTheLastSource)
{
    auto s = LoopbackSocket();
    s->SetActive(true);
    EXPECT_EQ(s->ReplyBuffer("x", 1), -1); // nothing received yet

    Peer peer;
    peer.SendTo(static_cast<std::uint16_t>(s->GetLocalPort()), "ping");
    ASSERT_TRUE(s->WaitForData(2000));
    char buf[16];
    ASSERT_EQ(s->RecvBuffer(buf, sizeof buf), 4);
    EXPECT_EQ(s->GetLastRecvAddr(), "127.0.0.1");
    EXPECT_EQ(s->GetLastRecvPort(), peer.port);
    EXPECT_EQ(s->ReplyBuffer("pong", 4), 4);
    sockaddr_in from{};
    EXPECT_EQ(peer.Receive(&from), "pong");
    EXPECT_EQ(ntohs(from.sin_port), s->GetLocalPort());

    // A receive that times out forgets the source.
    s->SetTimeout(20);
    EXPECT_EQ(s->RecvBuffer(buf, sizeof buf), -1);
    EXPECT_EQ(s->GetLastRecvAddr(), "0.0.0.0");
    EXPECT_EQ(s->GetLastRecvPort(), 0);
    EXPECT_FALSE(s->WaitForData(10));

    EXPECT_EQ(s->SendBuffer("abc", 3, peer.port, "127.0.0.1"), 3);
    EXPECT_EQ(peer.Receive(), "abc");
}

TEST(UdpSocket, OpenTwiceOpensOnceAndReopeningKeepsThePort)
{
    auto s = LoopbackSocket();
    s->SetActive(true);
    const int handle = s->GetHandle();
    const int port = s->GetLocalPort();
    s->SetActive(true);
    EXPECT_EQ(s->GetHandle(), handle);
    s->SetActive(false);
    EXPECT_EQ(s->GetHandle(), -1);
    char buf[4];
    EXPECT_EQ(s->RecvBuffer(buf, 4), 0);
    EXPECT_EQ(s->SendBuffer("a", 1, port, "127.0.0.1"), -1);
    EXPECT_EQ(s->ReplyBuffer("a", 1), -1);
    EXPECT_FALSE(s->WaitForData(1));
    s->SetActive(true);
    EXPECT_EQ(s->GetLocalPort(), port);
}

TEST(UdpSocket, HandedOverDescriptorIsNeverClosedByTheSocket)
{
    int fd = -1;
    {
        auto s = LoopbackSocket();
        s->SetActive(true);
        fd = s->ReleaseHandle();
        EXPECT_FALSE(s->GetActive());
        EXPECT_EQ(s->GetHandle(), -1);
        EXPECT_EQ(s->SendBuffer("a", 1, 9, "127.0.0.1"), -1);
    }
    ASSERT_GE(fd, 0);
    EXPECT_NE(::fcntl(fd, F_GETFD), -1);
    ::close(fd);
}

TEST(UdpSocket, HostAndPortLookups)
{
    struct Case {
        const char* host;
        const char* expect;
    };
    for (const Case& c : {Case{"", "0.0.0.0"}, Case{"10.0.0.5", "10.0.0.5"}, Case{"10.0.0.999", ""},
                          Case{"1.2.3", ""}, Case{"localhost", "127.0.0.1"}})
        EXPECT_EQ(LookupHostAddr(c.host), c.expect) << c.host;
    EXPECT_EQ(LookupPort(""), 0);
    EXPECT_EQ(LookupPort("3478"), 3478);
    EXPECT_EQ(LookupPort("70000"), 70000 & 0xFFFF);
    const sockaddr_in a = GetSocketAddr("127.0.0.1", 4000);
    EXPECT_EQ(ntohs(a.sin_port), 4000);
    EXPECT_EQ(SocketAddrText(a), "127.0.0.1");
}

} // namespace
} // namespace vx
