#include "REZAVoz/transfer/VxFTAsync.h"

#include <cmath>

namespace vx {

TVxFTAsync::~TVxFTAsync() = default;

std::int32_t TVxFTAsync::ProgressOf(std::int64_t position, std::int64_t size)
{
    return static_cast<std::int32_t>(std::llround(static_cast<double>(position) / static_cast<double>(size) * 10000.0));
}

bool TVxFTAsync::WaitWhilePaused()
{
    std::unique_lock lock(FPauseLock);
    FPauseChanged.wait(lock, [&] { return !FPaused || FStop; });
    return !FStop;
}

HRESULT TVxFTAsync::Start()
{
    // A transfer that has ended (its block failed while the pause came, a
    // cancel, the last byte) has no worker left to go on: it keeps its end.
    const HRESULT hr = StartUnlessEnded();
    if (!Succeeded(hr))
        return hr;
    {
        std::lock_guard lock(FPauseLock);
        FPaused = false;
    }
    FPauseChanged.notify_all();
    return S_OK;
}

HRESULT TVxFTAsync::Paush()
{
    const HRESULT hr = TVxCustomAsynchronous::Paush();
    if (!Succeeded(hr))
        return hr;
    {
        std::lock_guard lock(FPauseLock);
        FPaused = true;
    }
    // The worker may have ended meanwhile (a block under way failed, or was
    // the last): its end stays.
    SetStateUnlessEnded(VxasPaused);
    return S_OK;
}

HRESULT TVxFTAsync::Cancel()
{
    // A transfer that has ended (its last block went, it failed, a cancel
    // came before) keeps its end: its failure stays for whoever polls it.
    const HRESULT hr = CancelUnlessEnded();
    if (!Succeeded(hr))
        return hr;
    {
        std::lock_guard lock(FPauseLock); // a paused worker wakes and ends
        FStop = true;
    }
    FPauseChanged.notify_all();
    Interrupt();
    // The worker may have ended since the check: as cancelled, at the stop
    // this cancel gave it, or on its own (its last block went, its write
    // failed), when that end stays and the cancel came too late.
    const HRESULT result = SetState(VxasCanced) || State() == VxasCanced ? S_OK : E_FAIL;
    EndHandMark();
    return result;
}

bool TVxFTAsync::SetState(TVxAsynchronousState value)
{
    return SetStateUnlessEnded(value);
}

void TVxFTAsync::HoldHandMark(TJabberSessionLink::THandMark mark)
{
    std::lock_guard lock(FHandLock);
    FHandMark = std::move(mark);
}

void TVxFTAsync::EndHandMark()
{
    TJabberSessionLink::THandMark ended;
    std::lock_guard lock(FHandLock);
    ended.swap(FHandMark);
}

void TVxFTAsync::CancelRunning()
{
    const TVxAsynchronousState state = State();
    if (state != VxasCanced && state != VxasCompleted && state != VxasFaild)
        Cancel();
}

} // namespace vx
