// The message pool as a busy login meets it: 10,000 pooled messages from
// 1,000 senders behind 20 filters that claim nothing. Time per message through
// the chain; the trees' per-refresh questions (one sender's messages, every
// sender's); a window taking 50 messages with their change events. Main
// thread, the real event bus and loop.
#include "kelvo/core/HostEvents.h"
#include "kelvo/history/FakeMessage.h"
#include "kelvo/messages/MessageFilter.h"
#include "kelvo/messages/MessagePool.h"
#include "platform/loop/MessageLoop.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using namespace vx;
using namespace vx::host;

constexpr int kMessages = 10'000;
constexpr int kSenders = 1'000;
constexpr int kFilters = 20;
constexpr int kTaken = 50;

// A listener of the change event that counts what reaches it.
class ChangeCounter : public VxImplements<TVxDispatchObject, IVxEventCallBack> {
public:
    HRESULT OnEvent(std::int32_t, const Variant&, const Variant&, Variant*, WordBool* handled) override
    {
        ++Count;
        *handled = VARIANT_FALSE;
        return S_OK;
    }
    int Count = 0;
};

WideString Sender(int i) { return u"user" + Utf8ToWide(std::to_string(i)) + u"@kelvo.local"; }

// The pool, its filters and the messages of the run. Sender 0 has 50
// messages; the others share the rest round the senders.
struct World {
    World()
    {
        TVxMessagePoolHost host;
        host.OwnFullJID = [] { return WideString(u"me@kelvo.local/Kelvo"); };
        pool = std::make_unique<TVxMessagePool>(host);
        for (int i = 0; i < kFilters; ++i) {
            filters.push_back(MakeCom<TMessageFilterController>([](IVxXMPPMessage*, bool& handled) { handled = false; }));
            pool->AddFilter(filters.back().Get());
        }
        for (int i = 0; i < kMessages; ++i) {
            const int sender = i < kTaken ? 0 : 1 + i % (kSenders - 1);
            const TVxXMPPMessageType type = i >= kTaken && i % 10 == 9 ? XMPPmtNormal : XMPPmtChat;
            messages.push_back(vxtest::Message(Sender(sender) + u"/pc", u"me@kelvo.local",
                                               u"message " + Utf8ToWide(std::to_string(i)), type));
        }
    }
    void Fill()
    {
        pool->Clear();
        for (const auto& m : messages)
            pool->ProcessMessage(m.Get(), false);
        loop.ProcessMessages();
    }

    MessageLoop loop;
    std::unique_ptr<TVxMessagePool> pool;
    std::vector<ComPtr<TMessageFilterController>> filters;
    std::vector<ComPtr<vxtest::FakeMessage>> messages;
};

World& TheWorld()
{
    static World world;
    return world;
}

// 10,000 messages into an empty pool, each through the 20 filters.
void BM_ProcessMessage(benchmark::State& state)
{
    World& w = TheWorld();
    for (auto _ : state) {
        state.PauseTiming();
        w.pool->Clear();
        w.loop.ProcessMessages();
        state.ResumeTiming();
        for (const auto& m : w.messages)
            w.pool->ProcessMessage(m.Get(), false);
    }
    state.SetItemsProcessed(state.iterations() * kMessages);
    w.loop.ProcessMessages();
}
BENCHMARK(BM_ProcessMessage)->Unit(benchmark::kMillisecond);

void BM_GetMessagesFromOneSender(benchmark::State& state)
{
    World& w = TheWorld();
    w.Fill();
    for (auto _ : state)
        benchmark::DoNotOptimize(w.pool->GetMessagesFrom(Sender(500), XMPPmtChat));
}
BENCHMARK(BM_GetMessagesFromOneSender)->Unit(benchmark::kMicrosecond);

// What the trees ask on a refresh: every sender's messages.
void BM_GetMessagesFromAllSenders(benchmark::State& state)
{
    World& w = TheWorld();
    w.Fill();
    for (auto _ : state)
        for (int i = 0; i < kSenders; ++i)
            benchmark::DoNotOptimize(w.pool->GetMessagesFrom(Sender(i), XMPPmtChat));
}
BENCHMARK(BM_GetMessagesFromAllSenders)->Unit(benchmark::kMillisecond);

// A window opening on sender 0: its 50 chat messages taken, and the 50
// change events delivered to a listener.
void BM_TakeMessagesFromOfType(benchmark::State& state)
{
    World& w = TheWorld();
    const auto counter = MakeCom<ChangeCounter>();
    const std::int32_t hook = HookEvent(kMessagePoolChangeEvent, counter.Get());
    for (auto _ : state) {
        state.PauseTiming();
        w.Fill();
        counter->Count = 0;
        state.ResumeTiming();
        const auto taken = w.pool->TakeMessagesFromOfType(Sender(0), XMPPmtChat);
        w.loop.ProcessMessages();
        if (taken->Count() != kTaken || counter->Count != kTaken)
            state.SkipWithError("not the 50 messages and events expected");
    }
    UnHookEvent(hook);
}
BENCHMARK(BM_TakeMessagesFromOfType)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
