// What a sending and a receiving file operation share: pause and cancel as
// flags the worker thread checks between blocks (a cancel also wakes its
// waits), and the progress figure. Main thread calls, worker-thread checks.
#pragma once

#include "REZAVoz/oxel/signals/JabberSessionLink.h"
#include "VxCommon/VxAsynchronous.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace vx {

class TVxFTAsync : public TVxCustomAsynchronous {
public:
    // Bytes of one read and write, in both directions.
    static constexpr std::size_t kBlockSize = 20480;

    // The base's Start (not from state 2, nor once the transfer has ended)
    // that also wakes a paused thread.
    HRESULT Start() override;
    // The base's Paush (only from state 2), then state 4 unless the transfer
    // ended meanwhile; the thread holds before its next block.
    HRESULT Paush() override;
    // The base's Cancel (state 6), then the worker is told to stop and woken,
    // then state 7; a transfer that has ended refuses it and keeps its state,
    // also when its worker ended it while the cancel was under way (E_FAIL).
    HRESULT Cancel() override;

    // position / size x 10000, rounded; size must not be 0.
    static std::int32_t ProgressOf(std::int64_t position, std::int64_t size);

    // The mark of an exchange the user started or accepted while hidden:
    // held while the transfer runs, let go at its end. Any thread.
    void HoldHandMark(TJabberSessionLink::THandMark mark);
    void EndHandMark();

protected:
    ~TVxFTAsync() override;
    // A cancel came: the worker ends at its next check. (A flag of the
    // operation, not the thread's termination, so that a worker cancelled
    // before it ran still runs its end and lets the operation go.)
    bool Stopping() const noexcept { return FStop; }
    // Wakes the worker out of what it waits for (called by Cancel).
    virtual void Interrupt() {}
    // Waits while paused; false when a cancel came.
    bool WaitWhilePaused();
    // Ends in state 7 the operation that is still running (destructors).
    void CancelRunning();
    // The state, for the worker and the calls alike; once the transfer has
    // ended (7 cancelled, 8 completed, 9 failed) it stays: the first end
    // wins however a worker and a cancel race. False when it had ended.
    bool SetState(TVxAsynchronousState value);

private:
    std::mutex FPauseLock;
    std::condition_variable FPauseChanged;
    bool FPaused = false;
    std::atomic<bool> FStop{false};
    std::mutex FHandLock;
    TJabberSessionLink::THandMark FHandMark;
};

} // namespace vx
