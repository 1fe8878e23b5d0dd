// A cancel and a worker that ends on its own at the same moment: whichever
// comes first, the transfer keeps that end.
#include "REZAVoz/transfer/VxFTAsync.h"

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <thread>

using namespace vx;

namespace {

// A transfer whose worker thread ends when the test lets it; Cancel's wake-up
// of the worker is the hook that lets it end between the cancel's check and
// its own end.
class RacingTransfer : public TVxFTAsync {
public:
    using TVxFTAsync::SetLastError;
    using TVxFTAsync::SetState;
    std::function<void()> OnInterrupt;

protected:
    void Interrupt() override
    {
        if (OnInterrupt)
            OnInterrupt();
    }
};

struct Ending {
    const char* name;
    TVxAsynchronousState state;
    const char16_t* error;
};

const Ending kEndings[] = {
    {"the last block went", VxasCompleted, u""},
    {"the write failed", VxasFaild, u"disk full"},
};

// The worker thread: running, then its own end once `go` is set.
std::thread Worker(RacingTransfer& op, const Ending& end, std::shared_future<void> go)
{
    return std::thread([&op, &end, go] {
        go.wait();
        if (*end.error)
            op.SetLastError(end.error);
        op.SetState(end.state);
    });
}

WideString ErrorOf(RacingTransfer& op)
{
    WideString text;
    EXPECT_EQ(op.Get_LastError(&text), S_OK);
    return text;
}

} // namespace

TEST(TransferCancel, AWorkerThatEndsWhileTheCancelIsUnderWayKeepsItsEnd)
{
    for (const Ending& end : kEndings) {
        SCOPED_TRACE(end.name);
        auto op = MakeCom<RacingTransfer>();
        op->SetState(VxasProcessing);
        std::promise<void> go;
        std::thread worker = Worker(*op, end, go.get_future().share());
        // The cancel has found the transfer running and told the worker to
        // stop; the worker ends its own way before the cancel sets its end.
        op->OnInterrupt = [&] {
            go.set_value();
            worker.join();
        };
        EXPECT_EQ(op->Cancel(), E_FAIL) << "a cancel that came too late reports it";
        if (worker.joinable()) {
            go.set_value();
            worker.join();
        }
        EXPECT_EQ(op->State(), end.state);
        EXPECT_EQ(ErrorOf(*op), end.error);
    }
}

TEST(TransferCancel, AWorkersEndAfterTheCancelLeavesItCancelled)
{
    for (const Ending& end : kEndings) {
        SCOPED_TRACE(end.name);
        auto op = MakeCom<RacingTransfer>();
        op->SetState(VxasProcessing);
        std::promise<void> go;
        std::thread worker = Worker(*op, end, go.get_future().share());
        EXPECT_EQ(op->Cancel(), S_OK);
        go.set_value();
        worker.join();
        EXPECT_EQ(op->State(), VxasCanced);
    }
}
