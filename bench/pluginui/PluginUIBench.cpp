// The plugin UI wrappers under load: 100,000 calls of a property read and a
// write on the largest wrapper (the button's, 59 members) by name
// (GetIDsOfNames and Invoke each time) and through its interface, and
// 100,000 clicks heard by 0, 1 and 3 sinks. Main thread, Qt's offscreen platform.
#include "kelvo/crash/ReportingApplication.h"
#include "kelvo/pluginui/VxVCLButton.h"
#include "kelvo/pluginui/VxVCLComFactory.h"

#include <benchmark/benchmark.h>

#include <cstdlib>

namespace {

using namespace vx;
using namespace vx::host;

// Fixed for every benchmark here, so the reported times are averages over equally many calls.
constexpr int kCalls = 100000;

// A sink that counts every event of the button.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
#define VX_COUNT_EVENT(n, id, P)                                                                                \
    HRESULT n P override                                                                                        \
    {                                                                                                           \
        ++Heard;                                                                                                \
        return S_OK;                                                                                            \
    }
// Pastes the kind onto VX_COUNT_, so an entry of kind EVENT becomes VX_COUNT_EVENT, which writes
// one override that adds to Heard. P carries the parameter list with its parentheses.
#define VX_COUNT(kind, ...) VX_COUNT_##kind(__VA_ARGS__)
class TCountingSink : public VxImplements<TVxDispatchObject, IVxVCLEVENTButton> {
public:
    VX_LIST_IVxVCLEVENTButton(VX_COUNT)
    long Heard = 0;
};
#pragma GCC diagnostic pop

// The order of the members matters: the wrapper's initializer takes the button's address, so the
// button must be built first. Destruction runs the other way and drops this reference to the
// wrapper while the button still exists.
struct TBenchButton {
    QPushButton button{"OK"};
    ComPtr<IVxVCLButton> wrapper = WrapperOf<IVxVCLButton>(&button);
};

// The name is looked up again on each pass and the id is never kept, so the figure holds both the
// lookup and the dispatch.
void ByNameRead(benchmark::State& state)
{
    TBenchButton b;
    const WideString name = u"Caption";
    for (auto _ : state) {
        DISPID id = 0;
        b.wrapper->GetIDsOfNames(GUID_NULL, &name, 1, 0, &id);
        DISPPARAMS none{};
        // Declared inside the loop so that each read starts with an empty result, and freeing the
        // returned string is part of the measured cost.
        Variant result;
        b.wrapper->Invoke(id, GUID_NULL, 0, DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr);
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(ByNameRead)->Iterations(kCalls)->Unit(benchmark::kMicrosecond);

void ByNameWrite(benchmark::State& state)
{
    TBenchButton b;
    const WideString name = u"Hint";
    Variant value(u"a hint");
    // By the IDispatch convention a property write passes its new value as a named argument with
    // this id, hence the counts 1, 1 in params: one argument, one of them named.
    DISPID put = DISPID_PROPERTYPUT;
    for (auto _ : state) {
        DISPID id = 0;
        b.wrapper->GetIDsOfNames(GUID_NULL, &name, 1, 0, &id);
        DISPPARAMS params{&value, &put, 1, 1};
        b.wrapper->Invoke(id, GUID_NULL, 0, DISPATCH_PROPERTYPUT, &params, nullptr, nullptr, nullptr);
    }
}
BENCHMARK(ByNameWrite)->Iterations(kCalls)->Unit(benchmark::kMicrosecond);

// Reads the same property as ByNameRead but by a direct interface call, so the difference between
// the two is the price of lookup and dispatch.
void EarlyBoundRead(benchmark::State& state)
{
    TBenchButton b;
    for (auto _ : state) {
        WideString caption;
        b.wrapper->Get_Caption(&caption);
        benchmark::DoNotOptimize(caption);
    }
}
BENCHMARK(EarlyBoundRead)->Iterations(kCalls)->Unit(benchmark::kMicrosecond);

void EarlyBoundWrite(benchmark::State& state)
{
    TBenchButton b;
    const WideString hint = u"a hint";
    // Writes the same text each time, so from the second pass on this measures setting a hint to
    // the value it was already given.
    for (auto _ : state)
        b.wrapper->Set_Hint(hint);
}
BENCHMARK(EarlyBoundWrite)->Iterations(kCalls)->Unit(benchmark::kMicrosecond);

void Clicks(benchmark::State& state)
{
    TBenchButton b;
    std::vector<ComPtr<TCountingSink>> sinks;
    const ComPtr<IVxVCLBaseObject> base = QueryAs<IVxVCLBaseObject>(b.wrapper.Get());
    for (int i = 0; i < state.range(0); ++i) {
        sinks.push_back(MakeCom<TCountingSink>());
        // The benchmark argument is the number of sinks hooked, and hooking is done before timing
        // starts. The sinks vector keeps a reference to each one so that its count can be read
        // after the loop.
        base->HookEvent(QueryAs<IDispatch>(static_cast<IVxVCLEVENTButton*>(sinks.back().Get())).Get());
    }
    for (auto _ : state)
        b.button.click();
    long heard = 0;
    for (const auto& s : sinks)
        heard += s->Heard;
    // A check on the timing: if every sink hears every click, this is 0, 100,000 or 300,000 for 0,
    // 1 or 3 sinks.
    state.counters["heard"] = static_cast<double>(heard);
}
BENCHMARK(Clicks)->Arg(0)->Arg(1)->Arg(3)->Iterations(kCalls)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    // The last argument 0 leaves a platform already set in the environment alone. It has to come
    // before the application object, which picks the platform as it is built.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // Qt keeps referring to these after the constructor returns, so they are static. The real argc
    // and argv go to the benchmark library, which reads its own flags from them.
    static int qtArgc = 1;
    static char name[] = "pluginui_bench";
    static char* qtArgv[] = {name, nullptr};
    TVxApplication app(qtArgc, qtArgv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Runs after the last benchmark has released its wrappers and while the application object
    // still exists.
    FreeVCLComObjectFactory();
    return 0;
}
