// Media network figures on loopback only (the environment switch is set here
// too): STUN parsing, one binding request to an in-process responder, and the
// UPnP centre against the scripted gateway.
#include "FakeGateway.h"
#include "LoopbackUdp.h"
#include "REZAVoz/jingle2/net/DStun.h"
#include "REZAVoz/jingle2/net/NetSwitches.h"
#include "REZAVoz/jingle2/net/VxJingle2Transport.h"
#include "REZAVoz/jingle2/net/VxXMPPUPnPCenter.h"

#include <benchmark/benchmark.h>


#include <cstdlib>

namespace {

// Encodes a complete answer through the message class's own Build, so the parse benchmark gets
// bytes in the form that class writes.
std::vector<std::uint8_t> SampleAnswer()
{
    vx::TDSMessage m;
    // In STUN, 0x0101 is the type of a successful binding response.
    m.SetMessageType(0x0101);
    // The port is given as two bytes, high byte first: 0x1F, 0x90 is 0x1F90, or 8080. The leading
    // 0, 1 are the padding byte and the IPv4 family.
    m.FMappedAddress = vx::TDSIPAddress{0, 1, 0x1F, 0x90, {192, 168, 1, 2}};
    m.FSourceAddress = vx::TDSIPAddress{0, 1, 0x0D, 0x96, {10, 0, 0, 1}};
    m.FChangedAddress = vx::TDSIPAddress{0, 1, 0x0D, 0x97, {10, 0, 0, 2}};
    m.FServerName = "bench-server";
    return m.Build();
}

void BM_StunParse(benchmark::State& state)
{
    // Built once before the loop, so the encoding stays out of the timed part.
    const auto bytes = SampleAnswer();
    for (auto _ : state) {
        // A new message for each pass, so no fields parsed earlier carry over; its construction
        // and destruction are timed too.
        vx::TDSMessage m;
        m.Parser(bytes);
        benchmark::DoNotOptimize(m.FMappedAddress);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StunParse);

void BM_StunBindingLoopback(benchmark::State& state)
{
    vxtest::StunResponder responder;
    for (auto _ : state) {
        // The client is made inside the loop, so the figure covers setting it up and tearing it
        // down as well as the request.
        vx::TDStunClient client;
        benchmark::DoNotOptimize(client.BindRequest("127.0.0.1", responder.Port()));
    }
}
BENCHMARK(BM_StunBindingLoopback)->Unit(benchmark::kMillisecond);

void BM_UPnPFirstUse(benchmark::State& state)
{
    vxtest::FakeGateway gateway;
    // Must come before a centre is made: it directs discovery to the scripted gateway's own port.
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
        // Each pass asks for a new internal port, 5000 to 5199 over the 200 passes, so no pass
        // repeats an earlier mapping. The removal takes the external port that was returned, not
        // the internal one.
        const std::int32_t external = centre->AddUDPPortMapping(port++);
        centre->DeleteUDPPortMapping(external);
    }
    vx::NetSwitches::Reset();
}
BENCHMARK(BM_UPnPLaterUse)->Unit(benchmark::kMillisecond)->Iterations(200);

// No session behind it: the gathering uses the configured STUN server only.
class NoLink : public vx::TVxJingleTranLink {
public:
    std::unique_ptr<vx::TXMLTag> SendSyncIQ(const vx::WideString&, std::unique_ptr<vx::TXMLTag>, int) override
    {
        return nullptr;
    }
    std::vector<vx::WideString> QueryServiceSet(const vx::WideString&, const vx::WideString&) override { return {}; }
    vx::WideString ServerDomain() override { return u"kelvo.test"; }
};

// One gathering: STUN on loopback, the scripted gateway, one local address.
// First use makes the UPnP centre (its discovery) each time; later use keeps it.
void Gathering(benchmark::State& state, bool firstUse)
{
    // Locals are destroyed in reverse order, so the gateway, the responder and the link all
    // outlive the centre that uses them.
    vxtest::FakeGateway gateway;
    vxtest::StunResponder stun;
    vx::NetSwitches::SetUPnP(true, {"127.0.0.1", gateway.SsdpPort()});
    vx::NetSwitches::SetStunAllowed(true);
    NoLink link;
    vx::TVxJingleTranConfig config;
    config.stunEnable = true;
    config.stunServer = "127.0.0.1";
    config.stunPort = stun.Port();
    vx::TVxJingleTranCenter centre(link, config);
    centre.InitStunService();
    for (auto _ : state) {
        // The release is inside the timed loop and comes before the query, which therefore has to
        // make the shared centre again.
        if (firstUse)
            vx::ReleaseUPnPCenter();
        vx::TXMLTag transport(u"transport");
        vx::ComPtr<vx::IDrtpSocket> socket;
        centre.QueryCandidates(transport, socket);
        benchmark::DoNotOptimize(socket);
    }
    // The shared centre outlives this function unless released, and would carry this run's gateway
    // into the next benchmark.
    vx::ReleaseUPnPCenter();
    vx::NetSwitches::Reset();
}
void BM_GatheringFirstUse(benchmark::State& state) { Gathering(state, true); }
void BM_GatheringLaterUse(benchmark::State& state) { Gathering(state, false); }
BENCHMARK(BM_GatheringFirstUse)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_GatheringLaterUse)->Unit(benchmark::kMillisecond)->Iterations(100);

} // namespace

int main(int argc, char** argv)
{
    // Set before any benchmark runs, and overwriting a value from the caller's environment.
    setenv(vx::kNetLoopbackOnlyEnv, "1", 1);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
