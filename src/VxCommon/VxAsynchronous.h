// Base of long-running operations handed out as IVxAsynchronous: state,
// progress (0..10000), size of the work, last status and error texts, and the
// state machine's default answers to Start, Paush and Cancel. Workers write
// the fields while the main thread reads them: every access is locked.
#pragma once

#include "VxCommon/VxComObj.h"

#include <mutex>

namespace vx {

// The status text of a state ("Unknown" ... "Faild"); empty outside 0..9.
WideString AsynchronousStateText(TVxAsynchronousState state);

class TVxCustomAsynchronous : public VxImplements<TVxDispatchObject, IVxAsynchronous> {
public:
    TVxCustomAsynchronous() = default;

    // IVxAsynchronous. Subclasses override Start, Paush and Cancel to do the
    // work and may call these for the default state changes.
    HRESULT Start() override;
    HRESULT Paush() override;
    HRESULT Cancel() override;
    HRESULT Get_Progress(std::int32_t* result) override;
    HRESULT Get_LastStatus(WideString* result) override;
    HRESULT Get_LastError(WideString* result) override;
    HRESULT Get_State(TVxAsynchronousState* result) override;
    HRESULT Get_Max(std::int64_t* result) override;
    HRESULT Get_Max32(std::int32_t* result) override;

    TVxAsynchronousState State() const;

protected:
    // Stores the state; Starting resets the progress to 0, Canced and
    // Completed set it to 10000; the status text follows the state.
    void SetState(TVxAsynchronousState value);
    // For operations whose work cannot begin again once it has ended: the
    // default Start, refused (E_FAIL) also in the ended states (Canced,
    // Completed, Faild), which it would otherwise turn into a Starting that
    // nothing ever changes; and SetState that leaves an ended state as it is
    // (false then); and the default Cancel, refused (E_FAIL) in the ended
    // states, so a transfer that failed or completed keeps its end. All three
    // decide under the state's lock, so a worker's end set at the same moment
    // is never overwritten.
    HRESULT StartUnlessEnded();
    bool SetStateUnlessEnded(TVxAsynchronousState value);
    HRESULT CancelUnlessEnded();
    void SetProgress(std::int32_t value);
    void SetMax(std::int64_t value);
    void SetLastStatus(const WideString& text);
    void SetLastError(const WideString& text);

private:
    static bool Ended(TVxAsynchronousState state);
    void StoreState(TVxAsynchronousState value); // FLock held

    mutable std::mutex FLock;
    TVxAsynchronousState FState = VxasUnknown;
    std::int32_t FProgress = 0;
    std::int64_t FMax = 0;
    WideString FLastStatus;
    WideString FLastError;
};

} // namespace vx
