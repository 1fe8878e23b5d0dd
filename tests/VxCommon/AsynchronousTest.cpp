/*
 * Checks the observable contract of the asynchronous operation base and of the library's worker
 * thread. The operation tests drive a subclass that exposes the setters, then read the result back
 * through the getters a host would call. They separate two kinds of state change: SetState also
 * updates text and progress, while Start, Paush and Cancel change the state alone. One test writes
 * from a second thread during the reads, and the last one runs workers to termination and to
 * failure.
 */
#include "VxCommon/VxAsynchronous.h"
#include "VxCommon/VxThread.h"
#include "platform/sys/Event.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace vx;

namespace {

// An operation driven by the test as a subclass would drive it.
class TTestOperation : public TVxCustomAsynchronous {
public:
    using TVxCustomAsynchronous::SetLastError;
    using TVxCustomAsynchronous::SetMax;
    using TVxCustomAsynchronous::SetProgress;
    using TVxCustomAsynchronous::SetState;
};

struct Snapshot {
    TVxAsynchronousState state;
    std::int32_t progress;
    WideString status;
};

// Makes three separate calls, so with a worker writing, the fields may come from different
// moments; only a single-threaded test may compare them with each other.
Snapshot Read(IVxAsynchronous* op)
{
    Snapshot s{};
    EXPECT_EQ(op->Get_State(&s.state), S_OK);
    EXPECT_EQ(op->Get_Progress(&s.progress), S_OK);
    EXPECT_EQ(op->Get_LastStatus(&s.status), S_OK);
    return s;
}

} // namespace

TEST(Asynchronous, SetStateSetsProgressAndStatusText)
{
    // 4200 is neither end of the range, so a reset to 0 (Starting) or a jump to 10000 (Canced,
    // Completed) shows up, as does progress left alone.
    struct Case { TVxAsynchronousState state; std::int32_t progressAfter; const char16_t* text; };
    // Each case starts from progress 4200.
    const Case cases[] = {
        {VxasUnknown, 4200, u"Unknown"},      {VxasStarting, 0, u"Starting"},
        {VxasProcessing, 4200, u"Processing"}, {VxasPausing, 4200, u"Pausing"},
        {VxasPaused, 4200, u"Paused"},        {VxasResuming, 4200, u"Resuming"},
        {VxasCanceling, 4200, u"Canceling"},  {VxasCanced, 10000, u"Canced"},
        {VxasCompleted, 10000, u"Completed"}, {VxasFaild, 4200, u"Faild"},
    };
    auto op = MakeCom<TTestOperation>();
    for (const auto& c : cases) {
        // The operation is shared by all rows, and an earlier row may have left 0 or 10000.
        op->SetProgress(4200);
        op->SetState(c.state);
        const Snapshot s = Read(op.Get());
        EXPECT_EQ(s.state, c.state) << c.state;
        EXPECT_EQ(s.progress, c.progressAfter) << c.state;
        EXPECT_EQ(s.status, c.text) << c.state;
    }
    // A value outside the table keeps the last text.
    op->SetState(static_cast<TVxAsynchronousState>(12));
    EXPECT_EQ(Read(op.Get()).state, 12);
    // This is the text of the last row above, so reordering the table changes the expected value.
    EXPECT_EQ(Read(op.Get()).status, u"Faild");
}

TEST(Asynchronous, DefaultStateMachineOfStartPaushCancel)
{
    auto op = MakeCom<TTestOperation>();
    EXPECT_EQ(Read(op.Get()).state, VxasUnknown);
    EXPECT_EQ(op->Paush(), E_FAIL); // nothing is running

    op->SetState(VxasFaild);
    // Set after the state; 700 would become 0 if Start went through SetState(VxasStarting).
    op->SetProgress(700);
    EXPECT_EQ(op->Start(), S_OK);
    Snapshot s = Read(op.Get());
    EXPECT_EQ(s.state, VxasStarting);
    EXPECT_EQ(s.status, u"Faild"); // set directly: text and progress stay
    EXPECT_EQ(s.progress, 700);

    op->SetState(VxasProcessing);
    EXPECT_EQ(op->Start(), E_FAIL);
    // Fetched before the next call on the operation, so the description belongs to the refused
    // Start.
    ComPtr<IErrorInfo> info = GetErrorInfo();
    ASSERT_TRUE(info);
    WideString description;
    info->GetDescription(&description);
    EXPECT_EQ(description, u"Ole Error");
    EXPECT_EQ(op->Paush(), S_OK);
    EXPECT_EQ(Read(op.Get()).state, VxasPausing);
    // Refused because the state is now Pausing, no longer Processing.
    EXPECT_EQ(op->Paush(), E_FAIL);

    op->SetState(VxasCompleted);
    // Cancel is accepted even after completion, and the text and progress of Completed remain.
    EXPECT_EQ(op->Cancel(), S_OK);
    s = Read(op.Get());
    EXPECT_EQ(s.state, VxasCanceling);
    EXPECT_EQ(s.status, u"Completed");
    EXPECT_EQ(s.progress, 10000);
}

