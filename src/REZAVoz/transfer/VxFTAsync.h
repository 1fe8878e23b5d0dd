// What a sending and a receiving file operation share: pause as a flag the
// worker thread checks between blocks, cancel as that thread's termination,
// and the progress figure. Main thread calls, worker-thread checks.
#pragma once

#include "VxCommon/VxAsynchronous.h"
#include "VxCommon/VxThread.h"

#include <condition_variable>
#include <memory>
#include <mutex>

namespace vx {

class TVxFTAsync : public TVxCustomAsynchronous {
public:
    // Bytes of one read and write, in both directions.
    static constexpr std::size_t kBlockSize = 20480;

    // The base's Start (not from state 2) that also wakes a paused thread.
    HRESULT Start() override;
    // The base's Paush (only from state 2), then state 4; the thread holds
    // before its next block.
    HRESULT Paush() override;
    // The base's Cancel (state 6), then the thread is terminated, then state 7.
    HRESULT Cancel() override;

    // position / size x 10000, rounded; size must not be 0.
    static std::int32_t ProgressOf(std::int64_t position, std::int64_t size);

protected:
    ~TVxFTAsync() override;
    // The worker thread, once it exists.
    void SetThread(std::shared_ptr<Thread> thread);
    // Waits while paused; false when the thread was terminated.
    bool WaitWhilePaused(const Thread& thread);
    // Ends in state 7 the operation that is still running (destructors).
    void CancelRunning();

private:
    std::mutex FPauseLock;
    std::condition_variable FPauseChanged;
    bool FPaused = false;
    std::shared_ptr<Thread> FThread;
};

} // namespace vx
