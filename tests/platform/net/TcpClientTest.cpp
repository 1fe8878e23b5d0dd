/*
 * Runs TcpClient against real loopback sockets: a scripted FakeServer for exchanges and closes,
 * and listeners that refuse or stall for connection errors. The tests pin down how an ending is
 * reported: 0 from Read for a graceful close, and an ENetError whose kind tells failure, time-out
 * and cancellation apart. Where Disconnect has to interrupt a call, that call runs on a second
 * thread and hands its outcome back through a promise.
 */
#include "platform/net/NetError.h"
#include "platform/net/NetTestSupport.h"
#include "platform/net/TcpClient.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <thread>
#include <vector>

using namespace vx;
using namespace vxtest;
using namespace std::chrono_literals;

namespace {

// One Read may return less than was asked for, so this gathers until size bytes are there, never
// asking for more than is left. A graceful close ends it early with a shorter string; errors pass
// through as exceptions.
std::string ReadSome(TcpClient& client, std::size_t size)
{
    std::string out;
    char buffer[4096];
    while (out.size() < size) {
        const std::size_t n = client.Read(buffer, std::min(sizeof buffer, size - out.size()));
        if (n == 0)
            break;
        out.append(buffer, n);
    }
    return out;
}

// A listener whose accept queue is full: further connects hang in SYN.
struct StalledListener {
    LoopbackListener listener{0};
    std::vector<int> fillers;
    StalledListener()
    {
        for (int i = 0; i < 4; ++i) {
            // Non-blocking, so connect returns at once even when the queue has no room. Its result
            // is ignored: the attempt only has to take up a place, and the descriptor is kept so
            // that it goes on doing so.
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(listener.Port());
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
            fillers.push_back(fd);
        }
    }
    ~StalledListener()
    {
        for (int fd : fillers)
            ::close(fd);
    }
};

// Returns the kind of error that Connect threw. If it succeeds, the Failure returned is only a
// filler; the recorded test failure still makes the test fail, even where Failure is the expected
// kind.
ENetError::Kind ConnectError(TcpClient& client)
{
    try {
        client.Connect();
    } catch (const ENetError& e) {
        return e.ErrorKind();
    }
    ADD_FAILURE() << "connect succeeded";
    return ENetError::Kind::Failure;
}

} // namespace

TEST(TcpClient, ConnectsWritesReadsAndSeesTheGracefulClose)
{
    FakeServer server([](int fd) {
        // The script takes exactly the five bytes of "hello", then adds six of its own, which
        // makes the eleven the client reads back.
        const std::string got = ReadExact(fd, 5);
        WriteAll(fd, got + " world");
    });
    TcpClient client("127.0.0.1", server.Port());
    client.Connect();
    EXPECT_TRUE(client.Connected());
    EXPECT_EQ(client.LocalAddress(), "127.0.0.1");
    client.Write("hello");
    EXPECT_EQ(ReadSome(client, 11), "hello world");
    char c;
    EXPECT_EQ(client.Read(&c, 1), 0u) << "the server closed: 0 means a graceful close";
}

TEST(TcpClient, ResolvesAHostName)
{
    FakeServer server([](int fd) { WriteAll(fd, "ok"); });
    TcpClient client("localhost", server.Port());
    client.Connect();
    EXPECT_EQ(ReadSome(client, 2), "ok");
}

TEST(TcpClient, RefusedConnectionIsAFailure)
{
    std::uint16_t port;
    {
        // The inner scope closes the listener again, which leaves a port number that was just
        // valid but has nobody listening.
        LoopbackListener closed;
        port = closed.Port();
    }
    TcpClient client("127.0.0.1", port);
    EXPECT_EQ(ConnectError(client), ENetError::Kind::Failure);
    EXPECT_FALSE(client.Connected());
}

TEST(TcpClient, ConnectEndsAtItsTimeOut)
{
    StalledListener stalled;
    TcpClient client("127.0.0.1", stalled.listener.Port());
    client.SetConnectTimeout(100ms);
    EXPECT_EQ(ConnectError(client), ENetError::Kind::TimedOut);
}

TEST(TcpClient, DisconnectWhileConnectingEndsTheAttemptWithoutWaiting)
{
    StalledListener stalled;
    TcpClient client("127.0.0.1", stalled.listener.Port());
    client.SetConnectTimeout(0ms); // no limit: only the disconnect can end it
    // The reader sets the value once and get() waits for it, so the test needs no sleep to know
    // that the attempt has ended.
    std::promise<ENetError::Kind> result;
    std::thread reader([&] { result.set_value(ConnectError(client)); });
    // Disconnect never blocks, whether the reader has reached the wait or not.
    client.Disconnect();
    EXPECT_EQ(result.get_future().get(), ENetError::Kind::Cancelled);
    reader.join();
}

TEST(TcpClient, DisconnectBeforeConnectIsCancelled)
{
    LoopbackListener listener;
    TcpClient client("127.0.0.1", listener.Port());
    client.Disconnect();
    EXPECT_EQ(ConnectError(client), ENetError::Kind::Cancelled);
}

TEST(TcpClient, DisconnectWakesABlockedReadAndThePeerSeesTheClose)
{
    // Declared before the server because its script refers to the promise from another thread;
    // locals are destroyed in reverse order, so the promise goes last.
    std::promise<std::string> peerSaw;
    FakeServer server([&](int fd) { peerSaw.set_value(ReadToEnd(fd)); });
    TcpClient client("127.0.0.1", server.Port());
    client.Connect();
    std::promise<ENetError::Kind> result;
    std::thread reader([&] {
        try {
            char c;
            client.Read(&c, 1);
            // A read that returns normally is reported as Failure, which differs from the expected
            // Cancelled and so fails the check below.
            result.set_value(ENetError::Kind::Failure);
        } catch (const ENetError& e) {
            result.set_value(e.ErrorKind());
        }
    });
    client.Disconnect();
    EXPECT_EQ(result.get_future().get(), ENetError::Kind::Cancelled);
    reader.join();
    // An empty string shows that the peer reached the end of the stream without receiving a byte.
    EXPECT_EQ(peerSaw.get_future().get(), "");
    EXPECT_THROW(client.Write("x"), ENetError);
}

TEST(TcpClient, ResetByThePeerIsAFailureNotAGracefulClose)
{
    FakeServer server([](int fd) {
        // Lingering switched on with a time of zero makes close send a reset instead of the normal
        // end of stream.
        linger l{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        ReadExact(fd, 1);
    });
    TcpClient client("127.0.0.1", server.Port());
    client.Connect();
    client.Write("x");
    // Waits for the script to end, so that the reset is under way before the client starts to
    // read.
    server.Join();
    char c;
    try {
        client.Read(&c, 1);
        FAIL() << "read succeeded";
    } catch (const ENetError& e) {
        EXPECT_EQ(e.ErrorKind(), ENetError::Kind::Failure);
    }
}