TEST(Asynchronous, SizeAndProgressAsCallersSeeThem)
{
    auto op = MakeCom<TTestOperation>();
    op->SetMax(5'000'000'000);
    std::int64_t max = 0;
    std::int32_t max32 = 0;
    EXPECT_EQ(op->Get_Max(&max), S_OK);
    EXPECT_EQ(op->Get_Max32(&max32), S_OK);
    EXPECT_EQ(max, 5'000'000'000);
    // The low 32 bits of the size: 5,000,000,000 - 4,294,967,296 = 705,032,704.
    EXPECT_EQ(max32, 705'032'704);

    // Pairs of value set and value read: progress is clamped to 0..10000, so 12000 reads as 10000
    // and -3 as 0.
    for (const auto& [set, seen] : std::vector<std::pair<std::int32_t, std::int32_t>>{
             {0, 0}, {2500, 2500}, {10000, 10000}, {12000, 10000}, {-3, 0}}) {
        op->SetProgress(set);
        EXPECT_EQ(Read(op.Get()).progress, seen) << set;
    }

    op->SetLastError(u"peer refused");
    WideString error;
    EXPECT_EQ(op->Get_LastError(&error), S_OK);
    EXPECT_EQ(error, u"peer refused");

    // Automation reaches the same members.
    ComPtr<IDispatch> disp = op.As<IDispatch>();
    EXPECT_EQ(DispatchInvokeByName(disp.Get(), u"Max", {}, DISPATCH_PROPERTYGET).ToInt64(), 5'000'000'000);
    DispatchInvokeByName(disp.Get(), u"Cancel", {});
    EXPECT_EQ(DispatchInvokeByName(disp.Get(), u"State", {}, DISPATCH_PROPERTYGET).ToInt32(), VxasCanceling);
}

TEST(Asynchronous, AWorkerReportsWhileTheMainThreadReads)
{
    auto op = MakeCom<TTestOperation>();
    // The strings differ in length and letter, so a read mixing two writes would equal neither.
    const WideString a(200, u'a'), b(300, u'b');
    std::atomic<bool> done{false};
    std::thread worker([&] {
        for (int i = 0; i < 20000; ++i) {
            op->SetProgress(i % 10001);
            op->SetLastError(i % 2 ? a : b);
            op->SetState(i % 2 ? VxasProcessing : VxasPaused);
        }
        done = true;
    });
    while (!done) {
        WideString error;
        ASSERT_EQ(op->Get_LastError(&error), S_OK);
        // Empty is allowed because the first read may come before the worker's first write.
        ASSERT_TRUE(error.empty() || error == a || error == b);
        const Snapshot s = Read(op.Get());
        ASSERT_TRUE(s.status.empty() || s.status == u"Processing" || s.status == u"Paused");
    }
    worker.join();
}

namespace {

// A worker of the library: rounds until terminated, then reports.
class TTestWorker : public TVxThread {
public:
    std::atomic<int> rounds{0};
    bool failAtOnce = false;
    Event running;

protected:
    // One call is one round; the base repeats it until termination. The event is set only on round
    // three.
    void Run() override
    {
        if (failAtOnce)
            throw Exception("worker failed");
        if (++rounds == 3)
            running.SetEvent();
    }
};

} // namespace

TEST(VxThread, WorkersRunUntilTerminatedAndReportTheirFailure)
{
    auto worker = Thread::Create<TTestWorker>();
    worker->Start();
    // Waiting for the third round ensures that Terminate stops a worker that has really been
    // looping.
    ASSERT_TRUE(worker->running.WaitFor(std::chrono::seconds(30)));
    worker->Terminate();
    worker->WaitFor();
    EXPECT_TRUE(worker->Finished());
    EXPECT_GE(worker->rounds.load(), 3);
    EXPECT_FALSE(worker->FatalException());

    auto failing = Thread::Create<TTestWorker>();
    failing->failAtOnce = true;
    std::string seen;
    // Installed before Start so the failure can't precede it; `seen` is read only after WaitFor.
    failing->SetOnException([&](Thread&, std::exception_ptr e) {
        try {
            std::rethrow_exception(e);
        } catch (const Exception& ex) {
            seen = ex.Message();
        }
    });
    failing->Start();
    failing->WaitFor();
    EXPECT_EQ(seen, "worker failed");
    // The exception stays available on the thread even though the handler has already received it.
    EXPECT_TRUE(failing->FatalException());
}
