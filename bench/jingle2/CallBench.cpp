// A video call through the harness's ejabberd between two library instances
// in this process, host candidates on 127.0.0.1 only: alice calls bob, each
// side with a tone-burst microphone, a recording loudspeaker and a synthetic
// 320 × 240 camera. Reports the time to set the call up, the CPU per instance
// (every thread of the process, halved) while the call runs, the
// capture-to-playback delay of the tone bursts both ways and the packets lost.
// Needs the ejabberd harness:
//   tests/harness/ejabberd.sh start <dir>
//   KELVO_XMPP_HARNESS=<dir> jingle2_call_bench [seconds, default 10]
#include "REZAVoz/jingle2/JingleTestLink.h"
#include "REZAVoz/jingle2/VxJingleManager.h"
#include "REZAVoz/jingle2/VxJingleSession.h"
#include "REZAVoz/jingle2/media/LoopbackCall.h"
#include "REZAVoz/jingle2/media/MediaTrace.h"
#include "REZAVoz/session/CorePeer.h"
#include "platform/loop/MessageLoop.h"
#include "support/XmppServer.h"
#include "VxCommon/VxEventDispatch.h"
#include "VxCommon/VxFrameCommon.h"
#include "VxCommon/VxServiceManager.h"

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <functional>

using namespace vx;
using namespace std::chrono_literals;

namespace {

// The event bus and service registry a host gives the library.
class Host : public VxImplements<TVxDispatchObject, IVxPluginResource> {
public:
    ComPtr<TVxEventDispatch> bus = MakeCom<TVxEventDispatch>();
    ComPtr<TVxServiceManager> registry = MakeCom<TVxServiceManager>();
    HRESULT Get_EventDispatch(IVxEventDispatch** r) override
    {
        *r = ComPtr<IVxEventDispatch>(bus.Get()).Detach();
        return S_OK;
    }
    HRESULT Get_ServiceManager(IVxServiceManager** r) override
    {
        *r = ComPtr<IVxServiceManager>(registry.Get()).Detach();
        return S_OK;
    }
    HRESULT Get_ConfigData(IVxConfigData** r) override { return *r = nullptr, S_OK; }
    HRESULT Get_FrameFunction(IVxFrameFunction** r) override { return *r = nullptr, S_OK; }
    HRESULT Get_PathInfo(TVxPathType, WideString* r) override { return r->clear(), S_OK; }
};

double CpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

TVxJingleSessionState StateOf(IVxJingleSession* s)
{
    TVxJingleSessionState state{};
    s->Get_State(&state);
    return state;
}

// Pumps the loop in short slices (the sessions change state on other threads)
// until `done` or the limit.
bool Pump(MessageLoop& loop, const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!loop.PumpUntil(done, 10ms))
        if (std::chrono::steady_clock::now() >= end)
            return false;
    return true;
}

void Devices(IVxJingleSession* s, const std::shared_ptr<vxtest::CallSound>& sound)
{
    auto& devices = static_cast<TVxJingleAudioSession*>(s)->MediaDevices;
    devices.sound = sound;
    devices.camera = [] { return std::make_unique<vxtest::SyntheticCamera>(false); };
}

int Run(int seconds)
{
    setenv("KELVO_NET_LOOPBACK_ONLY", "1", 1);
    setenv("SSL_CERT_FILE", vxtest::XmppServer::Get().CaFile().c_str(), 1);
    MessageLoop loop;
    auto host = MakeCom<Host>();
    InstallPluginResource(host.Get());
    struct Uninstall {
        ~Uninstall() { UnInstallPluginResource(); }
    } uninstall;
    std::atomic<int> lost{0};
    SetMediaTraceHook([&](const std::string& line) {
        if (line.rfind("lost ", 0) == 0)
            lost += std::atoi(line.c_str() + 5);
    });
    vxtest::CorePeer alice("alice", "callbench"), bob("bob", "callbench");
    auto managerA = MakeCom<TVxJingleManager>(alice.js, std::make_unique<vxtest::NoServicesLink>(),
                                              TVxJingleTranConfig{});
    auto managerB = MakeCom<TVxJingleManager>(bob.js, std::make_unique<vxtest::NoServicesLink>(),
                                              TVxJingleTranConfig{});
    auto soundA = std::make_shared<vxtest::CallSound>(), soundB = std::make_shared<vxtest::CallSound>();

    const auto t0 = std::chrono::steady_clock::now();
    ComPtr<IVxJingleSession> call, answer;
    if (managerA->New(bob.FullJid(), XMPPJstVideo, call.ReleaseAndGetAddressOf()) != S_OK)
        return std::fprintf(stderr, "no session\n"), 1;
    Devices(call.Get(), soundA);
    call->Start();
    std::int32_t count = 0;
    if (!Pump(loop, [&] { return managerB->Get_Count(&count) == S_OK && count == 1; }, 20s))
        return std::fprintf(stderr, "the offer did not arrive\n"), 1;
    managerB->Get_Items(0, answer.ReleaseAndGetAddressOf());
    Devices(answer.Get(), soundB);
    answer->Start();
    if (!Pump(loop, [&] { return StateOf(call.Get()) == XMPPJssEstablished && StateOf(answer.Get()) == XMPPJssEstablished; },
              30s))
        return std::fprintf(stderr, "the call did not connect\n"), 1;
    const double setupMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();

    const double cpu0 = CpuSeconds();
    const auto w0 = std::chrono::steady_clock::now();
    Pump(loop, [] { return false; }, std::chrono::seconds(seconds));
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count();
    const double cpuPct = (CpuSeconds() - cpu0) / wall / 2 * 100;
    call->Terminate();
    Pump(loop, [&] { return StateOf(answer.Get()) == XMPPJssTerminate; }, 10s);

    // Bursts that had time to arrive: one every 600 ms from 300 ms on, less the last second.
    const int bursts = std::max(1, (seconds * 1000 - 1000) / 600);
    int foundAB = 0, foundBA = 0;
    const double delayAB = vxtest::MeanBurstDelayMs(*soundB->sink, soundA->micStart.load(), bursts, &foundAB);
    const double delayBA = vxtest::MeanBurstDelayMs(*soundA->sink, soundB->micStart.load(), bursts, &foundBA);
    SetMediaTraceHook({});
    std::printf("call through the server, voice + video 320x240, %d s\n", seconds);
    std::printf("  set-up (offer to both Established)   %8.1f ms\n", setupMs);
    std::printf("  CPU per instance, all threads         %8.2f %% of a core\n", cpuPct);
    std::printf("  capture-to-playback alice -> bob      %8.1f ms (%d of %d bursts)\n", delayAB, foundAB, bursts);
    std::printf("  capture-to-playback bob -> alice      %8.1f ms (%d of %d bursts)\n", delayBA, foundBA, bursts);
    std::printf("  packets lost                          %8d\n", lost.load());
    call.Reset();
    answer.Reset();
    managerA.Reset();
    managerB.Reset();
    Pump(loop, [] { return false; }, 200ms);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const int seconds = argc > 1 ? std::max(2, std::atoi(argv[1])) : 10;
    try {
        return Run(seconds);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "call bench: %s\n", e.what());
        return 1;
    }
}
