/*
 * Keeps the state, progress, size and texts of a long-running operation behind one lock shared by
 * workers and readers. SetState and SetStateUnlessEnded pass through StoreState, which carries
 * progress and status text along, while the Start, Paush and Cancel variants write the state
 * alone. Members that return an HRESULT work inside SafeCall: a refusal is raised in the lambda,
 * the lock is released as it unwinds, and only then does the error become a result code.
 */
#include "VxCommon/VxAsynchronous.h"

#include <algorithm>
#include <iterator>

namespace vx {

namespace {

// Looked up by the number of the state, so moving an entry changes the text of another state.
constexpr const char16_t* kStateTexts[] = {
    u"Unknown", u"Starting", u"Processing", u"Pausing", u"Paused",
    u"Resuming", u"Canceling", u"Canced", u"Completed", u"Faild",
};

constexpr std::int32_t kProgressDone = 10000;

} // namespace

WideString AsynchronousStateText(TVxAsynchronousState state)
{
    const auto index = static_cast<std::int32_t>(state);
    if (index < 0 || index >= static_cast<std::int32_t>(std::size(kStateTexts)))
        return {};
    return kStateTexts[index];
}

TVxAsynchronousState TVxCustomAsynchronous::State() const
{
    std::lock_guard lock(FLock);
    return FState;
}

void TVxCustomAsynchronous::SetState(TVxAsynchronousState value)
{
    std::lock_guard lock(FLock);
    StoreState(value);
}

bool TVxCustomAsynchronous::Ended(TVxAsynchronousState state)
{
    return state == VxasCanced || state == VxasCompleted || state == VxasFaild;
}

bool TVxCustomAsynchronous::SetStateUnlessEnded(TVxAsynchronousState value)
{
    std::lock_guard lock(FLock);
    if (Ended(FState))
        return false;
    StoreState(value);
    return true;
}

HRESULT TVxCustomAsynchronous::StartUnlessEnded()
{
    return SafeCall([&] {
        std::lock_guard lock(FLock);
        // A paused operation passes this test and goes to Starting. Testing and writing under one
        // lock leaves no gap in which a worker could end the operation.
        if (FState == VxasProcessing || Ended(FState))
            RaiseHResult(E_FAIL);
        FState = VxasStarting;
    });
}

HRESULT TVxCustomAsynchronous::CancelUnlessEnded()
{
    return SafeCall([&] {
        std::lock_guard lock(FLock);
        if (Ended(FState))
            RaiseHResult(E_FAIL);
        FState = VxasCanceling;
    });
}

void TVxCustomAsynchronous::StoreState(TVxAsynchronousState value)
{
    FState = value;
    // Faild matches neither branch, so work that broke off at 4200 keeps showing 4200.
    if (value == VxasStarting)
        FProgress = 0;
    else if (value == VxasCanced || value == VxasCompleted)
        FProgress = kProgressDone;
    // The state's text replaces whatever SetLastStatus stored before, so a worker with its own
    // wording sets it after the state. A state outside the table gives an empty text and leaves
    // the old one standing.
    if (WideString text = AsynchronousStateText(value); !text.empty())
        FLastStatus = std::move(text);
}

void TVxCustomAsynchronous::SetProgress(std::int32_t value)
{
    std::lock_guard lock(FLock);
    FProgress = value;
}

void TVxCustomAsynchronous::SetMax(std::int64_t value)
{
    std::lock_guard lock(FLock);
    FMax = value;
}

void TVxCustomAsynchronous::SetLastStatus(const WideString& text)
{
    std::lock_guard lock(FLock);
    FLastStatus = text;
}

void TVxCustomAsynchronous::SetLastError(const WideString& text)
{
    std::lock_guard lock(FLock);
    FLastError = text;
}

HRESULT TVxCustomAsynchronous::Start()
{
    return SafeCall([&] {
        std::lock_guard lock(FLock);
        if (FState == VxasProcessing)
            RaiseHResult(E_FAIL);
        FState = VxasStarting;
    });
}

HRESULT TVxCustomAsynchronous::Paush()
{
    return SafeCall([&] {
        std::lock_guard lock(FLock);
        // Only running work can pause; a second Paush is refused because the state is already
        // Pausing.
        if (FState != VxasProcessing)
            RaiseHResult(E_FAIL);
        FState = VxasPausing;
    });
}

HRESULT TVxCustomAsynchronous::Cancel()
{
    return SafeCall([&] {
        std::lock_guard lock(FLock);
        // No state is refused here, not even an ended one; CancelUnlessEnded is the variant that
        // keeps an end.
        FState = VxasCanceling;
    });
}

HRESULT TVxCustomAsynchronous::Get_Progress(std::int32_t* result)
{
    // Subclasses write the field; callers are promised 0..10000.
    return SafeCall([&] {
        std::lock_guard lock(FLock);
        *result = std::clamp(FProgress, 0, kProgressDone);
    });
}

HRESULT TVxCustomAsynchronous::Get_LastStatus(WideString* result)
{
    return SafeCall([&] {
        std::lock_guard lock(FLock);
        *result = FLastStatus;
    });
}

HRESULT TVxCustomAsynchronous::Get_LastError(WideString* result)
{
    return SafeCall([&] {
        std::lock_guard lock(FLock);
        *result = FLastError;
    });
}

HRESULT TVxCustomAsynchronous::Get_State(TVxAsynchronousState* result)
{
    // State takes the lock itself, and the mutex is not recursive, so locking here as well would
    // deadlock.
    return SafeCall([&] { *result = State(); });
}

HRESULT TVxCustomAsynchronous::Get_Max(std::int64_t* result)
{
    return SafeCall([&] {
        std::lock_guard lock(FLock);
        *result = FMax;
    });
}

// Keeps the low 32 bits of the size: 3000000000 reads as -1294967296, and 4294967296 as 0.
HRESULT TVxCustomAsynchronous::Get_Max32(std::int32_t* result)
{
    return SafeCall([&] {
        std::lock_guard lock(FLock);
        *result = static_cast<std::int32_t>(static_cast<std::uint32_t>(FMax));
    });
}

} // namespace vx
