// Media network figures on loopback only (the environment switch is set here
// too): STUN parsing, one binding request to an in-process responder, and the
// UPnP centre against the scripted gateway.
#include "FakeGateway.h"
#include "REZAVoz/jingle2/net/DStun.h"
#include "REZAVoz/jingle2/net/NetSwitches.h"
#include "REZAVoz/jingle2/net/SocketHelpers.h"
#include "REZAVoz/jingle2/net/VxXMPPUPnPCenter.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <thread>

namespace {

std::vector<std::uint8_t> SampleAnswer()
{
    vx::TDSMessage m;
    m.SetMessageType(0x0101);
    m.FMappedAddress = vx::TDSIPAddress{0, 1, 0x1F, 0x90, {192, 168, 1, 2}};
    m.FSourceAddress = vx::TDSIPAddress{0, 1, 0x0D, 0x96, {10, 0, 0, 1}};
    m.FChangedAddress = vx::TDSIPAddress{0, 1, 0x0D, 0x97, {10, 0, 0, 2}};
    m.FServerName = "bench-server";
    return m.Build();
}

void BM_StunParse(benchmark::State& state)
{
    const auto bytes = SampleAnswer();
    for (auto _ : state) {
        vx::TDSMessage m;
        m.Parser(bytes);
        benchmark::DoNotOptimize(m.FMappedAddress);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StunParse);

// Answers every request with its own address, from a thread of its own.
struct Responder {
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    std::uint16_t port = 0;
    std::atomic<bool> stop{false};
    std::thread thread;
    Responder()
    {
        sockaddr_in a = vx::GetSocketAddr("127.0.0.1", 0);
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t l = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &l);
        port = ntohs(a.sin_port);
        thread = std::thread([this] {
            while (!stop) {
                pollfd p{fd, POLLIN, 0};
                if (::poll(&p, 1, 50) <= 0)
                    continue;
                std::uint8_t buf[600];
                sockaddr_in from{};
                socklen_t fl = sizeof from;
                const ssize_t n = ::recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fl);
                if (n < 20)
                    continue;
                vx::TDSMessage answer;
                answer.Parser(std::span<const std::uint8_t>(buf, std::size_t(n)));
                answer.SetMessageType(0x0101);
                answer.FMappedAddress = vx::TDSIPAddress{0, 1, std::uint8_t(ntohs(from.sin_port) >> 8),
                                                         std::uint8_t(ntohs(from.sin_port)), {127, 0, 0, 1}};
                const auto out = answer.Build();
                ::sendto(fd, out.data(), out.size(), 0, reinterpret_cast<sockaddr*>(&from), fl);
            }
        });
    }
    ~Responder()
    {
        stop = true;
        thread.join();
        ::close(fd);
    }
};

void BM_StunBindingLoopback(benchmark::State& state)
{
    Responder responder;
    for (auto _ : state) {
        vx::TDStunClient client;
        benchmark::DoNotOptimize(client.BindRequest("127.0.0.1", responder.port));
    }
}
BENCHMARK(BM_StunBindingLoopback)->Unit(benchmark::kMillisecond);

void BM_UPnPFirstUse(benchmark::State& state)
{
    vxtest::FakeGateway gateway;
    vx::NetSwitches::SetUPnP(true, {"127.0.0.1", gateway.SsdpPort()});
    for (auto _ : state) {
        auto centre = std::make_shared<vx::TVxUPnPCenter>();
        benchmark::DoNotOptimize(centre->AddUDPPortMapping(5000));
    }
    vx::NetSwitches::Reset();
}
BENCHMARK(BM_UPnPFirstUse)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_UPnPLaterUse(benchmark::State& state)
{
    vxtest::FakeGateway gateway;
    vx::NetSwitches::SetUPnP(true, {"127.0.0.1", gateway.SsdpPort()});
    auto centre = std::make_shared<vx::TVxUPnPCenter>();
    std::int32_t port = 5000;
    for (auto _ : state) {
        const std::int32_t external = centre->AddUDPPortMapping(port++);
        centre->DeleteUDPPortMapping(external);
    }
    vx::NetSwitches::Reset();
}
BENCHMARK(BM_UPnPLaterUse)->Unit(benchmark::kMillisecond)->Iterations(200);

} // namespace

int main(int argc, char** argv)
{
    setenv(vx::kNetLoopbackOnlyEnv, "1", 1);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
