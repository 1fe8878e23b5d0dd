// The STUN client against scripted responders on loopback: a silent server, and
// one that first answers with another transaction identifier.
#include "LoopbackUdp.h"
#include "REZAVoz/jingle2/net/DStun.h"
#include "REZAVoz/jingle2/net/SocketHelpers.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace vx {
namespace {

// A loopback socket that waits up to 5 s for each request.
struct Responder : vxtest::LoopbackUdp {
    Responder()
    {
        timeval tv{5, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
};

TEST(StunClient, SilentServerGivesZeroAfterTheTimeOut)
{
    Responder silent;
    TDStunClient client;
    const auto start = std::chrono::steady_clock::now();
    const TDSIPAddress result = client.BindRequest("127.0.0.1", silent.port);
    const auto spent = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(result, TDSIPAddress{});
    EXPECT_GE(spent, std::chrono::milliseconds(3000));
    EXPECT_NE(client.LocalPort(), 0);
    // The socket is bound now: a second request on the same client fails.
    EXPECT_THROW(client.BindRequest("127.0.0.1", silent.port), Exception);
}

TEST(StunClient, AnswerWithAnotherIdIsIgnoredAndTheRequestResent)
{
    Responder server;
    std::vector<std::vector<std::uint8_t>> requests;
    std::thread script([&] {
        for (int answered = 0; answered < 2;) {
            std::uint8_t buf[600];
            sockaddr_in from{};
            socklen_t l = sizeof from;
            const ssize_t n = ::recvfrom(server.fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &l);
            if (n <= 0)
                return;
            requests.emplace_back(buf, buf + n);
            TDSMessage answer;
            answer.SetMessageType(0x0101);
            TDSIPAddress mapped{0, 1, std::uint8_t(ntohs(from.sin_port) >> 8), std::uint8_t(ntohs(from.sin_port)),
                                {127, 0, 0, 1}};
            answer.FMappedAddress = mapped;
            std::vector<std::uint8_t> bytes = answer.Build();
            if (answered == 0) {
                mapped.IP = {10, 9, 9, 9};
                answer.FMappedAddress = mapped;
                bytes = answer.Build(); // its own random id
            } else {
                std::copy(buf + 4, buf + 20, bytes.begin() + 4);
            }
            ::sendto(server.fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&from), l);
            ++answered;
        }
    });
    TDStunClient client;
    const TDSIPAddress result = client.BindRequest("127.0.0.1", server.port);
    script.join();
    EXPECT_EQ(IPAddressToString(result), "127.0.0.1");
    EXPECT_EQ(IPAdressToPort(result), client.LocalPort());
    EXPECT_EQ(client.LocalIP(), "0.0.0.0");
    ASSERT_GE(requests.size(), 2u);
    EXPECT_EQ(requests[0].size(), 20u);
    EXPECT_EQ(requests[0], requests[1]); // sent again unchanged
}

} // namespace
} // namespace vx
